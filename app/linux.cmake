# SPDX-License-Identifier: MIT
# The program's identity on Linux, from the same sources as the Windows resources: the installed
# program, its desktop entry and AppStream metainfo, and its icon in the hicolor theme. The same
# icon, as window-icon data, is PELLISK_MAINICON_ARGB (layout: linux/window_icon.h).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_SOURCE_DIR}/resources/identity.cmake)

add_dependencies(Pellisk pellisk_icon)
install(TARGETS Pellisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Linux windows' WM_CLASS (instance and class), by which X11 docks tie them to the desktop
# entry (its StartupWMClass).
string(TOLOWER "${PELLISK_PRODUCT_NAME}" PELLISK_WM_INSTANCE)
set(PELLISK_WM_CLASS "${PELLISK_PRODUCT_NAME}")

# The same names for the platform code, which tells the desktop whose windows they are.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/identity/app/identity.h" CONTENT [[
// SPDX-License-Identifier: MIT
// Made by app/linux.cmake from app/resources/identity.cmake: the program's identity as desktops
// know it.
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

configure_file(linux/Pellisk.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.desktop @ONLY)
# Where the desktop tests find it.
set_property(GLOBAL PROPERTY PELLISK_DESKTOP_FILE ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.desktop)
# The installed metainfo's licence is its metadata_license; the template's licence line stays in
# the source.
file(READ linux/Pellisk.metainfo.xml.in metainfo)
string(REGEX REPLACE "<!-- SPDX-License-Identifier: [^>]*-->\n" "" metainfo "${metainfo}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.metainfo.xml CONTENT "${metainfo}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/Pellisk.metainfo.xml.in)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS PELLISK_ICON_SIZES)
  install(FILES ${PELLISK_ICON_DIR}/Pellisk-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${PELLISK_APP_ID}.png)
endforeach()
