qz_module(DEPS OpenSSL::Crypto)
