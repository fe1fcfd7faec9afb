# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in the Linux build folder (or `cpack --preset deb`) makes
# pellisk_<version>_<arch>.deb from what `cmake --install` installs, with the documents a Debian
# package carries (copyright, changelog, manual page) made here from the sources they restate.
include(GNUInstallDirs)

set(_pkg_name pellisk)
set(_pkg_maintainer "The Pellisk developers <developers@pellisk.org>")
set(_pkg_docdir ${CMAKE_INSTALL_DATADIR}/doc/${_pkg_name})
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)

# The copyright file in Debian's machine-readable form, with the licence text and holder of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _pkg_licence)
if(NOT _pkg_licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission.*)$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the MIT licence text")
endif()
set(_pkg_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" _pkg_text)
string(REPLACE "\n\n" "\n.\n" _pkg_text "${_pkg_text}")
string(REPLACE "\n" "\n " _pkg_text "${_pkg_text}")
file(CONFIGURE OUTPUT ${_pkg_out}/copyright @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @_pkg_maintainer@
Comment: The AppStream metadata in usr/share/metainfo is also offered under CC0-1.0, as its
 metadata_license says.

Files: *
Copyright: @_pkg_holder@
License: MIT
 @_pkg_text@
]])

# The changelog: one entry per release, dated by PELLISK_RELEASE_DATE.
execute_process(COMMAND date -u -R -d ${PELLISK_RELEASE_DATE}
                OUTPUT_VARIABLE _pkg_date OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _pkg_date_failed)
if(_pkg_date_failed)
  message(FATAL_ERROR "PELLISK_RELEASE_DATE: ${PELLISK_RELEASE_DATE} is not a date that `date -d` reads")
endif()
file(CONFIGURE OUTPUT ${_pkg_out}/changelog @ONLY CONTENT [[
@_pkg_name@ (@PROJECT_VERSION@) unstable; urgency=medium

  * Release @PROJECT_VERSION@.

 -- @_pkg_maintainer@  @_pkg_date@
]])

configure_file(${PROJECT_SOURCE_DIR}/packaging/Pellisk.1.in ${_pkg_out}/Pellisk.1 @ONLY)

# Debian compresses manual pages and changelogs with no name or time stamp in the header, so that
# the same source gives the same package.
set(_pkg_gzipped)
foreach(doc Pellisk.1 changelog)
  add_custom_command(OUTPUT ${_pkg_out}/${doc}.gz
                     COMMAND gzip -9nc ${doc} > ${doc}.gz
                     DEPENDS ${_pkg_out}/${doc}
                     WORKING_DIRECTORY ${_pkg_out}
                     VERBATIM)
  list(APPEND _pkg_gzipped ${_pkg_out}/${doc}.gz)
endforeach()
add_custom_target(pellisk_package_docs ALL DEPENDS ${_pkg_gzipped})

install(FILES ${_pkg_out}/Pellisk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg_out}/copyright ${_pkg_out}/changelog.gz DESTINATION ${_pkg_docdir})
# Lintian's overrides, each with its reason, shipped only when there is one.
set(_pkg_overrides_file ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg_overrides_file})
file(STRINGS ${_pkg_overrides_file} _pkg_overrides REGEX "^[^#]")
if(_pkg_overrides)
  install(FILES ${_pkg_overrides_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${_pkg_name})
endif()

# Libraries that the program opens itself are declared; linked (PELLISK_LAZY_TEXT=OFF),
# dpkg-shlibdeps finds them.
set(_pkg_loaded)
if(PELLISK_WAYLAND)
  list(APPEND _pkg_loaded ${PELLISK_WAYLAND_LOADED_PACKAGES})
endif()
if(PELLISK_X11 AND NOT PELLISK_STATIC_XCB)
  list(APPEND _pkg_loaded ${PELLISK_X11_LOADED_PACKAGES})
endif()
if(PELLISK_LAZY_TEXT)
  list(APPEND _pkg_loaded ${PELLISK_RUNTIME_LOADED_PACKAGES})
endif()
# libdecor draws title bars with a plugin where the compositor draws none (GNOME on Wayland):
# without one the program can show no window there that a user can move or close, and takes X11
# or stops (platform/select).
if(PELLISK_WAYLAND)
  list(APPEND _pkg_loaded libdecor-0-plugin-1-cairo)
endif()
list(JOIN _pkg_loaded ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Message boxes ask fontconfig for a sans-serif font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${_pkg_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pellisk developers")
set(CPACK_PACKAGE_CONTACT "${_pkg_maintainer}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
opens a main window and a second window that it owns
Pellisk opens two empty windows: the main window, which carries the
taskbar button and whose closing ends the program, and a second window
that the main window owns. Each time the second window is shown, it runs
the bookkeeping that brackets a modal dialog, with nothing in between.]])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
