qz_module(DEPS PkgConfig::RE2 PkgConfig::PCRE2 qz_platform_errors qz_platform_gofmt qz_platform_text
          TEST_DEPS qz_tests_kit)
