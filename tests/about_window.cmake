# The About box in a real window: a program that shows it, driven under Xvfb by xdotool. Also
# hands the build's settings (version, addresses) to about_box_test, which checks against them.

if(TARGET about_box_test)
  target_compile_definitions(about_box_test PRIVATE
    REPLICOR_TEST_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}"
    REPLICOR_TEST_WEB_SITE="${REPLICOR_WEB_SITE}"
    REPLICOR_TEST_CONTACT_PAGE="${REPLICOR_CONTACT_PAGE}")
endif()

# The window and the face widget come from the ui library; these programs use the public API
# only, linked as a host links it.
if(TARGET replicor_ui)
  add_executable(about_window_main ${CMAKE_CURRENT_SOURCE_DIR}/about_window_main.cpp)
  replicor_warnings(about_window_main)
  target_link_libraries(about_window_main PRIVATE replicor::ui)
  add_test(NAME about_window
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/about_window_test.sh
      $<TARGET_FILE:about_window_main> ${CMAKE_CURRENT_BINARY_DIR}/about_window
      "${REPLICOR_WEB_SITE}")
  # Xlib and fontconfig keep caches for the life of the process; they are not our leaks.
  set_tests_properties(about_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/about_window.supp")

  add_executable(face_widget_test ${CMAKE_CURRENT_SOURCE_DIR}/ui/face_widget_test.cpp)
  replicor_warnings(face_widget_test)
  target_link_libraries(face_widget_test PRIVATE replicor::ui GTest::gtest_main)
  gtest_discover_tests(face_widget_test DISCOVERY_TIMEOUT 60)
else()
  add_test(NAME about_window COMMAND bash -c "echo 'no ui library (FLTK not found): no window to test'; exit 77")
  set_tests_properties(about_window PROPERTIES SKIP_RETURN_CODE 77)
endif()
