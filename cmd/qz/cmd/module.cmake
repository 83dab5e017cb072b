qz_module(DEPS qz_platform_cli qz_platform_config qz_platform_gofmt qz_platform_errors qz_platform_fs qz_platform_proc
               qz_platform_tmpl qz_blueprint_library_pkg_util qz_blueprint_library_pkg_blueprint qz_pkg_op
               qz_blueprint_library_pkg_cloud_k8s
               qz_pkg_images qz_blueprint_library_pkg_qz qz_pkg_apply qz_pkg_plugin qz_platform_http
               qz_cmd_qz_cmd_generate qz_pkg_models qz_pkg_qz qz_platform_term qz_platform_text qz_yaml
          TEST_DEPS qz_tests_kit)
include("${CMAKE_CURRENT_LIST_DIR}/../build_settings.cmake")
target_sources(qz_cmd_qz_cmd PRIVATE "${PROJECT_BINARY_DIR}/generated/cmd/qz/build_settings.cpp"
                                     "${PROJECT_BINARY_DIR}/generated/cmd/qz/license_data.cpp")
target_compile_definitions(qz_cmd_qz_cmd PUBLIC QZ_DEFAULT_USERNAME="${QZ_DEFAULT_USERNAME}"
                                                 QZ_DEFAULT_PASSWORD="${QZ_DEFAULT_PASSWORD}")
