# The Debian package kelvox-updater_<version>_<arch>.deb, made by CPack from
# the install rules (scripts/package.sh runs it). Its library dependencies are
# read from the installed binaries by dpkg-shlibdeps.

set(KELVOX_PACKAGE_MAINTAINER "Kelvox Updater Team <updater@kelvox.com>" CACHE STRING
  "Maintainer field and changelog signature of the Debian package")

configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
kelvox_gzip(${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(kelvox_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvox-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kelvox)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# dpkg unpacks whatever modes the build's umask left; make them the usual ones.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The journal's library is loaded when an entry is sent, so dpkg-shlibdeps
# cannot see it in the binaries; the rest (libsqlite3-0 too) it reads there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVOX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.kelvox.com/)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "replace the firmware of a Kelvox unit over USB
The Kelvox Updater writes a firmware file into a Kelvox unit that runs its
bootloader: it finds the unit, erases its flash, writes the file, has the unit
compute a CRC over what it received and compares it with the file's, then
gives one clear verdict.
.
The package holds the updater window, kelvox-updater-demo (the window on a
virtual unit, to try it without a unit), kelvox-flash (the same update from a
terminal, for production benches and scripts), kelvox-virtual-unit (a virtual
unit as a HID device of the kernel) and kelvox-hexgen (sample firmware files),
and the udev rule that lets the user at the seat, and the plugdev group, open
the unit without root.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst
  ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
