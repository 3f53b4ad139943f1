# Cross build for Windows x64 with Debian's mingw-w64 toolchain (posix threads
# variant, which std::thread needs). Libraries are linked statically so the
# .exe files run under wine or on Windows without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VYN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VYN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VYN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VYN_MINGW_TRIPLE}-windres)

# Only the target's own files: never the build machine's headers or libraries.
# Extra prefixes (the cross-built GoogleTest) come in through VYN_WIN_PREFIX.
set(CMAKE_FIND_ROOT_PATH /usr/${VYN_MINGW_TRIPLE} ${VYN_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VYN_WIN_PREFIX)

# zlib as a static library too (no zlib1.dll next to the programs).
set(ZLIB_USE_STATIC_LIBS ON)

# libgcc, libstdc++ and winpthread inside each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run through wine on the build machine.
find_program(VYN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VYN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VYN_WINE})
endif()
