qz_module(
  DEPS qz_platform_git qz_platform_props qz_platform_url qz_platform_proc qz_platform_errors
       qz_platform_gofmt qz_blueprint_library_pkg_util
  TEST_DEPS qz_tests_kit)
