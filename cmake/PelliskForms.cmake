# SPDX-License-Identifier: MIT
# Form descriptions: compiled from their text form by formc at build time, and built into a
# program as raw-data resources named after their form class (TFORM1, ...).

# formc runs on the build machine. A cross build takes one given to it, or builds its own with the
# host's compiler as a step of the build (not of the configure, which a toolchain file may not do).
if(CMAKE_CROSSCOMPILING)
  set(PELLISK_HOST_FORMC "" CACHE FILEPATH "formc built for the build machine; empty: built here, in host-tools/")
  if(PELLISK_HOST_FORMC)
    set(_pellisk_formc "${PELLISK_HOST_FORMC}")
    set(_pellisk_formc_depends "${PELLISK_HOST_FORMC}")
  else()
    include(ExternalProject)
    set(_pellisk_host_build "${CMAKE_BINARY_DIR}/host-tools")
    set(_pellisk_formc "${_pellisk_host_build}/bin/formc")
    # The host's compilers, whatever the environment says about the target's.
    ExternalProject_Add(host_formc
      SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/formc"
      BINARY_DIR "${_pellisk_host_build}"
      CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env --unset=CC --unset=CXX --unset=CXXFLAGS --unset=LDFLAGS
                        ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G ${CMAKE_GENERATOR}
                        -DCMAKE_BUILD_TYPE=Release -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=<BINARY_DIR>/bin
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target formc
      # Its own build decides what is out of date; the forms are compiled again only if formc changed.
      BUILD_ALWAYS TRUE
      BUILD_BYPRODUCTS "${_pellisk_formc}"
      INSTALL_COMMAND "")
    set(_pellisk_formc_depends host_formc "${_pellisk_formc}")
  endif()
else()
  set(_pellisk_formc "$<TARGET_FILE:formc>")
  set(_pellisk_formc_depends formc)
endif()

# pellisk_compile_form(<out_var> <resource name> <text form>)
# Compiles a text form to ${CMAKE_CURRENT_BINARY_DIR}/<resource name>.bin; the path goes to out_var.
function(pellisk_compile_form out_var name source)
  get_filename_component(source "${source}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.bin")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${_pellisk_formc}" compile "${source}" "${output}"
    DEPENDS "${source}" ${_pellisk_formc_depends}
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
    DEPENDS ${files} ${_pellisk_formc_depends}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  # The compiled forms come from custom commands in other directories.
  if(TARGET pellisk_form_streams)
    add_dependencies(${target} pellisk_form_streams)
  endif()
endfunction()
