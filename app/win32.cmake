# SPDX-License-Identifier: MIT
# The Windows executable: the system's own window services and the executable's resources.
enable_language(RC)
include(${CMAKE_CURRENT_SOURCE_DIR}/resources/windows_resources.cmake)

# The runtime is linked statically (cmake/i686-w64-mingw32.cmake): std::terminate's message
# without its demangler, and the runtime's checks without its exception classes that carry a
# message (win32/runtime_checks.cpp). Object libraries, so that their definitions are in the
# program before the linker searches the runtime.
add_library(pellisk_runtime_checks OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/win32/runtime_checks.cpp)
target_link_libraries(pellisk_runtime_checks PRIVATE pellisk_framework pellisk_warnings)
target_link_libraries(Pellisk PRIVATE pellisk_platform_win32 pellisk_terminate_handler pellisk_runtime_checks)
pellisk_windows_resources(Pellisk TFORM1 ${PELLISK_TFORM1} TFORM2 ${PELLISK_TFORM2})

# An export directory that names the executable and lists no function.
target_sources(Pellisk PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32/export_directory.cpp)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/win32/export_directory.cpp TARGET_DIRECTORY Pellisk
  PROPERTIES COMPILE_DEFINITIONS "PELLISK_MODULE_NAME=\"$<TARGET_FILE_NAME:Pellisk>\"")

# Programs the host's tests run under Wine; they need this build's framework and resources.
option(PELLISK_BUILD_WINE_PROGRAMS "Build the Windows programs that the host's tests run under Wine" ON)
if(PELLISK_BUILD_WINE_PROGRAMS AND BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32/programs ${CMAKE_BINARY_DIR}/tests/win32/programs)
endif()
