qz_module(DEPS qz_tests_fakes Threads::Threads PkgConfig::HTTPLIB GTest::gtest)
