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

# The changelog: one entry per release, dated by PELLISK_RELEASE_DATE (and the package's file times
# by the same date where nothing else gives one, below).
execute_process(COMMAND date -u -R -d ${PELLISK_RELEASE_DATE}
                OUTPUT_VARIABLE _pkg_date OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _pkg_date_failed)
execute_process(COMMAND date -u -d ${PELLISK_RELEASE_DATE} +%s
                OUTPUT_VARIABLE _pkg_release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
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
# Stripped as Debian strips a program: also without the compilers' names (.comment). Install rules
# run in the order they are given, so this follows the program's own strip.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:Pellisk>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${_pkg_out}/copyright ${_pkg_out}/changelog.gz DESTINATION ${_pkg_docdir})
# Lintian's overrides, each with its reason, shipped only when there is one.
set(_pkg_overrides_file ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg_overrides_file})
file(STRINGS ${_pkg_overrides_file} _pkg_overrides REGEX "^[^#]")
if(_pkg_overrides)
  install(FILES ${_pkg_overrides_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${_pkg_name})
endif()

# The folders of a staged install (DESTDIR, as cpack and a distribution's build install) made 755:
# CMake makes them through the umask of whoever builds, and a package built under umask 077 would
# make /usr/share/doc/pellisk unreadable. Only the folders of what was installed, after the last
# install rule.
install(CODE [[
  if(NOT "$ENV{DESTDIR}" MATCHES "^/*$")
    cmake_path(SET _pkg_stage NORMALIZE "$ENV{DESTDIR}/")
    set(_pkg_folders)
    foreach(_pkg_path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)  # each as installed, without DESTDIR
      cmake_path(GET _pkg_path PARENT_PATH _pkg_path)
      set(_pkg_path "$ENV{DESTDIR}${_pkg_path}")
      cmake_path(IS_PREFIX _pkg_stage "${_pkg_path}" NORMALIZE _pkg_staged)
      while(_pkg_staged AND NOT "${_pkg_path}/" STREQUAL "${_pkg_stage}")
        list(APPEND _pkg_folders "${_pkg_path}")
        cmake_path(GET _pkg_path PARENT_PATH _pkg_path)
        cmake_path(IS_PREFIX _pkg_stage "${_pkg_path}" NORMALIZE _pkg_staged)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES _pkg_folders)
    file(CHMOD ${_pkg_folders} DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()]])

# Libraries that the program opens itself are declared; linked (the text libraries with
# PELLISK_LAZY_TEXT=OFF), dpkg-shlibdeps finds them.
set(_pkg_loaded ${PELLISK_RUNTIME_LOADED_PACKAGES})
if(PELLISK_WAYLAND)
  list(APPEND _pkg_loaded ${PELLISK_WAYLAND_LOADED_PACKAGES})
endif()
if(PELLISK_X11 AND NOT PELLISK_STATIC_XCB)
  list(APPEND _pkg_loaded ${PELLISK_X11_LOADED_PACKAGES})
endif()
if(PELLISK_LAZY_TEXT)
  list(APPEND _pkg_loaded ${PELLISK_TEXT_LOADED_PACKAGES})
endif()
# Packed relative relocations need a C library that applies them (GLIBC_ABI_DT_RELR): a version
# that names no function, which dpkg-shlibdeps does not see.
if(PELLISK_HAVE_PACKED_RELOCS)
  list(APPEND _pkg_loaded "libc6 (>= 2.36)")
endif()
# Message boxes ask fontconfig for a sans-serif font, and where it finds none (or cannot be had)
# open this package's by its path (platform/layer/text.cpp).
list(APPEND _pkg_loaded fonts-dejavu-core)
list(JOIN _pkg_loaded ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(_pkg_recommended)
# libdecor draws title bars with a plugin where the compositor draws none (GNOME and weston on
# Wayland). The plugin brings cairo, pango and glib, which an X11 desktop does not need: without it
# the program takes X11 there, or says why it cannot (platform/select).
if(PELLISK_WAYLAND)
  list(APPEND _pkg_recommended libdecor-0-plugin-1-cairo)
endif()
list(JOIN _pkg_recommended ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)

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
# Every file time in the package is SOURCE_DATE_EPOCH, so that the same source gives the same
# package. Unless the environment sets it (as a distribution's build does), it is the time of the
# source's last commit, read when cpack runs, or the release date in a tree without history.
set(CPACK_PROJECT_CONFIG_FILE ${_pkg_out}/source_date_epoch.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
                  OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _failed)
  if(_failed OR NOT _epoch MATCHES "^[0-9]+$")
    set(_epoch @_pkg_release_epoch@)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
endif()
]])
include(CPack)
