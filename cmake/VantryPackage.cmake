# The Debian package: `cpack -G DEB` (or `cmake --workflow --preset package`) in a build configured
# with the /usr prefix and VANTRY_DEBIAN_FILES (the package preset) makes
# vantry_<version>-<revision>_<arch>.deb of everything installed: runtime, modules, tools, headers,
# CMake package, pkg-config file, manual pages and documentation, with the Debian files below
# (copyright, changelog.Debian.gz, lintian overrides). Its dependencies are computed from the
# binaries by dpkg-shlibdeps, which cpack requires (VantryPackageCheck.cmake); its shlibs and
# ldconfig trigger come with its libraries. The maintainer scripts register Vantry.so in the
# machine-wide registry when it is configured (an upgrade keeps an administrator's VantryBase.so)
# and remove every registration of its two modules there when it is removed (the registry itself
# goes on purge once it holds nothing more).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantry)
set(CPACK_PACKAGE_VENDOR "Vantry")
set(CPACK_PACKAGE_CONTACT "Vantry maintainers <maintainers@vantry.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings store kept in an XML file, as an in-process component")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantry keeps an application's settings (text values addressed by application,\n"
    "section and key) in one XML file, as an in-process component with its runtime,\n"
    "the vantry and comtool programs, C and C++ headers, a CMake package and a\n"
    "pkg-config file.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for libcomrt and libvantry-settings: programs built against this package depend on
# this version of it or a later one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/VantryPackageCheck.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")

option(VANTRY_DEBIAN_FILES "Install the Debian package's own files (the package preset)" OFF)
set(VANTRY_PACKAGE_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(VANTRY_DEBIAN_FILES)
  # What Debian asks of every package: its copyright and changelog in /usr/share/doc/<package>,
  # compressed at the highest level without a timestamp, and the lintian overrides, each with the
  # reason the tag does not apply.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
  vantry_gzip(debian_changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${debian_changelog}
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vantry COMPONENT debian)
endif()

set(VANTRY_PACKAGE_COMTOOL "${CMAKE_INSTALL_FULL_BINDIR}/comtool")
set(VANTRY_PACKAGE_MODULE_DIR "${CMAKE_INSTALL_PREFIX}/${VANTRY_INSTALL_MODULEDIR}")
set(VANTRY_PACKAGE_REGISTRY_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vantry-com")
foreach(script IN ITEMS postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${script}.in
    ${PROJECT_BINARY_DIR}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/${script})
endforeach()
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
