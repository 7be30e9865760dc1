# Part of "cmake --install": fills in and installs the files that name
# absolute paths. CMAKE_INSTALL_PREFIX is here the prefix installed to;
# file(INSTALL) puts DESTDIR in front of every destination.
#
# Set by the install rule: EVENTLOG_PACKAGING_SOURCE (packaging/ of the
# sources), EVENTLOG_PACKAGING_WORK (a scratch folder of the build tree),
# PROJECT_VERSION.

set(BACKUPLOG_PATH "${CMAKE_INSTALL_PREFIX}/sbin/backuplog")
# Configuration of a /usr installation lives in /etc, as with GNU defaults.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()

# One scratch folder per destination: two installs into different staging
# roots or prefixes may run at the same time (the tests do).
string(MD5 prefix_tag "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(work "${EVENTLOG_PACKAGING_WORK}/${prefix_tag}")
set(src "${EVENTLOG_PACKAGING_SOURCE}")

configure_file("${src}/pkgconfig/eventlog-ini.pc.in" "${work}/eventlog-ini.pc" @ONLY)
configure_file("${src}/pkgconfig/eventlog.pc.in" "${work}/eventlog.pc" @ONLY)
configure_file("${src}/systemd/backuplog.service.in" "${work}/backuplog.service" @ONLY)
configure_file("${src}/sysv/backuplog.in" "${work}/backuplog" @ONLY)
configure_file("${src}/sysv/inittab.busybox" "${work}/inittab.busybox" @ONLY)

file(INSTALL "${work}/eventlog-ini.pc" "${work}/eventlog.pc"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pkgconfig")
file(INSTALL "${work}/backuplog.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${work}/backuplog" DESTINATION "${sysconfdir}/init.d"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(INSTALL "${work}/inittab.busybox" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/eventlog")
