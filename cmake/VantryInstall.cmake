# What `cmake --install` lays out, and the package that lets other projects use it:
#   <bindir>/vantry, comtool            programs, finding libcomrt through $ORIGIN
#   <libdir>/libcomrt.so.1              the component runtime (with its soname and dev link)
#   <libdir>/libvantry-settings.so.1    the store linked directly (C++17, no component)
#   <libdir>/vantry/Vantry.so, VantryBase.so   the in-process servers, in a folder of their own
#   <includedir>/vantry/*.h, *.hpp      the public headers (C and C++ views)
#   <libdir>/cmake/Vantry/              find_package(Vantry): Vantry::component_client, ...
#   <libdir>/pkgconfig/vantry.pc        pkg-config --cflags --libs vantry (vantry-settings: the library)
#   <mandir>/man1/vantry.1.gz, comtool.1.gz   the manual pages, compressed
#   <docdir>/README.md, docs/, examples/   the documentation (share/doc/vantry), laid out as in the
#                                       source tree so its links hold
# Programs, modules and the CMake package find each other by relative paths, so an install can
# be moved or made with --prefix; the pkg-config file names the prefix it was installed into.
include(GNUInstallDirs)
# The documentation folder is named after the package, lower case, as Debian has it, unless
# -DCMAKE_INSTALL_DOCDIR names another.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/vantry")
endif()
include(CMakePackageConfigHelpers)

set(VANTRY_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/vantry")
set(VANTRY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vantry")

# The names an installed package gives, available inside this build too, so examples/ builds the
# same way in-tree and against an install.
add_library(Vantry::component_client ALIAS vantry_com)
add_library(vantry_headers INTERFACE)
target_include_directories(vantry_headers INTERFACE ${PROJECT_SOURCE_DIR}/include)
# The C++ headers need C++17; the installed package says so too (VantryConfig.cmake).
target_compile_features(vantry_headers INTERFACE cxx_std_17)
target_link_libraries(vantry_com INTERFACE vantry_headers)
add_library(Vantry::headers ALIAS vantry_headers)

# vantry_gzip(OUT FILE): builds FILE.gz in the build folder with every build and sets OUT to its
# path; gzip -9n, the highest level and no name or time stamp, as Debian asks of manual pages
# and changelogs.
function(vantry_gzip out file)
  get_filename_component(name "${file}" NAME)
  set(gz "${PROJECT_BINARY_DIR}/gz/${name}.gz")
  add_custom_command(OUTPUT "${gz}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/gz"
    COMMAND gzip -9nc "${file}" > "${gz}"
    DEPENDS "${file}" VERBATIM)
  add_custom_target(gzip_${name} ALL DEPENDS "${gz}")
  set(${out} "${gz}" PARENT_SCOPE)
endfunction()

# vantry_relative_path(OUT FROM TO): the path from install folder FROM to TO, e.g. "../lib".
function(vantry_relative_path out from to)
  file(RELATIVE_PATH path "/${from}" "/${to}")
  string(REGEX REPLACE "/$" "" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Installed programs and modules find libcomrt beside them, wherever the prefix lands.
vantry_relative_path(bin_to_lib "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_LIBDIR}")
vantry_relative_path(module_to_lib "${VANTRY_INSTALL_MODULEDIR}" "${CMAKE_INSTALL_LIBDIR}")
set_target_properties(vantry comtool PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
set_target_properties(Vantry VantryBase PROPERTIES INSTALL_RPATH "$ORIGIN/${module_to_lib}")

install(TARGETS vantry_com vantry_settings
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS Vantry VantryBase
  LIBRARY DESTINATION ${VANTRY_INSTALL_MODULEDIR} COMPONENT runtime)
install(TARGETS vantry comtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vantry
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VantryConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VantryConfig.cmake
  INSTALL_DESTINATION ${VANTRY_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR
            VANTRY_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantryConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VantryConfig.cmake ${PROJECT_BINARY_DIR}/VantryConfigVersion.cmake
  DESTINATION ${VANTRY_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: written when installing, with the prefix of that install (--prefix, DESTDIR and
# the package generator included), so they give plain normalised paths. A library folder the
# loader does not search (~/.local/lib) goes into the link line as a run path too, so what
# pkg-config builds also starts; a system folder (the Debian package's) gets none.
set(pc_prefix "@pc_prefix@")  # filled in when installing
set(pc_rpath "@pc_rpath@")
set(system_lib_dirs ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
foreach(pc IN ITEMS vantry vantry-settings)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc.in @ONLY)
  set(pc_file "${CMAKE_INSTALL_LIBDIR}/pkgconfig/${pc}.pc")
  install(CODE "
    cmake_path(NORMAL_PATH CMAKE_INSTALL_PREFIX OUTPUT_VARIABLE pc_prefix)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" pc_prefix \"\${pc_prefix}\")
    set(system_lib_dirs \"${system_lib_dirs}\")
    set(pc_rpath \" -Wl,-rpath,\\\${libdir}\")
    list(FIND system_lib_dirs \"\${pc_prefix}/${CMAKE_INSTALL_LIBDIR}\" system_index)
    if(system_index GREATER -1)
      set(pc_rpath \"\")
    endif()
    set(pc_target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${pc_file}\")
    message(STATUS \"Installing: \${pc_target}\")
    configure_file(\"${PROJECT_BINARY_DIR}/${pc}.pc.in\" \"\${pc_target}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_target}\")
  " COMPONENT development)
endforeach()

vantry_gzip(vantry_man ${PROJECT_SOURCE_DIR}/docs/vantry.1)
vantry_gzip(comtool_man ${PROJECT_SOURCE_DIR}/docs/comtool.1)
install(FILES ${vantry_man} ${comtool_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  COMPONENT development FILES_MATCHING PATTERN "*.md" PATTERN "*.1")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT development)

include(VantryPackage)
