# Compiler warnings and sanitizers shared by every target of the project.
# For C and C++ only: the Windows build's resource compiler takes no such options.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wconversion;-Wsign-conversion>")
if(VANTRY_WERROR)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
endif()
if(VANTRY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# vantry_add_test(NAME SOURCES... LIBS...): one GoogleTest binary, discovered test by test (one
# test per binary in the cross builds).
function(vantry_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # Under the emulator one program start per binary: starting Wine for every case costs more
    # than the cases themselves.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED vantry_wine_prefix)
  else()
    # A machine-wide registration of an installed Vantry must not reach the tests: they see a
    # machine-wide registry that does not exist unless they name one of their own.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ENVIRONMENT
                         "COM_SYSTEM_REGISTRY=${PROJECT_BINARY_DIR}/no-system-registry")
  endif()
endfunction()
