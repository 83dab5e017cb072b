# Benchmarks: programs that print figures, never tests of speed. The YAML
# benchmark compares the codec with yaml-cpp and with libyaml's event parser (the
# limit of any decoder), both benchmark-only dependencies, and is built only when
# Google Benchmark, yaml-cpp and libyaml are found.
find_package(yaml-cpp QUIET)
pkg_check_modules(LIBYAML QUIET IMPORTED_TARGET yaml-0.1)
if(benchmark_FOUND AND yaml-cpp_FOUND AND LIBYAML_FOUND)
  add_executable(yaml_bench "${CMAKE_CURRENT_LIST_DIR}/yaml_bench.cpp")
  target_include_directories(yaml_bench PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(yaml_bench PRIVATE qz_yaml qz_platform_fs benchmark::benchmark yaml-cpp PkgConfig::LIBYAML)
  set_target_properties(yaml_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  # Smoke run in CI: a 64 KB corpus, one pass each, the sides agree on documents and events.
  add_test(NAME yaml_bench_smoke COMMAND yaml_bench --smoke)
  set_tests_properties(yaml_bench_smoke PROPERTIES TIMEOUT ${QZ_TEST_TIMEOUT})
endif()

# Packing artifacts into the artifact ZIP, compared with Info-ZIP's zip on the same input.
find_program(QZ_ZIP_PROGRAM zip)
add_executable(artifact_zip_bench "${CMAKE_CURRENT_LIST_DIR}/artifact_zip_bench.cpp")
target_include_directories(artifact_zip_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(artifact_zip_bench PRIVATE qz_platform_archive qz_platform_fs)
set_target_properties(artifact_zip_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
if(QZ_ZIP_PROGRAM)
  add_test(NAME artifact_zip_bench_small COMMAND artifact_zip_bench --small)
  set_tests_properties(artifact_zip_bench_small PROPERTIES TIMEOUT ${QZ_TEST_TIMEOUT})
endif()

# Per-document overhead of qz apply against a local fake server.
add_executable(apply_bench "${CMAKE_CURRENT_LIST_DIR}/apply_bench.cpp")
target_include_directories(apply_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(apply_bench PRIVATE qz_platform_fs PkgConfig::HTTPLIB Threads::Threads)
target_compile_definitions(apply_bench PRIVATE QZ_BINARY="$<TARGET_FILE:qz>")
add_dependencies(apply_bench qz)
set_target_properties(apply_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
add_test(NAME apply_bench_small COMMAND apply_bench --small)
set_tests_properties(apply_bench_small PROPERTIES TIMEOUT ${QZ_TEST_TIMEOUT})

# Cost per parameter and per file of `qz blueprint` as the blueprint grows; other
# builds of qz can be named with --qz to compare them interleaved.
add_executable(blueprint_bench "${CMAKE_CURRENT_LIST_DIR}/blueprint_bench.cpp")
target_include_directories(blueprint_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(blueprint_bench PRIVATE qz_platform_fs)
target_compile_definitions(blueprint_bench PRIVATE QZ_BINARY="$<TARGET_FILE:qz>")
add_dependencies(blueprint_bench qz)
set_target_properties(blueprint_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
add_test(NAME blueprint_bench_small COMMAND blueprint_bench --small)
set_tests_properties(blueprint_bench_small PROPERTIES TIMEOUT ${QZ_TEST_TIMEOUT})
