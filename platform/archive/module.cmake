qz_module(DEPS LibArchive::LibArchive ZLIB::ZLIB qz_platform_errors TEST_DEPS qz_tests_fakes qz_tests_kit)
