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
if(VANTRY_BUILD_FUZZ)
  # The fuzz preset's sanitizer runtime is clang's shared one, since the component modules are
  # linked with -z defs and must find its symbols; programs and modules find it through a run
  # path to the folder this compiler keeps it in, asked of the compiler itself.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTRY_BUILD_FUZZ needs clang (the fuzz preset), "
                        "not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-runtime-dir
                  OUTPUT_VARIABLE sanitizer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  file(GLOB asan_runtime "${sanitizer_runtime}/libclang_rt.asan*.so")
  if(failed OR NOT asan_runtime)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -print-runtime-dir gave '${sanitizer_runtime}', "
                        "which holds no shared AddressSanitizer runtime (libclang_rt.asan*.so)")
  endif()
  add_link_options(-shared-libsan "LINKER:-rpath,${sanitizer_runtime}")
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
