# The client and listing rule that the hosted-git providers share.
qz_module(DEPS qz_blueprint_library_pkg_blueprint_repository qz_platform_errors qz_platform_http qz_platform_json
               qz_platform_term qz_platform_url
          TEST_DEPS qz_tests_fakes qz_tests_kit)
# The services see the program's version in the user agent.
if(DEFINED QZ_CLI_VERSION)
  set(qz_hosted_version "${QZ_CLI_VERSION}")
else()
  set(qz_hosted_version "${PROJECT_VERSION}")
endif()
target_compile_definitions(${QZ_MODULE_NAME} PRIVATE QZ_HOSTED_VERSION="${qz_hosted_version}")
