# Cross-build for 64-bit Windows with Debian's MinGW-w64, the -posix
# variants of its compilers (std::thread and std::mutex need them), and run
# what it builds under wine (try_run, CTest, gtest_discover_tests):
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-posix.cmake
#
# Debian packages: gcc-mingw-w64-x86-64-posix (C), g++-mingw-w64-x86-64-posix
# (C++), wine64 (running). The wine prefix is private to the build folder
# (KESTREL_WINEPREFIX); wine-run.sh beside this file says how it is used.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW_TRIPLET}-windres)

# Headers and libraries from the MinGW sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compilers' own runtime (libgcc, libstdc++, winpthread) linked in, so
# that a program runs without DLLs copied beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(KESTREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix"
    CACHE PATH "The private wine prefix that runs this build's programs")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${KESTREL_WINEPREFIX}")
