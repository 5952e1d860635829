# The replicor command-line tool, run as a user runs it.
if(TARGET replicor-tool)
  find_package(nlohmann_json REQUIRED)
  add_executable(tool_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/tool_cli_test.cpp)
  replicor_warnings(tool_cli_test)
  target_link_libraries(tool_cli_test PRIVATE replicor_test_support GTest::gtest_main
    nlohmann_json::nlohmann_json)
  target_compile_definitions(tool_cli_test PRIVATE
    REPLICOR_TOOL_PATH="$<TARGET_FILE:replicor-tool>")
  add_dependencies(tool_cli_test replicor-tool)
  gtest_discover_tests(tool_cli_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "REPLICOR_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
endif()
