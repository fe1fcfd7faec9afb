# SPDX-License-Identifier: MIT
# Every Python desktop test, registered in one place: the names come from the test classes
# themselves (python3 -m desktops cmake reads them at configure time), so each is typed once.
# Each runs through `python3 -m desktops run DESKTOP TEST`, which fails in one line when the
# desktop is not installed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
get_property(desktop_file GLOBAL PROPERTY PELLISK_DESKTOP_FILE)

set(here ${CMAKE_CURRENT_LIST_DIR})
set(tests ${PROJECT_SOURCE_DIR}/tests)
set(pellisk_desktop_environment
  PYTHONPATH=${tests}
  PELLISK=$<TARGET_FILE:Pellisk>
  PELLISK_DESKTOP_FILE=${desktop_file}
  PELLISK_BROKEN_STARTUP=$<TARGET_FILE:pellisk_broken_startup>
  PELLISK_BRACKET_PROBE=$<TARGET_FILE:pellisk_bracket_probe>
  PELLISK_ERROR_STREAM_PROBE=$<TARGET_FILE:pellisk_error_stream_probe>
  PELLISK_GRAB_PROBE=$<TARGET_FILE:pellisk_grab_probe>
  PELLISK_KEY_PROBE=$<TARGET_FILE:pellisk_key_probe>
  PELLISK_RESHOW_PROBE=$<TARGET_FILE:pellisk_reshow_probe>
  PELLISK_FAULT_PROBE=$<TARGET_FILE:pellisk_fault_probe>
  PELLISK_X_CLIENT=$<TARGET_FILE:pellisk_x_client>
  PELLISK_STALL=$<TARGET_FILE:pellisk_stall>
  PELLISK_WAYLAND_PROBE=$<TARGET_FILE:pellisk_wayland_probe>
  PELLISK_VIRTUAL_POINTER=$<TARGET_FILE:pellisk_virtual_pointer>
  PELLISK_LAUNCHER=$<TARGET_FILE:pellisk_launcher>
  LSAN_OPTIONS=suppressions=${here}/lsan.supp:print_suppressions=0)

set(pellisk_sanitized OFF)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(pellisk_sanitized ON)
endif()

# One test: NAME runs the unittest TEST of FOLDER's modules on DESKTOP ("-": the test starts its
# own). SANITIZED OFF: the test measures what a sanitizer's runtime would change (its stack, its
# descriptors, memcheck's allocator), and is left out of a sanitizer build.
function(pellisk_desktop_test name desktop folder test timeout labels sanitized)
  if(pellisk_sanitized AND NOT sanitized)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} -m desktops run ${desktop} ${test} WORKING_DIRECTORY ${folder})
  # A case a desktop's quirk skips is reported skipped, with the quirk's reason in its output.
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} SKIP_REGULAR_EXPRESSION "OK \\(skipped="
                       ENVIRONMENT "${pellisk_desktop_environment}")
endfunction()

set(registration ${CMAKE_CURRENT_BINARY_DIR}/desktop_tests.cmake)
execute_process(COMMAND ${Python3_EXECUTABLE} -m desktops cmake ${registration} scenarios e2e wayland gnome robustness
                WORKING_DIRECTORY ${tests} RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "python3 -m desktops cmake could not read the desktop tests:\n${error}")
endif()
include(${registration})
file(GLOB harness ${here}/*.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pellisk_desktop_test_sources} ${harness})
