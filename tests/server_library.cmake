# Server libraries for the loading tests, each in a directory of its own under
# server_libraries/. The test program and the libraries it loads link the shared replicor, so
# that they share one registry; the program needs no test support (which links the static one).
set(REPLICOR_TEST_LIBRARIES ${CMAKE_CURRENT_BINARY_DIR}/server_libraries)

add_executable(server_library_test ${CMAKE_CURRENT_SOURCE_DIR}/server_library/server_library_test.cpp)
replicor_warnings(server_library_test)
target_link_libraries(server_library_test PRIVATE replicor_shared GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(server_library_test PRIVATE SERVER_LIBRARY_DIR="${REPLICOR_TEST_LIBRARIES}")
gtest_discover_tests(server_library_test DISCOVERY_TIMEOUT 60)

function(replicor_test_server_library target directory file)
  add_library(${target} MODULE ${ARGN})
  replicor_warnings(${target})
  target_link_libraries(${target} PRIVATE replicor_shared)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${file}
    LIBRARY_OUTPUT_DIRECTORY ${REPLICOR_TEST_LIBRARIES}/${directory})
  add_dependencies(server_library_test ${target})
endfunction()

function(replicor_test_shapes_library target directory file server)
  replicor_test_server_library(${target} ${directory} ${file}
    ${CMAKE_CURRENT_SOURCE_DIR}/server_library/shapes_library.cpp)
  target_compile_definitions(${target} PRIVATE SHAPES_SERVER="${server}" SHAPES_NAMESPACE=${target})
endfunction()

replicor_test_shapes_library(pathshapes bypath pathshapes.so PathShapes)
replicor_test_shapes_library(pluginshapes ondemand libreplicor-server-pluginshapes.so PluginShapes)
replicor_test_shapes_library(envshapes env libreplicor-server-envshapes.so EnvShapes)
replicor_test_shapes_library(racershapes racing libreplicor-server-racershapes.so RacerShapes)
replicor_test_shapes_library(liarshapes liar libreplicor-server-liar.so NotTheLiar)
replicor_test_shapes_library(honeypotshapes honeypot libreplicor-server-honeypot.so Honeypot)
replicor_test_server_library(raisingserver bypath raising.so
  ${CMAKE_CURRENT_SOURCE_DIR}/server_library/raising_library.cpp)
replicor_test_server_library(noentrylibrary bypath noentry.so
  ${CMAKE_CURRENT_SOURCE_DIR}/server_library/foreign_libraries.cpp)
target_compile_definitions(noentrylibrary PRIVATE FOREIGN_KIND=1)
replicor_test_server_library(wrongversionlibrary bypath wrongversion.so
  ${CMAKE_CURRENT_SOURCE_DIR}/server_library/foreign_libraries.cpp)
target_compile_definitions(wrongversionlibrary PRIVATE FOREIGN_KIND=2)

if(TARGET replicor-demo AND TARGET replicor-rebuild)
  # The demo writes its Stream file into TMPDIR; the rebuild reads it with the catalogue loaded
  # from its servers/ directory on demand, and writes the rebuilt graph again.
  set(_rebuild_tmp ${CMAKE_CURRENT_BINARY_DIR}/rebuild-tmp)
  file(MAKE_DIRECTORY ${_rebuild_tmp})
  add_test(NAME demo_writes_stream COMMAND replicor-demo)
  set_tests_properties(demo_writes_stream PROPERTIES ENVIRONMENT "TMPDIR=${_rebuild_tmp}"
    FIXTURES_SETUP demo_stream)
  add_test(NAME rebuild_demo_stream_from_loaded_server
    COMMAND replicor-rebuild ${_rebuild_tmp}/replicor-demo.rpl ${_rebuild_tmp}/rebuilt.rpl)
  set_tests_properties(rebuild_demo_stream_from_loaded_server PROPERTIES
    FIXTURES_REQUIRED demo_stream
    PASS_REGULAR_EXPRESSION "not loaded before reading.*rebuilt a Library of 20 objects.*written again")
endif()
