# Whether the tests are built (start_build_tests), by START_TESTS: AUTO
# builds them when what they need is found and says so when it is not, so
# that a machine with a compiler and CMake alone still builds start; ON
# fails where something is missing; OFF looks for nothing.
#
# They need GoogleTest, GIO, found by pkg-config (the oracle that the
# freedesktop readers are compared with, tests/oracle, and nothing else's),
# and a C compiler (the probe and the trace host are C).

string(TOUPPER "${START_TESTS}" start_tests_mode)
if(start_tests_mode MATCHES "^(ON|YES|TRUE|Y|1)$")
  set(start_tests_mode ON)
elseif(start_tests_mode MATCHES "^(OFF|NO|FALSE|N|0)$")
  set(start_tests_mode OFF)
elseif(NOT start_tests_mode STREQUAL AUTO)
  message(FATAL_ERROR "START_TESTS is [${START_TESTS}], not AUTO, ON or OFF")
endif()

set(start_build_tests OFF)
if(start_tests_mode STREQUAL OFF)
  return()
endif()

set(start_tests_missing)
include(CheckLanguage)
check_language(C)
if(NOT CMAKE_C_COMPILER)
  list(APPEND start_tests_missing "a C compiler")
endif()
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  list(APPEND start_tests_missing "GoogleTest (Debian: libgtest-dev)")
endif()
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(GIO QUIET IMPORTED_TARGET gio-2.0 gio-unix-2.0)
endif()
if(NOT GIO_FOUND)
  list(APPEND start_tests_missing "GIO through pkg-config (Debian: libglib2.0-dev, pkg-config)")
endif()

if(NOT start_tests_missing)
  set(start_build_tests ON)
  return()
endif()
list(JOIN start_tests_missing ", " start_tests_missing)
if(start_tests_mode STREQUAL ON)
  message(FATAL_ERROR "START_TESTS is ON, but what the tests need is not found: "
                      "${start_tests_missing}. Install it (tools/deps installs all that "
                      "start's tests need), or configure with -DSTART_TESTS=AUTO or OFF")
endif()
message(STATUS "The tests are not built, as what they need is not found: "
               "${start_tests_missing} (START_TESTS=AUTO; ON makes this an error)")
