qz_module(DEPS qz_platform_errors qz_platform_fs qz_platform_gofmt qz_platform_proc qz_platform_term qz_platform_text
          TEST_DEPS qz_tests_kit)
