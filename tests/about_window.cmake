# The About box in a real window: a program that shows it, driven under Xvfb by xdotool. Also
# hands the build's settings (version, addresses) to about_box_test, which checks against them.

if(TARGET about_box_test)
  target_compile_definitions(about_box_test PRIVATE
    REPLICOR_TEST_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}"
    REPLICOR_TEST_WEB_SITE="${REPLICOR_WEB_SITE}"
    REPLICOR_TEST_CONTACT_PAGE="${REPLICOR_CONTACT_PAGE}")
endif()

get_target_property(_replicor_public_definitions replicor INTERFACE_COMPILE_DEFINITIONS)
if("REPLICOR_HAVE_FLTK" IN_LIST _replicor_public_definitions)
  add_executable(about_window_main ${CMAKE_CURRENT_SOURCE_DIR}/about_window_main.cpp)
  replicor_warnings(about_window_main)
  target_link_libraries(about_window_main PRIVATE replicor)
  add_test(NAME about_window
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/about_window_test.sh
      $<TARGET_FILE:about_window_main> ${CMAKE_CURRENT_BINARY_DIR}/about_window
      "${REPLICOR_WEB_SITE}")
  # Xlib and fontconfig keep caches for the life of the process; they are not our leaks.
  set_tests_properties(about_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/about_window.supp")
else()
  add_test(NAME about_window COMMAND bash -c "echo 'FLTK is not built in: no window to test'; exit 77")
  set_tests_properties(about_window PROPERTIES SKIP_RETURN_CODE 77)
endif()
