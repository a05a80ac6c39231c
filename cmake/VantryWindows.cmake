# The Windows cross builds (toolchains/mingw-*.cmake): each module and test program carries its
# own C and C++ runtime so that it imports system DLLs only; GoogleTest is built from Debian's
# source; tests run under Wine (wine-run) in a prefix of this build's own, made afresh at the
# start of every ctest run and stopped at its end.
add_link_options(-static -static-libgcc -static-libstdc++)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # __stdcall entry points keep their plain names (the .def files give them).
  add_link_options(-Wl,--kill-at -Wl,--enable-stdcall-fixup)
endif()
# Windows headers: no min/max macros, Unicode entry points by default.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE _WIN32_WINNT=0x0601)

set(VANTRY_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(VANTRY_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run")
set(CMAKE_CROSSCOMPILING_EMULATOR "${VANTRY_WINE_RUN};${VANTRY_WINE_PREFIX};${CMAKE_SYSTEM_PROCESSOR}")

if(VANTRY_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest names GTest::gmock and the others itself; the same names as find_package's.
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()

  # The run's own prefix: every test requires the fixture vantry_wine_prefix.
  add_test(NAME vantry_wine_prefix_make
           COMMAND "${VANTRY_WINE_RUN}" --fresh "${VANTRY_WINE_PREFIX}" ${CMAKE_SYSTEM_PROCESSOR})
  add_test(NAME vantry_wine_prefix_stop COMMAND "${VANTRY_WINE_RUN}" --stop "${VANTRY_WINE_PREFIX}")
  set_tests_properties(vantry_wine_prefix_make PROPERTIES FIXTURES_SETUP vantry_wine_prefix)
  set_tests_properties(vantry_wine_prefix_stop PROPERTIES FIXTURES_CLEANUP vantry_wine_prefix)
endif()

find_program(VANTRY_WIDL widl REQUIRED)
set(VANTRY_WINE_IDL_DIR /usr/include/wine/wine/windows)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(VANTRY_WIDL_ARCH -m32)
  set(VANTRY_WINE_LIB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)
else()
  set(VANTRY_WIDL_ARCH -m64)
  set(VANTRY_WINE_LIB_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
endif()
