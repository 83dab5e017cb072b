# Test-only tools of the YAML event layer: the event probe, its end-to-end test,
# and the fuzz entry point (a libFuzzer target under clang, a corpus replay under
# any compiler).
qz_module(DEPS qz_yaml
          TEST_DEPS qz_tests_kit LibArchive::LibArchive qz_tests_fakes qz_platform_json
          EXCLUDE yaml_probe.cpp yaml_events_fuzz.cpp fuzz_replay_main.cpp k8s_driver.cpp op_driver.cpp
                  prompt_driver.cpp)

add_executable(yaml_probe "${CMAKE_CURRENT_LIST_DIR}/yaml_probe.cpp")
target_link_libraries(yaml_probe PRIVATE qz_yaml)

target_compile_definitions(${QZ_MODULE_NAME}_test PRIVATE YAML_PROBE="$<TARGET_FILE:yaml_probe>")
add_dependencies(${QZ_MODULE_NAME}_test yaml_probe)

# One operation of the Kubernetes layer per call (tests/tools/k8s_driver.cpp).
add_executable(k8s_driver "${CMAKE_CURRENT_LIST_DIR}/k8s_driver.cpp")
target_link_libraries(k8s_driver PRIVATE qz_blueprint_library_pkg_cloud_k8s)
target_compile_definitions(${QZ_MODULE_NAME}_test PRIVATE K8S_DRIVER="$<TARGET_FILE:k8s_driver>")
add_dependencies(${QZ_MODULE_NAME}_test k8s_driver)

# One installer foundation operation per call (tests/tools/op_driver.cpp).
add_executable(op_driver "${CMAKE_CURRENT_LIST_DIR}/op_driver.cpp")
target_link_libraries(op_driver PRIVATE qz_pkg_op qz_blueprint_library_pkg_blueprint_repository_local)
target_compile_definitions(${QZ_MODULE_NAME}_test PRIVATE OP_DRIVER="$<TARGET_FILE:op_driver>")
add_dependencies(${QZ_MODULE_NAME}_test op_driver)

# Console questions asked from the command line (tests/tools/prompt_driver.cpp).
add_executable(prompt_driver "${CMAKE_CURRENT_LIST_DIR}/prompt_driver.cpp")
target_link_libraries(prompt_driver PRIVATE qz_platform_prompt)
target_compile_definitions(${QZ_MODULE_NAME}_test PRIVATE PROMPT_DRIVER="$<TARGET_FILE:prompt_driver>")
add_dependencies(${QZ_MODULE_NAME}_test prompt_driver)

add_executable(yaml_events_fuzz_replay "${CMAKE_CURRENT_LIST_DIR}/yaml_events_fuzz.cpp"
               "${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp")
target_link_libraries(yaml_events_fuzz_replay PRIVATE qz_yaml)
add_test(NAME yaml_events_fuzz_replay
         COMMAND yaml_events_fuzz_replay "${PROJECT_SOURCE_DIR}/tests/fixtures/yaml")
set_tests_properties(yaml_events_fuzz_replay PROPERTIES TIMEOUT ${QZ_TEST_TIMEOUT})

# libFuzzer exists only with clang: the fuzzer itself is built there alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The codec is instrumented too, so that coverage guides the search through it.
  # Deferred: those targets are defined by modules read after this one.
  cmake_language(DEFER CALL target_compile_options qz_yaml PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  cmake_language(DEFER CALL target_compile_options qz_platform_gofmt PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(yaml_events_fuzz "${CMAKE_CURRENT_LIST_DIR}/yaml_events_fuzz.cpp")
  target_link_libraries(yaml_events_fuzz PRIVATE qz_yaml)
  target_compile_options(yaml_events_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(yaml_events_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
