qz_module(DEPS qz_yaml qz_platform_cli qz_platform_errors qz_platform_fs qz_platform_proc qz_platform_text
          TEST_DEPS qz_tests_kit)
