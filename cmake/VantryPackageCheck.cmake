# Read by cpack before it makes the Debian package (CPACK_PROJECT_CONFIG_FILE). CPack leaves the
# package's Depends empty when dpkg-shlibdeps is missing, and such a package installs on a clean
# machine without the libraries its programs need; so the package is not made without it.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(VANTRY_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VANTRY_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (Debian's dpkg-dev) is needed to compute the package's "
                        "dependencies; scripts/setup installs it")
  endif()
endif()
