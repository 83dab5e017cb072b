qz_module(DEPS qz_platform_errors PkgConfig::LIBGIT2 TEST_DEPS qz_tests_kit)
