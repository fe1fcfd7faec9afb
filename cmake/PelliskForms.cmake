# SPDX-License-Identifier: MIT
# Form descriptions: compiled from their text form by formc at build time, and built into a
# program as raw-data resources named after their form class (TFORM1, ...).

if(CMAKE_CROSSCOMPILING)
  set(PELLISK_HOST_FORMC "" CACHE FILEPATH "formc built for the build machine")
  set(_pellisk_formc "${PELLISK_HOST_FORMC}")
else()
  set(_pellisk_formc "$<TARGET_FILE:formc>")
endif()

# pellisk_compile_form(<out_var> <resource name> <text form>)
# Compiles a text form to ${CMAKE_CURRENT_BINARY_DIR}/<resource name>.bin; the path goes to out_var.
function(pellisk_compile_form out_var name source)
  get_filename_component(source "${source}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.bin")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${_pellisk_formc}" compile "${source}" "${output}"
    DEPENDS "${source}" $<$<NOT:$<BOOL:${CMAKE_CROSSCOMPILING}>>:formc>
    COMMENT "Compiling form ${name}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# pellisk_embed_resources(<target> <NAME> <file> [<NAME> <file> ...])
# Where there is no resource section, generates the program's table of raw-data resources.
function(pellisk_embed_resources target)
  set(args ${ARGN})
  set(pairs)
  set(files)
  while(args)
    list(POP_FRONT args name file)
    list(APPEND pairs "${name}=${file}")
    list(APPEND files "${file}")
  endwhile()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${_pellisk_formc}" embed "${output}" ${pairs}
    DEPENDS ${files} $<$<NOT:$<BOOL:${CMAKE_CROSSCOMPILING}>>:formc>
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  # The compiled forms come from custom commands in other directories.
  if(TARGET pellisk_form_streams)
    add_dependencies(${target} pellisk_form_streams)
  endif()
endfunction()
