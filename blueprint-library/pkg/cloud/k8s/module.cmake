qz_module(DEPS qz_blueprint_library_pkg_osHelper qz_blueprint_library_pkg_util qz_blueprint_library_pkg_models
               qz_platform_term qz_platform_fs qz_platform_proc qz_platform_gofmt qz_platform_errors qz_yaml
               qz_platform_text
          TEST_DEPS qz_tests_kit)
