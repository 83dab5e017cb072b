qz_module(TEST_DEPS qz_tests_kit)
