qz_module(DEPS qz_blueprint_library_pkg_models qz_blueprint_library_pkg_blueprint_repository
               qz_blueprint_library_pkg_blueprint_repository_http qz_blueprint_library_pkg_blueprint_repository_mock
               qz_blueprint_library_pkg_blueprint_repository_local qz_blueprint_library_pkg_blueprint_repository_zip
               qz_blueprint_library_pkg_blueprint_repository_github
               qz_blueprint_library_pkg_blueprint_repository_gitlab
               qz_blueprint_library_pkg_blueprint_repository_bitbucket
               qz_blueprint_library_pkg_blueprint_repository_bitbucketserver qz_blueprint_library_pkg_util
               qz_platform_config qz_platform_cli qz_platform_prompt qz_platform_url qz_blueprint_library_pkg_cloud_k8s
               qz_platform_fs qz_platform_expr qz_platform_regex qz_platform_props qz_platform_gofmt qz_platform_tmpl
               qz_platform_term qz_yaml qz_platform_errors qz_platform_proc qz_platform_text
          TEST_DEPS qz_tests_fakes qz_tests_kit)
# The built-in default repository lives on the download server.
string(REGEX REPLACE "/+$" "" qz_blueprint_download_base "${QZ_DOWNLOAD_SERVER}")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/blueprint_context.cpp" PROPERTIES COMPILE_DEFINITIONS
  "QZ_DEFAULT_BLUEPRINT_URL=\"${qz_blueprint_download_base}/public/blueprints/\${CLIVersion}/\"")
