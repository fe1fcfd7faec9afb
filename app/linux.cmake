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
configure_file(linux/Pellisk.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.desktop @ONLY)
# Where the desktop tests find it.
set_property(GLOBAL PROPERTY PELLISK_DESKTOP_FILE ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.desktop)
# The same names for the display code that gives them to the desktop (PELLISK_IDENTITY_DIR).
configure_file(linux/identity.h.in ${PELLISK_IDENTITY_DIR}/app/linux/identity.h @ONLY)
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
