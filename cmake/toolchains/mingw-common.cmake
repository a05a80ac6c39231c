# Shared part of the mingw-w64 toolchain files: the cross compilers and resource compiler of
# VANTRY_MINGW_TRIPLE, the target's own root for find_*, and Wine as the emulator the tests run
# under (set by the top-level CMakeLists.txt, which knows the build folder).
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model: its C++ runtime has std::mutex and std::thread (the win32 model's has
# neither, and GoogleTest needs them); winpthread is linked statically like the rest.
set(CMAKE_C_COMPILER ${VANTRY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTRY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTRY_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTRY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
