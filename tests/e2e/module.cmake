qz_e2e_tests(DEPS qz_tests_kit LibArchive::LibArchive)
if(TARGET qz_tests_e2e)
  target_compile_definitions(qz_tests_e2e PRIVATE QZ_CLI_VERSION="${QZ_CLI_VERSION}"
                             QZ_CLI_DOWNLOAD_URL="${QZ_CLI_DOWNLOAD_URL}")
endif()
