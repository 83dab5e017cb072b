qz_module(DEPS qz_platform_gofmt qz_platform_text qz_platform_errors qz_platform_fs qz_platform_proc qz_platform_http
               qz_platform_crypto qz_platform_url qz_platform_json qz_platform_term qz_yaml
          TEST_DEPS qz_tests_kit)
