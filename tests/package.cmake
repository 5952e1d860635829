# The installed package, used as a consumer uses it: this build is installed into a scratch
# prefix, the library of the other kind (shared or static) is built and installed beside it, and
# small consumers build and run against each prefix, through CMake and through pkg-config; a
# consumer of the ui component shows the About box under Xvfb. Sanitizer builds skip it: their
# library needs the sanitizer runtime that an ordinary consumer does not link.
if(NOT REPLICOR_SANITIZE)
  if(TARGET replicor_ui)
    set(_replicor_has_ui ON)
  else()
    set(_replicor_has_ui OFF)
  endif()
  if(BUILD_SHARED_LIBS)
    set(_replicor_built_shared ON)
  else()
    set(_replicor_built_shared OFF)
  endif()
  add_test(NAME package_consumer
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DCONSUMERS=${CMAKE_CURRENT_SOURCE_DIR}/package
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package
      -DGENERATOR=${CMAKE_GENERATOR}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCOMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
      -DBUILT_SHARED=${_replicor_built_shared}
      -DHAS_UI=${_replicor_has_ui}
      -DWINDOW_PROGRAM=${CMAKE_CURRENT_SOURCE_DIR}/about_window_main.cpp
      -DWINDOW_TEST=${CMAKE_CURRENT_SOURCE_DIR}/about_window_test.sh
      -DWEB_SITE=${REPLICOR_WEB_SITE}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/package/run_consumer.cmake)
  set_tests_properties(package_consumer PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
endif()
