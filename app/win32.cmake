# SPDX-License-Identifier: MIT
# The Windows executable: the system's own window services and the executable's resources.
enable_language(RC)
include(${CMAKE_CURRENT_SOURCE_DIR}/resources/windows_resources.cmake)

# The runtime is linked statically (cmake/i686-w64-mingw32.cmake): std::terminate's message
# without its demangler.
target_link_libraries(Pellisk PRIVATE pellisk_platform_win32 pellisk_terminate_handler)
pellisk_windows_resources(Pellisk TFORM1 ${PELLISK_TFORM1} TFORM2 ${PELLISK_TFORM2})

# Programs the host's tests run under Wine; they need this build's framework and resources.
option(PELLISK_BUILD_WINE_PROGRAMS "Build the Windows programs that the host's tests run under Wine" ON)
if(PELLISK_BUILD_WINE_PROGRAMS AND BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32/programs ${CMAKE_BINARY_DIR}/tests/win32/programs)
endif()
