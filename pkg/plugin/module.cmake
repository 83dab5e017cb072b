qz_module(DEPS qz_pkg_qz qz_pkg_auth qz_platform_http qz_platform_json qz_platform_text qz_platform_url
               qz_platform_config qz_platform_gofmt qz_platform_errors qz_blueprint_library_pkg_util PkgConfig::RE2
               qz_platform_term qz_platform_fs
          TEST_DEPS qz_tests_fakes qz_tests_kit)
