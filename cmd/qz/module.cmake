add_executable(qz "${CMAKE_CURRENT_LIST_DIR}/main.cpp")
target_include_directories(qz PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(qz PRIVATE qz_cmd_qz_cmd qz_pkg_auth Threads::Threads)
