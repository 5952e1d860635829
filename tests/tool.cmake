# The replicor command-line tool: its subcommands run as a user runs them, and its JSON form.
if(TARGET replicor-tool)
  find_package(nlohmann_json REQUIRED)
  # The Python reader runs on Debian's interpreter, where python3-cbor2 is installed.
  set(REPLICOR_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with the cbor2 module")
  file(GLOB REPLICOR_TOOL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tool/*_test.cpp)
  file(GLOB REPLICOR_SAMPLE_CATALOGUE CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/examples/catalogue/*.cpp)
  foreach(test_source ${REPLICOR_TOOL_TESTS})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source} ${REPLICOR_SAMPLE_CATALOGUE})
    replicor_warnings(${test_name})
    target_include_directories(${test_name} PRIVATE ${PROJECT_SOURCE_DIR}/examples)
    target_link_libraries(${test_name} PRIVATE replicor_test_support replicor_tool_core
      GTest::gtest_main nlohmann_json::nlohmann_json)
    target_compile_definitions(${test_name} PRIVATE
      REPLICOR_TOOL_PATH="$<TARGET_FILE:replicor-tool>" REPLICOR_PYTHON="${REPLICOR_PYTHON}"
      REPLICOR_PYTHON_DIR="${PROJECT_SOURCE_DIR}/python")
    add_dependencies(${test_name} replicor-tool)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "REPLICOR_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
  endforeach()
endif()
