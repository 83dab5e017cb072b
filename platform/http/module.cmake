qz_module(DEPS CURL::libcurl qz_platform_crypto qz_platform_url qz_platform_errors qz_platform_fs qz_platform_gofmt
               qz_platform_text
          TEST_DEPS qz_tests_fakes qz_tests_kit)
