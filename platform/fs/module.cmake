qz_module(DEPS qz_platform_errors TEST_DEPS qz_tests_kit)
