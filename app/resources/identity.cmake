# SPDX-License-Identifier: MIT
# The program's identity, one source for the Windows resources and the Linux desktop files:
# its name, its reverse-domain id, and the icon drawn by make_icon.py.
include_guard(GLOBAL)
set(PELLISK_PRODUCT_NAME "Pellisk")
set(PELLISK_APP_ID "org.pellisk.Pellisk")
# The Linux windows' WM_CLASS (instance and class), by which X11 docks tie them to the desktop
# entry (its StartupWMClass).
string(TOLOWER "${PELLISK_PRODUCT_NAME}" PELLISK_WM_INSTANCE)
set(PELLISK_WM_CLASS "${PELLISK_PRODUCT_NAME}")

# The same names for the platform code, which tells the desktop whose windows they are.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/identity/app/identity.h" CONTENT [[
// SPDX-License-Identifier: MIT
// Made by app/resources/identity.cmake: the program's identity as desktops know it.
#pragma once

namespace identity {
// The desktop entry's id without ".desktop": the Wayland app id, and GNOME's application id on X11.
inline constexpr char kAppId[] = "@PELLISK_APP_ID@";
// WM_CLASS's instance and class; the class is the desktop entry's StartupWMClass.
inline constexpr char kWmInstance[] = "@PELLISK_WM_INSTANCE@";
inline constexpr char kWmClass[] = "@PELLISK_WM_CLASS@";
}  // namespace identity
]] @ONLY)
add_library(pellisk_identity INTERFACE)
target_include_directories(pellisk_identity INTERFACE "${CMAKE_BINARY_DIR}/identity")

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(PELLISK_ICON_DIR "${CMAKE_BINARY_DIR}/icon")
set(PELLISK_ICON_ICO "${PELLISK_ICON_DIR}/Pellisk.ico")
set(PELLISK_MAINICON_ARGB "${PELLISK_ICON_DIR}/MAINICON.argb")
set(PELLISK_ICON_SIZES 16 24 32 48 256)
set(_pellisk_icon_outputs "${PELLISK_ICON_ICO}" "${PELLISK_MAINICON_ARGB}")
foreach(size IN LISTS PELLISK_ICON_SIZES)
  list(APPEND _pellisk_icon_outputs "${PELLISK_ICON_DIR}/Pellisk-${size}.png")
endforeach()
add_custom_command(
  OUTPUT ${_pellisk_icon_outputs}
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_LIST_DIR}/make_icon.py" "${PELLISK_ICON_DIR}"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/make_icon.py"
  COMMENT "Drawing the icon"
  VERBATIM)
add_custom_target(pellisk_icon DEPENDS ${_pellisk_icon_outputs})
