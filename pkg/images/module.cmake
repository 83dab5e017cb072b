qz_module(DEPS qz_pkg_op qz_blueprint_library_pkg_blueprint qz_blueprint_library_pkg_util qz_platform_tmpl
               qz_platform_json qz_platform_archive qz_platform_fs qz_platform_proc qz_platform_gofmt
               qz_platform_errors qz_yaml qz_blueprint_library_pkg_blueprint_repository
          TEST_DEPS qz_tests_kit)
# Registry hosts of the images that the charts do not render (left to the build).
set(QZ_POSTGRESQL_OPERATOR_REGISTRY "ghcr.io" CACHE STRING "registry host of the PostgreSQL operator images")
set(QZ_PUBLIC_REGISTRY "docker.io" CACHE STRING "host of the default public container registry")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/images.cpp" PROPERTIES COMPILE_DEFINITIONS
  "QZ_POSTGRESQL_OPERATOR_REGISTRY=\"${QZ_POSTGRESQL_OPERATOR_REGISTRY}\";QZ_PUBLIC_REGISTRY=\"${QZ_PUBLIC_REGISTRY}\"")
