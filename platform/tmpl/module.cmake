qz_module(DEPS qz_yaml qz_platform_gofmt qz_platform_url qz_platform_text qz_platform_crypto qz_platform_json
          OpenSSL::Crypto ZLIB::ZLIB TEST_DEPS qz_tests_kit)
