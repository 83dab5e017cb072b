qz_module(DEPS qz_platform_http qz_platform_url qz_platform_errors qz_platform_gofmt qz_blueprint_library_pkg_util
               qz_platform_term
          TEST_DEPS qz_tests_fakes qz_tests_kit)
