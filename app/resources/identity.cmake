# SPDX-License-Identifier: MIT
# The program's identity, one source for the Windows resources and the Linux desktop files:
# its name, its reverse-domain id, and the icon drawn by make_icon.py.
include_guard(GLOBAL)
set(PELLISK_PRODUCT_NAME "Pellisk")
set(PELLISK_APP_ID "org.pellisk.Pellisk")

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
