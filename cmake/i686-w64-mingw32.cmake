# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
# The result is one statically linked PE32 GUI executable with ASLR and DEP, exporting no function.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PELLISK_MINGW_TRIPLE i686-w64-mingw32)
# The win32 thread model: the program has one thread and needs no std::thread.
set(CMAKE_C_COMPILER ${PELLISK_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PELLISK_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${PELLISK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELLISK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static: no runtime DLLs beside the program (libgcc, libstdc++, winpthread).
# -mwindows: the GUI subsystem; the entry stays main().
# --dynamicbase/--nxcompat: ASLR and DEP. --exclude-all-symbols: no symbol of ours is exported by accident.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -mwindows -Wl,--dynamicbase,--nxcompat,--exclude-all-symbols")
# The static runtime brings its debug sections; a release build leaves them out.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
