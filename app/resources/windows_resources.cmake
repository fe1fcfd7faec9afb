# SPDX-License-Identifier: MIT
# pellisk_windows_resources(<target> TFORM1 <file> TFORM2 <file>)
# Builds the identity resources (version block, manifest, icon) and the two form descriptions
# into a Windows executable.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/identity.cmake)
set(_pellisk_resources_dir "${CMAKE_CURRENT_LIST_DIR}")

function(pellisk_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TFORM1;TFORM2" "")
  set(PELLISK_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
  set(PELLISK_MANIFEST "${_pellisk_resources_dir}/Pellisk.manifest")
  set(PELLISK_RC_TFORM1 "${arg_TFORM1}")
  set(PELLISK_RC_TFORM2 "${arg_TFORM2}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  configure_file("${_pellisk_resources_dir}/identity.rc.in" "${out}/identity.rc" @ONLY)
  configure_file("${_pellisk_resources_dir}/forms.rc.in" "${out}/forms.rc" @ONLY)
  target_sources(${target} PRIVATE "${out}/identity.rc" "${out}/forms.rc")
  # windres reads these files itself; the build must know to redo the resources when they change.
  set_source_files_properties("${out}/identity.rc" TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${PELLISK_MANIFEST};${PELLISK_ICON_ICO}")
  set_source_files_properties("${out}/forms.rc" TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${arg_TFORM1};${arg_TFORM2}")
  add_dependencies(${target} pellisk_icon)
  if(TARGET pellisk_form_streams)
    add_dependencies(${target} pellisk_form_streams)
  endif()
endfunction()
