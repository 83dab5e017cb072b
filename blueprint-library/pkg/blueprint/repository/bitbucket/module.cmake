qz_module(DEPS qz_blueprint_library_pkg_blueprint_repository qz_blueprint_library_pkg_util qz_platform_json
               qz_platform_errors qz_platform_gofmt qz_platform_term qz_blueprint_library_pkg_blueprint_repository_hosted
          TEST_DEPS qz_tests_fakes qz_tests_kit qz_platform_http)
