qz_module(DEPS qz_yaml qz_platform_fs qz_platform_gofmt qz_platform_url qz_platform_text qz_platform_crypto qz_platform_json
          qz_platform_regex qz_platform_semver OpenSSL::Crypto ZLIB::ZLIB TEST_DEPS qz_tests_kit)
