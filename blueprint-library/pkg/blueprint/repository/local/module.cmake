qz_module(
    DEPS qz_blueprint_library_pkg_blueprint_repository qz_blueprint_library_pkg_util qz_platform_proc qz_platform_text
        qz_platform_url qz_platform_errors qz_platform_fs qz_platform_gofmt TEST_DEPS qz_tests_kit)
