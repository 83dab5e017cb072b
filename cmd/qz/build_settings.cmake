# Build settings of the qz program: the version and kind of build, the download base
# of the wrapper, and the facts of the build itself (git description, commit, time).
set(QZ_CLI_VERSION "${PROJECT_VERSION}" CACHE STRING "version of the qz program")
set(QZ_CLI_NIGHTLY "false" CACHE STRING "\"true\" for a nightly build")
set(QZ_CLI_SNAPSHOT "false" CACHE STRING "\"true\" for a snapshot build")
# The server credentials a first run writes and the flags fall back to: settings, not
# constants in the code, so a build can ship other defaults.
set(QZ_DEFAULT_USERNAME "admin" CACHE STRING "default user name of both servers")
set(QZ_DEFAULT_PASSWORD "pemko" CACHE STRING "default password of both servers")

string(REGEX REPLACE "/+$" "" QZ_DOWNLOAD_BASE "${QZ_DOWNLOAD_SERVER}")
set(QZ_CLI_DOWNLOAD_URL "${QZ_DOWNLOAD_BASE}/public/qz-cli")

find_package(Git QUIET)
set(qz_git_version "unknown")
set(qz_git_commit "unknown")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --long --always
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE out RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(qz_git_version "${out}")
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE out RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(qz_git_commit "${out}")
  endif()
endif()

# The build time moves only with the commit, so reconfiguring the same sources
# rewrites nothing and rebuilds nothing.
if(NOT QZ_BUILD_DATE_COMMIT STREQUAL qz_git_commit OR NOT QZ_BUILD_DATE_VALUE)
  execute_process(COMMAND date -u +%Y-%m-%dT%H:%M:%S.%3NZ OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QZ_BUILD_DATE_VALUE "${out}" CACHE INTERNAL "")
  set(QZ_BUILD_DATE_COMMIT "${qz_git_commit}" CACHE INTERNAL "")
endif()

set(QZ_BUILD_VERSION "${qz_git_version}")
set(QZ_BUILD_GIT_COMMIT "${qz_git_commit}")
set(QZ_BUILD_DATE "${QZ_BUILD_DATE_VALUE}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in"
               "${PROJECT_BINARY_DIR}/generated/cmd/qz/build_settings.cpp" @ONLY)

# The component list of `license`, embedded at build time.
set(qz_license_file "${CMAKE_CURRENT_LIST_DIR}/cmd/license.txt")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qz_license_file}")
file(READ "${qz_license_file}" QZ_LICENSE_DATA)
configure_file("${CMAKE_CURRENT_LIST_DIR}/license_data.cpp.in"
               "${PROJECT_BINARY_DIR}/generated/cmd/qz/license_data.cpp" @ONLY)
