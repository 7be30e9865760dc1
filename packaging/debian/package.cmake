# The Debian package, made from the build tree with "cpack -G DEB": what
# "cmake --install" installs, with the prefix /usr (configuration in /etc),
# programs stripped and the run-time dependencies computed by
# dpkg-shlibdeps, plus the files Debian asks of every package: the
# copyright, the changelog and the list of configuration files.
#
# One package holds everything, libraries, headers and CMake and pkg-config
# files included: the libraries are static, so nothing on the device links
# against them at run time, and a firmware build installs the same package
# into its staging root that the device image gets. An image that wants
# neither drops include/ and lib/*.a when it is assembled.

set(EVENTLOG_PACKAGE_CONTACT "eventlog maintainers <eventlog@example.com>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"")
set(EVENTLOG_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")

set(debian_work ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian)
set(EVENTLOG_PACKAGE_VERSION ${PROJECT_VERSION}-${EVENTLOG_PACKAGE_RELEASE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${debian_work}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${debian_work}/changelog.Debian.gz
  COMMAND ${EVENTLOG_GZIP} -9 -n -f -k changelog.Debian
  DEPENDS ${debian_work}/changelog.Debian
  WORKING_DIRECTORY ${debian_work}
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${debian_work}/changelog.Debian.gz)
# Only in the package: other installs are not Debian's.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${debian_work}/changelog.Debian.gz
        DESTINATION share/doc/eventlog COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME eventlog COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME eventlog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${EVENTLOG_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "event log keeper of an embedded Linux device")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The service backuplog keeps the device's event log under /www/log: a boot
entry at every start, a day log per past day and the retention of day logs.
It comes with the ini and eventlog commands, the log's web page, the
start-up files for systemd and SysV or BusyBox init, and the static
libraries, headers, CMake package and pkg-config file of its INI file store
and command launcher, for firmware builds.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${EVENTLOG_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The install rules put the configuration in /etc, outside the prefix, and
# write the prefix into the start-up files: CPack installs with the real
# prefix into a staging DESTDIR, not into a staging prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build packages for its target: the Debian architecture of the
# compiler's GNU triplet, and dpkg-shlibdeps finds the target's C library in
# the compiler's own tree (its shlibs file names the dependency; CMake 3.20
# or later).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t ${triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE EVENTLOG_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6
    OUTPUT_VARIABLE target_libc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(target_libc_dir ${target_libc} DIRECTORY)
  get_filename_component(target_libc_dir ${target_libc_dir} REALPATH)
  if(EVENTLOG_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EVENTLOG_DEB_ARCH})
  else()
    message(STATUS "No Debian architecture for ${triplet}: cpack -G DEB would name the host's")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${target_libc_dir})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm
    ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Everything "cmake --install" installs, and then the Debian files.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
