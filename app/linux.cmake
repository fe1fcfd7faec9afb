# SPDX-License-Identifier: MIT
# The program's identity on Linux, from the same sources as the Windows resources: the installed
# program, its desktop entry and AppStream metainfo, and its icon in the hicolor theme. The same
# icon, as window-icon data, is PELLISK_MAINICON_ARGB (layout: linux/window_icon.h).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_SOURCE_DIR}/resources/identity.cmake)

add_dependencies(Pellisk pellisk_icon)
install(TARGETS Pellisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(linux/Pellisk.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.desktop @ONLY)
configure_file(linux/Pellisk.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${PELLISK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS PELLISK_ICON_SIZES)
  install(FILES ${PELLISK_ICON_DIR}/Pellisk-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${PELLISK_APP_ID}.png)
endforeach()
