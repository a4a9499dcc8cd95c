# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 64-bit ARM (Raspberry Pi OS 64-bit, Debian arm64) on a Debian amd64 machine:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
# tools/package-arm64 installs what this needs and builds the package with it.
#
# The compilers are Debian's crossbuild-essential-arm64. The libraries are the arm64 multiarch
# -dev packages under /usr/lib/aarch64-linux-gnu, beside the amd64 ones; Qt's code generators
# (moc, rcc, qdbusxml2cpp) must run here, so they come from the amd64 Qt (QT_HOST_PATH).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries only from the arm64 side; programs (help2man, gzip, the Qt tools) from here.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The arm64 Qt's package files; without this the amd64 ones in /usr/lib/x86_64-linux-gnu/cmake
# would be found first.
set(CMAKE_PREFIX_PATH /usr/lib/aarch64-linux-gnu/cmake)

# The amd64 host tools, which Debian keeps in the same prefix as the amd64 Qt.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config (libmosquitto) reads only the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "pkg-config, reading the arm64 .pc files")

# Programs the build itself runs (help2man asks each for --help) run through the user-mode
# emulator; the arm64 dynamic loader and libraries are found in the multiarch folders.
find_program(TARN_QEMU_AARCH64 qemu-aarch64-static)
if(TARN_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARN_QEMU_AARCH64})
endif()

# The Debian architecture the package is made for (cmake/Package.cmake).
set(TARN_DEBIAN_ARCHITECTURE arm64)
