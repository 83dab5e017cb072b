qz_module(DEPS LibArchive::LibArchive ZLIB::ZLIB qz_platform_errors qz_platform_fs
          TEST_DEPS qz_tests_fakes qz_tests_kit)
