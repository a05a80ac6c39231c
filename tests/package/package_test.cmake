# cmake -DBUILD_DIR=... -DEXAMPLES_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#       -DCXX_COMPILER=... -DREADELF=... [-DEXTRA_FLAGS=...] -P package_test.cmake
# The package as a user gets it: installs BUILD_DIR into WORK_DIR/prefix (whose programs and
# modules must find libcomrt through $ORIGIN, never through the build tree), configures and builds
# EXAMPLES_DIR there with find_package(Vantry), builds the C example and the library's example
# again with pkg-config's flags alone (and runs the latter with no LD_LIBRARY_PATH), registers the installed Vantry.so in a registry of its own with the installed comtool and
# runs every example program. Nothing outside WORK_DIR is touched.
function(run)
  cmake_parse_arguments(ARG "" "EXPECT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " shown ${ARG_COMMAND})
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  if(ARG_EXPECT AND NOT out MATCHES "${ARG_EXPECT}")
    message(FATAL_ERROR "unexpected output of ${ARG_COMMAND}:\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(binary IN ITEMS bin/vantry bin/comtool lib/vantry/Vantry.so lib/vantry/VantryBase.so)
  execute_process(COMMAND "${READELF}" -d "${prefix}/${binary}" OUTPUT_VARIABLE dynamic
                  COMMAND_ERROR_IS_FATAL ANY)
  string(FIND "${dynamic}" "${BUILD_DIR}" in_build_tree)
  if(NOT dynamic MATCHES "NEEDED[^\n]*libcomrt\\.so\\.1"
     OR NOT dynamic MATCHES "RUNPATH[^\n]*\\$ORIGIN" OR NOT in_build_tree EQUAL -1)
    message(FATAL_ERROR "${binary} must need libcomrt.so.1 through $ORIGIN alone:\n${dynamic}")
  endif()
endforeach()

# C++14 asked for: the package's target must raise it to the C++17 its headers need.
run(COMMAND "${CMAKE_COMMAND}" -S "${EXAMPLES_DIR}" -B "${WORK_DIR}/examples" -G "${GENERATOR}"
            "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_CXX_STANDARD=14 "-DCMAKE_C_COMPILER=${C_COMPILER}"
            "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}"
            "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" -DCMAKE_BUILD_TYPE=Debug)
run(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/examples")

# Vantry 1.0's target names still link what they did, and say which names replace them.
set(old_names "${WORK_DIR}/old-names")
file(WRITE "${old_names}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(OldNames C CXX)
find_package(Vantry 1 REQUIRED)
add_executable(settings_c \"${EXAMPLES_DIR}/settings_c.c\")
set_property(TARGET settings_c PROPERTY C_STANDARD 11)
target_link_libraries(settings_c PRIVATE Vantry::comrt)
add_executable(settings_file \"${EXAMPLES_DIR}/settings_file.cpp\")
target_link_libraries(settings_file PRIVATE Vantry::Settings)
")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${old_names}" -B "${old_names}/build" -G "${GENERATOR}"
          "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}"
          "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
  RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
foreach(pair IN ITEMS "comrt;component_client" "Settings;settings_file")
  list(GET pair 0 old)
  list(GET pair 1 new)
  string(REGEX REPLACE "[ \n]+" " " flat "${warnings}")
  if(NOT status EQUAL 0 OR NOT flat MATCHES "Vantry::${old} is deprecated: link Vantry::${new}")
    message(FATAL_ERROR "Vantry::${old} must link and warn (${status}):\n${warnings}")
  endif()
endforeach()
run(COMMAND "${CMAKE_COMMAND}" --build "${old_names}/build")

# pkg-config's view of the same install, for builds without CMake.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "")
file(GLOB_RECURSE pc_file "${prefix}/*/vantry.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs vantry OUTPUT_VARIABLE pc_flags
                COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${pc_flags}" pc_flags)
# The prefix is no folder the loader searches: the flags carry the run path, so what they build
# starts as it is.
if(NOT pc_flags STREQUAL "-I${prefix}/include -L${prefix}/lib -lcomrt -Wl,-rpath,${prefix}/lib")
  message(FATAL_ERROR "pkg-config gives unnormalised or wrong paths: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(COMMAND "${C_COMPILER}" ${extra} -std=c11 "${EXAMPLES_DIR}/settings_c.c" ${pc_flags}
            -o "${WORK_DIR}/settings_c_pkgconfig")
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs vantry-settings
                OUTPUT_VARIABLE settings_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(settings_flags UNIX_COMMAND "${settings_flags}")
run(COMMAND "${CXX_COMPILER}" ${extra} -std=c++17 "${EXAMPLES_DIR}/settings_file.cpp"
            ${settings_flags} -o "${WORK_DIR}/settings_file_pkgconfig")
set(ENV{LD_LIBRARY_PATH} "")
run(COMMAND "${WORK_DIR}/settings_file_pkgconfig" "${WORK_DIR}/settings_file.xml"
    EXPECT "^run 1, window at 100\n")

# Registration and runs use the installed programs and modules only.
set(ENV{COM_REGISTRY} "${WORK_DIR}/registry")
set(ENV{COM_SYSTEM_REGISTRY} "${WORK_DIR}/system-registry")

# Before registration: the C++ helpers and the vantry tool alike name both registry files and
# the installed module to register.
set(hint "component registry ${WORK_DIR}/registry or ${WORK_DIR}/system-registry: Vantry.cVantry "
         "is not registered \\(register the module with: comtool register "
         "${prefix}/lib/vantry/Vantry.so\\)")
string(JOIN "" hint ${hint})
foreach(program IN ITEMS "${WORK_DIR}/examples/settings_cpp;x.xml" "${prefix}/bin/vantry;get;x.xml;a;s;k")
  execute_process(COMMAND ${program} WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1 OR NOT "${out}${err}" MATCHES "${hint}")
    message(FATAL_ERROR "${program} without registration (${status}):\n${out}${err}")
  endif()
endforeach()
execute_process(COMMAND "${PKG_CONFIG}" --variable=moduledir vantry OUTPUT_VARIABLE module_dir
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
run(COMMAND "${prefix}/bin/comtool" register "${module_dir}/Vantry.so" EXPECT "^registered ")

set(expected "window/left = 120\n.*Title = Café & <Co>\n.*Top = 80 \\(default\\)\n"
             ".*missing file failed: 0x800A0035 Vantry: File not found")
string(JOIN "" expected ${expected})
foreach(program IN ITEMS examples/settings_c examples/settings_cpp settings_c_pkgconfig)
  get_filename_component(name "${program}" NAME)
  run(COMMAND "${WORK_DIR}/${program}" "${WORK_DIR}/${name}.xml" EXPECT "${expected}")
  file(READ "${WORK_DIR}/${name}.xml" saved)
  if(NOT saved MATCHES "<myapp><window><left>120</left><title>Café &amp; &lt;Co&gt;</title>")
    message(FATAL_ERROR "${name} saved unexpected XML:\n${saved}")
  endif()
endforeach()
