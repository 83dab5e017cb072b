qz_module(DEPS CURL::libcurl qz_platform_url qz_platform_errors TEST_DEPS qz_tests_fakes qz_tests_kit)
