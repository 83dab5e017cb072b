qz_module(DEPS qz_pkg_qz qz_pkg_models qz_blueprint_library_pkg_util qz_platform_term qz_yaml qz_platform_text
          TEST_DEPS qz_tests_kit)
