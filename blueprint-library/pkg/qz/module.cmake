qz_module(DEPS qz_blueprint_library_pkg_blueprint qz_blueprint_library_pkg_util qz_platform_config
          TEST_DEPS qz_tests_kit qz_tests_fakes)
