qz_module(DEPS Threads::Threads PkgConfig::HTTPLIB GTest::gtest)
