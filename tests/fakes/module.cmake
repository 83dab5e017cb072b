# util: forkpty for the pseudo-terminal sessions.
qz_module(DEPS qz_platform_fs PkgConfig::HTTPLIB ZLIB::ZLIB Threads::Threads util EXCLUDE fakecmd.cpp)

# The stand-in for outside programs (tests/kit/fake_bin.h describes it).
if(NOT QZ_FAKECMD)
  add_executable(qz_fakecmd "${CMAKE_CURRENT_LIST_DIR}/fakecmd.cpp")
  target_link_libraries(qz_fakecmd PRIVATE qz_platform_json qz_platform_fs Threads::Threads)
  target_include_directories(qz_fakecmd PRIVATE "${PROJECT_SOURCE_DIR}")
endif()
