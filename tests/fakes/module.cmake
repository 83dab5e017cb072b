qz_module(DEPS PkgConfig::HTTPLIB ZLIB::ZLIB Threads::Threads)
