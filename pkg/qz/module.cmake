qz_module(DEPS qz_platform_git qz_platform_props qz_platform_url qz_platform_proc qz_platform_errors qz_platform_fs
               qz_platform_gofmt qz_platform_config qz_yaml qz_blueprint_library_pkg_util
               qz_blueprint_library_pkg_blueprint qz_blueprint_library_pkg_qz PkgConfig::RE2 qz_pkg_auth qz_pkg_models
               qz_platform_http qz_platform_archive qz_platform_json qz_platform_text qz_platform_cli qz_platform_term
          TEST_DEPS qz_tests_kit qz_tests_fakes)
