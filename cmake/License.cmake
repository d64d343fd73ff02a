# The licence, written down once in LICENSE: its copyright line (which
# start --version prints) and its text (which the Debian copyright file
# carries). Sets START_COPYRIGHT_LINE ("Copyright (c) YEAR HOLDER"),
# START_COPYRIGHT (what follows "Copyright (c) ") and START_LICENSE_TEXT (the
# text after it, each line indented and each empty line a lone dot, as
# Debian's machine-readable copyright format has it).

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE start_license_lines)
set(START_COPYRIGHT_LINE)
set(START_COPYRIGHT)
set(START_LICENSE_TEXT)
foreach(line IN LISTS start_license_lines)
  if(NOT START_COPYRIGHT AND line MATCHES "^Copyright \\(c\\) (.+)$")
    set(START_COPYRIGHT_LINE ${line})
    set(START_COPYRIGHT ${CMAKE_MATCH_1})
  elseif(START_COPYRIGHT)
    if(line STREQUAL "")
      string(APPEND START_LICENSE_TEXT " .\n")
    else()
      string(APPEND START_LICENSE_TEXT " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" START_LICENSE_TEXT "${START_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" START_LICENSE_TEXT "${START_LICENSE_TEXT}")
if(NOT START_COPYRIGHT OR NOT START_LICENSE_TEXT)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\" followed by the licence's text")
endif()

# The copyright line as a C string literal's contents.
string(REPLACE "\\" "\\\\" START_COPYRIGHT_LITERAL "${START_COPYRIGHT_LINE}")
string(REPLACE "\"" "\\\"" START_COPYRIGHT_LITERAL "${START_COPYRIGHT_LITERAL}")
