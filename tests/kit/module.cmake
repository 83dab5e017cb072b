qz_module(DEPS qz_tests_fakes qz_platform_fs qz_blueprint_library_pkg_util qz_platform_json Threads::Threads PkgConfig::HTTPLIB GTest::gtest)
# Tests that use the kit reach the fake programs through this path.
if(QZ_FAKECMD)
  target_compile_definitions(qz_tests_kit PRIVATE QZ_FAKECMD="${QZ_FAKECMD}")
else()
  target_compile_definitions(qz_tests_kit PRIVATE QZ_FAKECMD="$<TARGET_FILE:qz_fakecmd>")
  add_dependencies(qz_tests_kit qz_fakecmd)
endif()
