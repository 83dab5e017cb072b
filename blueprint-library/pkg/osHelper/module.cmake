qz_module(DEPS qz_blueprint_library_pkg_util qz_platform_proc qz_platform_gofmt qz_platform_errors qz_platform_text
          TEST_DEPS qz_tests_kit)
# The name under which a desktop container runtime lets containers reach the host.
set(QZ_DESKTOP_HOST_ALIAS "host.desktop.internal" CACHE STRING "host alias of the default API server URL on desktop systems")
target_compile_definitions(${QZ_MODULE_NAME} PRIVATE QZ_DESKTOP_HOST_ALIAS="${QZ_DESKTOP_HOST_ALIAS}")
