# What start installs beside its executable and shell module (the manual page
# and the bash completion), and the Debian package that carries them all.
# Every destination is relative to the prefix: start finds its module
# relative to itself, so the tree may be installed anywhere and moved.

# The manual page, compressed as Debian installs manual pages; -n keeps the
# name and time out of the archive, so that builds are reproducible.
find_program(START_GZIP gzip)
set(start_manual ${CMAKE_SOURCE_DIR}/man/start.1)
if(START_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/start.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${START_GZIP} -9 -n -c ${start_manual} > ${CMAKE_BINARY_DIR}/man/start.1.gz
    DEPENDS ${start_manual}
    VERBATIM)
  add_custom_target(start_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/man/start.1.gz)
  set(start_manual ${CMAKE_BINARY_DIR}/man/start.1.gz)
endif()
install(FILES ${start_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion's own directory, taken relative to its data directory so
# that it moves with the prefix; without bash-completion, its usual place.
function(start_bash_completion_dir out)
  set(dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  pkg_get_variable(completions bash-completion completionsdir)
  pkg_get_variable(datadir bash-completion datadir)
  if(completions AND datadir)
    string(FIND "${completions}" "${datadir}/" at)
    if(at EQUAL 0)
      string(LENGTH "${datadir}/" skip)
      string(SUBSTRING "${completions}" ${skip} -1 rest)
      set(dir ${CMAKE_INSTALL_DATADIR}/${rest})
    endif()
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

start_bash_completion_dir(start_completion_default)
set(START_BASH_COMPLETION_DIR ${start_completion_default} CACHE STRING
    "Where the bash completion of start is installed, relative to the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/completion/start DESTINATION ${START_BASH_COMPLETION_DIR})

# The Debian package: cpack -G DEB in the build tree gives start_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME start)
set(CPACK_PACKAGE_CONTACT "start maintainers <start@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "start a program, or open a document, URL or folder in its program")
set(CPACK_PACKAGE_DESCRIPTION
    "start starts a program, or opens a document, a URL or a folder in the program
associated with it, the way the Windows console command does, and can wait for
what it started and end with its exit code. Programs are found along PATH and
PATHEXT; documents open through the freedesktop associations.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The MIME database is read at run time, so no library names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS shared-mime-info)
find_program(START_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(START_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libglib2.0-0, shared-mime-info")
endif()
include(CPack)
