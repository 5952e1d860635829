# The installed package: `cmake --install` into a scratch prefix, then a tiny consumer project
# that finds it with find_package(replicor) builds and runs. Sanitizer builds skip it: their
# library needs the sanitizer runtime that an ordinary consumer does not link.
if(NOT REPLICOR_SANITIZE)
  add_test(NAME package_consumer
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DCONSUMER_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/package/consumer
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package
      -DGENERATOR=${CMAKE_GENERATOR}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/package/run_consumer.cmake)
  set_tests_properties(package_consumer PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
