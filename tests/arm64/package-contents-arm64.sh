#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The checks of the amd64 package (tests/package/package-contents.sh) on the arm64 one, made anew
# from the arm64 build folder; skipped (77) where tools/package-arm64 has not made that folder.
# Usage: package-contents-arm64.sh CPACK ARM64_BUILD_DIR OUT_DIR DEBIAN_VERSION "PROGRAM;..."
set -euo pipefail
build=$2
if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "SKIP: no arm64 build in $build (tools/package-arm64 makes it)"
    exit 77
fi
grep -q '^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "arm64")$' "$build/CPackConfig.cmake" || {
    echo "FAIL: $build is not configured for arm64 (cmake/toolchain-aarch64-linux-gnu.cmake)" >&2
    exit 1
}
exec "$(dirname "$0")/../package/package-contents.sh" "$@" arm64
