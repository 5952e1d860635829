# FLTK 1.3 with X11 as one imported target, `replicor_fltk`, found by plain lookups: Debian's
# FLTK CMake files name unexpanded library paths. The build and the installed package's `ui`
# component both use this file, so the exported targets name FLTK only through the target.
if(NOT TARGET replicor_fltk)
  find_path(REPLICOR_FLTK_INCLUDE_DIR FL/Fl.H)
  find_library(REPLICOR_FLTK_LIBRARY NAMES fltk)
  find_package(X11 QUIET)
  if(REPLICOR_FLTK_INCLUDE_DIR AND REPLICOR_FLTK_LIBRARY AND TARGET X11::X11)
    add_library(replicor_fltk UNKNOWN IMPORTED)
    set_target_properties(replicor_fltk PROPERTIES
      IMPORTED_LOCATION "${REPLICOR_FLTK_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${REPLICOR_FLTK_INCLUDE_DIR}"
      INTERFACE_LINK_LIBRARIES X11::X11)
  endif()
endif()
