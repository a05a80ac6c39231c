# The Debian package: `cpack -G DEB` (or `cmake --workflow --preset package`) in a build configured
# with the /usr prefix makes vantry_<version>_<arch>.deb of everything installed: runtime,
# modules, tools, headers, CMake package, pkg-config file, manual pages and documentation. Its
# dependencies are computed from the binaries (dpkg-shlibdeps); its maintainer scripts register
# Vantry.so in the machine-wide registry when it is configured and remove that registration when
# it is removed (the registry itself goes on purge once it holds nothing more).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantry)
set(CPACK_PACKAGE_VENDOR "Vantry")
set(CPACK_PACKAGE_CONTACT "Vantry maintainers <maintainers@vantry.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings store kept in an XML file, as an in-process component")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantry keeps an application's settings (text values addressed by application, section\n"
    "and key) in one XML file, as an in-process component with its runtime, the vantry and\n"
    "comtool programs, C and C++ headers, a CMake package and a pkg-config file.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")

set(VANTRY_PACKAGE_COMTOOL "${CMAKE_INSTALL_FULL_BINDIR}/comtool")
set(VANTRY_PACKAGE_MODULE "${CMAKE_INSTALL_PREFIX}/${VANTRY_INSTALL_MODULEDIR}/Vantry.so")
set(VANTRY_PACKAGE_REGISTRY_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vantry-com")
foreach(script IN ITEMS postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${script}.in
    ${PROJECT_BINARY_DIR}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
