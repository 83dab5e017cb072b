qz_module(DEPS PkgConfig::LIBGIT2 TEST_DEPS qz_tests_kit)
