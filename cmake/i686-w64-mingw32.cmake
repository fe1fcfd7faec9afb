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

# The form compiler runs on the build machine. Unless one is given, build it here once per
# configure with the host's compiler (an up-to-date build costs nothing); not inside CMake's
# own compiler checks, which read this file too.
get_property(_pellisk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _pellisk_in_try_compile AND NOT PELLISK_HOST_FORMC)
  get_filename_component(_pellisk_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(_pellisk_host_build "${CMAKE_BINARY_DIR}/host-tools")
  # The host compilers, whatever the environment says about the target's.
  set(_pellisk_host_env ${CMAKE_COMMAND} -E env --unset=CC --unset=CXX --unset=CXXFLAGS --unset=LDFLAGS)
  execute_process(
    COMMAND ${_pellisk_host_env} ${CMAKE_COMMAND} -S "${_pellisk_source_dir}/tools/formc" -B "${_pellisk_host_build}"
            -G "${CMAKE_GENERATOR}" -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${_pellisk_host_build}/bin"
    RESULT_VARIABLE _pellisk_result OUTPUT_QUIET)
  if(_pellisk_result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${_pellisk_host_build}" --target formc
                    RESULT_VARIABLE _pellisk_result OUTPUT_QUIET)
  endif()
  if(NOT _pellisk_result EQUAL 0)
    message(FATAL_ERROR "Building the host form compiler in ${_pellisk_host_build} failed")
  endif()
  # Not cached: each configure rebuilds it, and a change to its sources re-runs the configure.
  set(PELLISK_HOST_FORMC "${_pellisk_host_build}/bin/formc")
  file(GLOB_RECURSE _pellisk_formc_sources CONFIGURE_DEPENDS "${_pellisk_source_dir}/tools/formc/*"
       "${_pellisk_source_dir}/formstream/*")
  set_property(DIRECTORY "${_pellisk_source_dir}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pellisk_formc_sources})
endif()
