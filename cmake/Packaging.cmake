# What start installs beside its executable (the manual page, the shell
# completions, the copyright and changelog), and the Debian package that
# carries them all. Every destination is relative to the prefix, so the tree
# may be installed anywhere and moved.

# The Debian package's own texts, in cmake/debian/.
set(start_debian ${CMAKE_SOURCE_DIR}/cmake/debian)

# Adds a build step that compresses source into output as Debian ships
# manual pages and changelogs; -n keeps the name and time out of the archive,
# so that builds are reproducible. Without gzip, output is source itself.
find_program(START_GZIP gzip
             DOC "gzip, which compresses the manual page and the changelog (optional)")
set(start_compressed_files)
function(start_compressed source name out)
  if(NOT START_GZIP)
    set(${out} ${source} PARENT_SCOPE)
    return()
  endif()
  set(output ${CMAKE_BINARY_DIR}/compressed/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND ${START_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(start_compressed_files ${start_compressed_files} ${output} PARENT_SCOPE)
  set(${out} ${output} PARENT_SCOPE)
endfunction()

start_compressed(${CMAKE_SOURCE_DIR}/man/start.1 start.1.gz start_manual)
install(FILES ${start_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file in the machine-readable format of Debian, made from
# LICENSE (cmake/License.cmake reads it) so that the licence is written down
# once.
configure_file(${start_debian}/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

start_compressed(${start_debian}/changelog changelog.gz start_changelog)
install(FILES ${start_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(start_compressed_files)
  add_custom_target(start_compressed_files ALL DEPENDS ${start_compressed_files})
endif()

# A shell's own directory of completions, as its pkg-config file names it,
# taken relative to that file's data directory so that it moves with the
# prefix; without the file, or without pkg-config, the fallback: the
# shell's standard vendor directory.
find_package(PkgConfig QUIET)
function(start_completion_dir out package fallback)
  set(dir ${fallback})
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(completions ${package} completionsdir)
    pkg_get_variable(datadir ${package} datadir)
  endif()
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

start_completion_dir(start_bash_default bash-completion
                     ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(START_BASH_COMPLETION_DIR ${start_bash_default} CACHE STRING
    "Where the bash completion of start is installed, relative to the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/completion/start DESTINATION ${START_BASH_COMPLETION_DIR})

# fish reads vendor completions from fish/vendor_completions.d of every data
# directory; zsh has no pkg-config file, and Debian's zsh puts this one on
# every user's $fpath (a zsh of another prefix reads site-functions).
start_completion_dir(start_fish_default fish
                     ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
set(START_FISH_COMPLETION_DIR ${start_fish_default} CACHE STRING
    "Where the fish completion of start is installed, relative to the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/completion/start.fish DESTINATION ${START_FISH_COMPLETION_DIR})
set(START_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions CACHE STRING
    "Where the zsh completion of start is installed, relative to the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/completion/_start DESTINATION ${START_ZSH_COMPLETION_DIR})

# The Debian package: cpack -G DEB in the build tree gives
# start_<version>_<arch>.deb; tools/package builds it as a distribution does.
set(START_PACKAGE_MAINTAINER "The start developers <start@example.org>" CACHE STRING
    "The package's Maintainer: a name and a mail address, as \"Name <user@host.domain>\"")
if(NOT START_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ .]+(\\.[^<>@ .]+)+>$")
  message(FATAL_ERROR "START_PACKAGE_MAINTAINER is [${START_PACKAGE_MAINTAINER}], "
                      "not a name and an address as \"Name <user@host.domain>\"")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME start)
set(CPACK_PACKAGE_CONTACT ${START_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line launcher for programs, documents, URLs and folders")
set(CPACK_PACKAGE_DESCRIPTION
    "start runs a program, or opens a document, a URL or a folder in the program
associated with it, the way the Windows console command of that name does,
and can wait for what it started and end with its exit code.

Programs are found in the current directory and along PATH, with the
extensions of PATHEXT; documents, URLs and folders open through the
freedesktop associations (shared-mime-info and desktop entries). What it is
given never passes through a shell.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Directories as dpkg makes them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The staged tree is stripped and its dependencies found by a script of
# ours (cmake/DebianStage.cmake), as Debian's own tools do it, not by
# CPack, which would add ldconfig calls for any shared object it saw.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianStage.cmake)
set(CPACK_START_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_START_STRIP ${CMAKE_STRIP})
# Read at run time, so that no library names it.
set(CPACK_START_RUNTIME_DEPENDS shared-mime-info)
include(CPack)
