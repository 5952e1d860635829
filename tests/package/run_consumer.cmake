# Installs the build into WORK_DIR/<kind>/prefix, builds and installs the library's other kind
# (library only, no FLTK) into WORK_DIR/<other>/prefix, then for each prefix:
#   - the consumer project through find_package(replicor), built and run;
#   - the same program through pkg-config (`--static` for the static library), built and run;
#   - the headless check: neither consumer needs FLTK or X11 (readelf, ldd);
# and, where this build has the ui library, a consumer of the `ui` component that the window
# test drives under Xvfb.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()

# Output of a command that must succeed.
function(capture out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE text
    ERROR_VARIABLE text)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(BUILT_SHARED)
  set(this_kind shared)
  set(other_kind static)
  set(other_shared OFF)
else()
  set(this_kind static)
  set(other_kind shared)
  set(other_shared ON)
endif()
set(launcher)
if(COMPILER_LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${COMPILER_LAUNCHER}
    -DCMAKE_C_COMPILER_LAUNCHER=${COMPILER_LAUNCHER})
endif()

message(STATUS "installing this build (${this_kind})")
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/${this_kind}/prefix)

# The other kind: the library alone, unoptimised (it only has to link and run the consumers).
message(STATUS "building and installing the ${other_kind} library")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${other_kind}/build -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
  -DCMAKE_BUILD_TYPE= -DBUILD_SHARED_LIBS=${other_shared} -DREPLICOR_WITH_FLTK=OFF
  -DREPLICOR_BUILD_TESTS=OFF -DREPLICOR_BUILD_BENCH=OFF -DREPLICOR_BUILD_EXAMPLES=OFF
  -DREPLICOR_BUILD_TOOLS=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/${other_kind}/build)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/${other_kind}/build --prefix ${WORK_DIR}/${other_kind}/prefix)

find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
find_program(READELF readelf REQUIRED)
find_program(LDD ldd REQUIRED)

# Fails when a program needs FLTK or X11, directly or through its libraries.
function(check_headless program)
  capture(needed ${READELF} -d ${program})
  capture(loaded ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${LDD} ${program})
  foreach(library fltk X11)
    if(needed MATCHES "lib${library}" OR loaded MATCHES "lib${library}")
      message(FATAL_ERROR "${program} needs lib${library}:\n${needed}\n${loaded}")
    endif()
  endforeach()
  string(REGEX MATCHALL "\n" lines "${loaded}")
  list(LENGTH lines count)
  message(STATUS "${program}: no FLTK, no X11; ${count} shared objects loaded")
endfunction()

foreach(kind shared static)
  set(prefix ${WORK_DIR}/${kind}/prefix)
  file(GLOB pc_files ${prefix}/lib*/pkgconfig/replicor.pc ${prefix}/lib/*/pkgconfig/replicor.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  get_filename_component(libdir ${pc_dir} DIRECTORY)

  # CMake: the package alone, with no pkg-config search path, so a shared core that asked for
  # libcbor (or FLTK) would fail here.
  message(STATUS "${kind}: CMake consumer")
  set(build ${WORK_DIR}/${kind}/consumer)
  if(kind STREQUAL shared)
    set(no_pkg_path ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${WORK_DIR}/nothing PKG_CONFIG_PATH=)
  else()
    set(no_pkg_path)
  endif()
  run(${no_pkg_path} ${CMAKE_COMMAND} -S ${CONSUMERS}/consumer -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${build})
  run(${build}/consumer)
  check_headless(${build}/consumer)

  # pkg-config: the flags it gives, on the compiler's command line.
  message(STATUS "${kind}: pkg-config consumer")
  set(pc_options --cflags --libs)
  if(kind STREQUAL static)
    list(APPEND pc_options --static)
  endif()
  capture(flags ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} ${pc_options} replicor)
  string(STRIP "${flags}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  message(STATUS "pkg-config ${pc_options} replicor: ${flags}")
  run(${CXX_COMPILER} -o ${WORK_DIR}/${kind}/pc_consumer ${CONSUMERS}/consumer/main.cpp ${flags})
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/${kind}/pc_consumer)
  check_headless(${WORK_DIR}/${kind}/pc_consumer)

  capture(needed ${READELF} -d ${WORK_DIR}/${kind}/pc_consumer)
  if(kind STREQUAL shared AND NOT needed MATCHES "libreplicor\\.so\\.[0-9]+")
    message(FATAL_ERROR "the shared consumer does not load libreplicor.so.N:\n${needed}")
  elseif(kind STREQUAL static AND needed MATCHES "libreplicor")
    message(FATAL_ERROR "the static consumer loads libreplicor:\n${needed}")
  endif()
endforeach()

# The ui component, from this build's prefix (the other kind is built without FLTK).
if(HAS_UI)
  message(STATUS "${this_kind}: ui consumer")
  set(prefix ${WORK_DIR}/${this_kind}/prefix)
  set(build ${WORK_DIR}/${this_kind}/ui_consumer)
  run(${CMAKE_COMMAND} -S ${CONSUMERS}/ui_consumer -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DWINDOW_PROGRAM=${WINDOW_PROGRAM})
  run(${CMAKE_COMMAND} --build ${build})
  execute_process(COMMAND bash ${WINDOW_TEST} ${build}/ui_consumer ${build}/window "${WEB_SITE}"
    RESULT_VARIABLE result)
  if(result EQUAL 77)
    message(STATUS "ui consumer: built; the window test is skipped (no Xvfb or xdotool)")
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "the ui consumer's About box failed the window test (${result})")
  endif()
else()
  message(STATUS "no ui library in this build: the ui consumer is not built")
endif()
