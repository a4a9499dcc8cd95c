# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package tarn-relays: `cmake --build build --target package` writes
# tarn-relays_<version>-<revision>_<arch>.deb into the build folder.
#
# It is made from the normal build tree, so nothing is compiled twice. What goes in is the install
# component tarn-relays, the default of every install rule of the programs; the tests and the
# benchmarks set another default in their folders, so that whatever they might ever install stays
# out of the package. The stripped copy of each program goes in; the build tree keeps its own.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn-relays)
set(CPACK_PACKAGE_VENDOR "${TARN_VENDOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL tarn-relays)

set(CPACK_DEBIAN_PACKAGE_NAME tarn-relays)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARN_VENDOR} <tarn@example.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "antenna relay panel and shared rig state for radio amateurs")
# The synopsis above is the first line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarn_Relays drives a 16-relay serial module from the desktop: twelve relays
switch station accessories by hand, four carry a band code that selects an
antenna or band filter for 160 to 10 m, chosen by hand or following the band
the transceiver is on. No band change goes out while the transmitter is keyed.
.
Rigbus keeps one shared record of the transceiver's state (frequency, mode,
band, PTT and more) on the D-Bus session bus, for rig-control programs,
loggers and the panel alike. rigbus reads and writes it from the shell,
rigbus-hamlib keeps it in step with a rig through hamlib's rigctld,
rigbus-rigctld serves it to hamlib programs over the rigctld protocol,
rigbus-mqtt carries it and the relay panel to a remote desk over MQTT, and
rigbus-udp trades it with contest loggers as their RadioInfo UDP broadcasts.")
# The libraries come from the programs themselves (dpkg-shlibdeps); the session bus that starts
# Rigbus is D-Bus's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus")
# rigctld for rigbus-hamlib; mosquitto_pub and mosquitto_sub to talk to rigbus-mqtt's topics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libhamlib-utils, mosquitto-clients")
# Folders 0755 and files 0644 or 0755 whatever the umask of the build, as Debian wants them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A cross build (cmake/toolchain-aarch64-linux-gnu.cmake) makes the package of the architecture
# it builds for, not of this machine. dpkg-shlibdeps then has to read that architecture's
# libraries (the multiarch folders) with its objdump: it takes both from DEB_HOST_ARCH, which
# cpack sets for itself from the file below, whoever calls it.
if(CMAKE_CROSSCOMPILING AND TARN_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARN_DEBIAN_ARCHITECTURE})
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackCrossEnvironment.cmake)
    file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
        "set(ENV{DEB_HOST_ARCH} ${TARN_DEBIAN_ARCHITECTURE})\n")
endif()

# What lintian still says, and why it stays (the package test reads the tags from these lines):
# The package is made here, not by Debian, so its changelog closes no bug of Debian's (an ITP
# would be the bug of a first upload).
# lintian tolerated: initial-upload-closes-no-bugs

include(CPack)
