# Debian packages of a shared build: `cmake --build BUILD --target package` (or `cpack -G DEB`
# in BUILD) writes one .deb per install component into BUILD:
#   libreplicor1        runtime         libreplicor.so.1
#   libreplicor-dev     development     headers, libreplicor.so, the CMake package, replicor.pc
#   libreplicor-ui1     ui_runtime      libreplicor_ui.so.1 (where FLTK was found)
#   libreplicor-ui-dev  ui_development  face_widget.hpp, the ui component, replicor-ui.pc
#   replicor-tools      tools           the replicor program and the Python reader
# dpkg-shlibdeps computes each package's library dependencies; the packages of this build
# depend on one another at exactly this version.
if(NOT BUILD_SHARED_LIBS)
  message(STATUS "Replicor: Debian packages are made from a shared build (-DBUILD_SHARED_LIBS=ON)")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME replicor)
set(CPACK_PACKAGE_VENDOR "The Replicor developers")
set(CPACK_PACKAGE_CONTACT "Replicor maintainers <maintainers@replicor.example.org>"
  CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's own description starts with its summary line; CPack would put the project's
# description before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_HOMEPAGE_URL ${REPLICOR_WEB_SITE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libreplicor1 carries a shlibs file, so packages built against it get their dependency computed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The ui library and the tool link libreplicor.so.1 of this very build, which no installed
# package provides yet: dpkg-shlibdeps finds it here, and the component dependencies below name
# its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(_replicor_copyright ${PROJECT_BINARY_DIR}/packaging/copyright)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${_replicor_copyright} @ONLY)

set(_replicor_components runtime development)
if(TARGET replicor_ui)
  list(APPEND _replicor_components ui_runtime ui_development)
endif()
if(TARGET replicor-tool)
  list(APPEND _replicor_components tools)
endif()
set(CPACK_COMPONENTS_ALL ${_replicor_components})

# Debian wants the copyright file in /usr/share/doc/<package>/ of every package.
function(replicor_debian_package component name summary description)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  install(FILES ${_replicor_copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
    COMPONENT ${component})
endfunction()

replicor_debian_package(runtime libreplicor1
  "Deep copy and persistence of C++ object graphs (shared library)"
  "Replicor deep-copies the object graphs of a host's registered C++ classes, turns them into\nStreams (byte arrays) and back, and stores Streams in files.\n\nThis package holds the shared library libreplicor.so.1.")
replicor_debian_package(development libreplicor-dev
  "Deep copy and persistence of C++ object graphs (development files)"
  "Replicor deep-copies the object graphs of a host's registered C++ classes, turns them into\nStreams (byte arrays) and back, and stores Streams in files.\n\nThis package holds the headers, the CMake package (find_package(replicor)) and\nreplicor.pc for pkg-config.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

if(TARGET replicor_ui)
  replicor_debian_package(ui_runtime libreplicor-ui1
    "Deep copy and persistence of C++ object graphs (About box window)"
    "The ui library of Replicor: the control's About box in an FLTK window and the\ndesign-time face widget.")
  set(CPACK_COMPONENT_UI_RUNTIME_DEPENDS runtime)
  replicor_debian_package(ui_development libreplicor-ui-dev
    "Deep copy and persistence of C++ object graphs (ui development files)"
    "The headers of Replicor's ui library, its CMake component (find_package(replicor\nCOMPONENTS ui)) and replicor-ui.pc for pkg-config.")
  set(CPACK_COMPONENT_UI_DEVELOPMENT_DEPENDS ui_runtime development)
  # The installed ui component finds FLTK and X11 through their headers and libraries.
  set(CPACK_DEBIAN_UI_DEVELOPMENT_PACKAGE_DEPENDS "libfltk1.3-dev, libx11-dev")
  set(CPACK_DEBIAN_UI_DEVELOPMENT_PACKAGE_SECTION libdevel)
endif()

if(TARGET replicor-tool)
  replicor_debian_package(tools replicor-tools
    "Inspect, check, compare and convert Replicor Streams"
    "The replicor program shows the tree of a Stream file, writes and reads its exact JSON\nform, validates Streams and lists the differences between two of them. The Python\nmodule replicor_stream reads a Stream into Python objects.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "python3, python3-cbor2")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
endif()

include(CPack)
