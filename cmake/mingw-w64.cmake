# Cross-compiling Kalvex for 64-bit Windows with Debian's mingw-w64 (the posix-thread variant,
# which has std::thread), linked statically so that the .exe needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${GMP_ROOT} ${SQLITE_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The release programs ship without their symbol tables (-s): less than half the size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# Tests run under wine, through the project's script that sets up a fresh prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
# GCC cannot keep the stack 32-byte aligned on 64-bit Windows, yet spills AVX values with aligned
# moves: the assembler writes every aligned vector move as an unaligned one, which costs the
# same where the data is aligned and does not fault where it is not.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
