# Run by cpack once the package's files are staged and before the .deb is
# made (CPACK_PRE_BUILD_SCRIPTS of cmake/Packaging.cmake). Does what
# debhelper would: strips every ELF file as dh_strip does, takes the
# dependencies of those files from dpkg-shlibdeps, and fixes the time that
# the archives record.

set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY})

# Every ELF file of the package.
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false ${stage}/*)
set(elf_files)
foreach(file IN LISTS staged_files)
  if(NOT IS_SYMLINK ${file})
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files ${file})
    endif()
  endif()
endforeach()
list(SORT elf_files)

# Stripped of symbols and of the compilers' .comment notes, which name the
# compiler and nothing the program needs.
foreach(file IN LISTS elf_files)
  execute_process(
    COMMAND ${CPACK_START_STRIP} --strip-unneeded --remove-section=.comment
            --remove-section=.note ${file}
    RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${file}: ${error}")
  endif()
endforeach()

# The libraries that those files load, as package names. dpkg-shlibdeps
# wants a debian/control in its working directory; an empty one serves.
find_program(shlibdeps dpkg-shlibdeps)
if(NOT shlibdeps)
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to make the Debian package")
endif()
set(scratch ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${scratch})
file(WRITE ${scratch}/debian/control "")
set(depends ${CPACK_START_RUNTIME_DEPENDS})
if(elf_files)
  execute_process(COMMAND ${shlibdeps} -O --ignore-missing-info ${elf_files}
    WORKING_DIRECTORY ${scratch}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=(.+)")
    message(FATAL_ERROR "dpkg-shlibdeps: ${error}")
  endif()
  set(depends "${CMAKE_MATCH_1}, ${depends}")
endif()
file(REMOVE_RECURSE ${scratch})
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${depends})

# The time of every file and archive member: SOURCE_DATE_EPOCH when it is
# set, else the date of the commit that is built, else that of the latest
# changelog entry (a source tree without its history). So two builds of the
# same sources give the same package, byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch)
  find_program(git git)
  if(git AND EXISTS ${CPACK_START_SOURCE_DIR}/.git)
    execute_process(COMMAND ${git} -C ${CPACK_START_SOURCE_DIR} log -1 --format=%ct
      RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      set(epoch)
    endif()
  endif()
  if(NOT epoch)
    execute_process(
      COMMAND dpkg-parsechangelog -l ${CPACK_START_SOURCE_DIR}/cmake/debian/changelog -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the package: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
