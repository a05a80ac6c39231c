# What `cmake --install` lays out, and the package that lets other projects use it:
#   <bindir>/vantry, comtool            programs, finding libcomrt through $ORIGIN
#   <libdir>/libcomrt.so.1              the component runtime (with its soname and dev link)
#   <libdir>/libvantry-settings.so.1    the store linked directly (C++17, no component)
#   <libdir>/vantry/Vantry.so, VantryBase.so   the in-process servers, in a folder of their own
#   <includedir>/vantry/*.h, *.hpp      the public headers (C and C++ views)
#   <libdir>/cmake/Vantry/              find_package(Vantry): Vantry::comrt, Vantry::headers, ...
#   <libdir>/pkgconfig/vantry.pc        pkg-config --cflags --libs vantry (vantry-settings: the library)
#   <mandir>/man1/vantry.1, <docdir>    the manual page and the documentation
# Every path is relative to the prefix, so an install can be moved or made with --prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VANTRY_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/vantry")
set(VANTRY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vantry")

# The names an installed package gives, available inside this build too, so examples/ builds the
# same way in-tree and against an install.
add_library(Vantry::comrt ALIAS vantry_com)
add_library(vantry_headers INTERFACE)
target_include_directories(vantry_headers INTERFACE ${PROJECT_SOURCE_DIR}/include)
add_library(Vantry::headers ALIAS vantry_headers)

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

# pkg-config finds the prefix from where the file lies (${pcfiledir}), so it moves with it.
vantry_relative_path(pc_to_prefix "${CMAKE_INSTALL_LIBDIR}/pkgconfig" "")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vantry.pc.in ${PROJECT_BINARY_DIR}/vantry.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vantry-settings.pc.in
               ${PROJECT_BINARY_DIR}/vantry-settings.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantry.pc ${PROJECT_BINARY_DIR}/vantry-settings.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/docs/vantry.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT development)
