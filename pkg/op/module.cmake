qz_module(DEPS qz_pkg_version qz_blueprint_library_pkg_blueprint qz_blueprint_library_pkg_cloud_k8s
               qz_blueprint_library_pkg_util qz_platform_prompt qz_platform_term qz_platform_regex qz_platform_semver
               qz_platform_expr qz_platform_archive qz_platform_url qz_platform_fs qz_platform_proc qz_platform_gofmt
               qz_platform_errors qz_platform_json qz_platform_text qz_platform_yamljson qz_yaml ZLIB::ZLIB qz_pkg_qz
               qz_platform_config
               qz_blueprint_library_pkg_blueprint_repository qz_blueprint_library_pkg_blueprint_repository_http
               qz_blueprint_library_pkg_blueprint_repository_zip qz_blueprint_library_pkg_osHelper
               qz_pkg_apply qz_pkg_qz qz_pkg_auth qz_platform_http qz_platform_config
          TEST_DEPS qz_tests_kit)
# Where the installation blueprints of a build live (see op_util.cpp).
set(QZ_ARTIFACT_PUBLIC_REPOSITORY "public" CACHE STRING "public repository of the artifact server")
set(QZ_ARTIFACT_GROUP "com.nuvemtra.qz" CACHE STRING "group of the installation blueprint archives")
string(REPLACE "." "/" qz_group_path "${QZ_ARTIFACT_GROUP}")
string(REGEX REPLACE "/+$" "" qz_artifact_root "${QZ_ARTIFACT_SERVER}")
string(REGEX REPLACE "/+$" "" qz_download_base "${QZ_DOWNLOAD_SERVER}")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/op_util.cpp" PROPERTIES COMPILE_DEFINITIONS
  "QZ_OP_GROUP_PATH=\"${qz_group_path}\";QZ_OP_ARTIFACT_ROOT=\"${qz_artifact_root}\";QZ_OP_ARTIFACT_PUBLIC_REPOSITORY=\"${QZ_ARTIFACT_PUBLIC_REPOSITORY}\";QZ_OP_DOWNLOAD_BASE=\"${qz_download_base}\"")
# The operators' API groups, their shared domain and the documentation host (settings.cpp).
set(QZ_OP_DOMAIN "nuvemtra.com" CACHE STRING "domain shared by the operators' API groups")
set(QZ_OP_DEPLOY_API_GROUP "deploy.${QZ_OP_DOMAIN}" CACHE STRING "API group of the deploy operator's custom resources")
set(QZ_OP_RELEASE_API_GROUP "release.${QZ_OP_DOMAIN}" CACHE STRING "API group of the release operator's custom resources")
set(QZ_OP_DOCS_HOST "https://docs.nuvemtra.com" CACHE STRING "address of the product documentation")
string(REGEX REPLACE "/+$" "" qz_docs_host "${QZ_OP_DOCS_HOST}")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/settings.cpp" PROPERTIES COMPILE_DEFINITIONS
  "QZ_OP_DOMAIN=\"${QZ_OP_DOMAIN}\";QZ_OP_DEPLOY_API_GROUP=\"${QZ_OP_DEPLOY_API_GROUP}\";QZ_OP_RELEASE_API_GROUP=\"${QZ_OP_RELEASE_API_GROUP}\";QZ_OP_DOCS_HOST=\"${qz_docs_host}\"")
# The release server's default user, whose password creates the runner's token
# (token.cpp); the same setting the default configuration file writes.
set(QZ_DEFAULT_USERNAME "admin" CACHE STRING "default user name of both servers")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/token.cpp" PROPERTIES COMPILE_DEFINITIONS
  "QZ_DEFAULT_USERNAME=\"${QZ_DEFAULT_USERNAME}\"")
