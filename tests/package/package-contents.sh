#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build tree and checks what is in it, without installing it.
# Usage: package-contents.sh CPACK BUILD_DIR OUT_DIR DEBIAN_VERSION "PROGRAM;PROGRAM..." [ARCH]
# ARCH is the Debian architecture of a cross build (tools/package-arm64); this machine's otherwise.
set -euo pipefail

cpack=$1 build=$2 out=$3 version=$4
IFS=';' read -r -a programs <<<"$5"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$out"
mkdir -p "$out"
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack could not build the package" >&2
    exit 1
}
arch=${6:-$(dpkg --print-architecture)}
deb="$out/tarn-relays_${version}_${arch}.deb"
[ -f "$deb" ] || {
    ls -l "$out" >&2
    echo "FAIL: no $deb" >&2
    exit 1
}
echo "package: $deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() { # NAME VALUE
    [ "$(field "$1")" = "$2" ] || fail "$1 is '$(field "$1")', not '$2'"
}
expect_field Package tarn-relays
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section hamradio
expect_field Recommends "libhamlib-utils, mosquitto-clients"
for key in Maintainer Homepage Description; do
    [ -n "$(field $key)" ] || fail "no $key"
done
# Depends: D-Bus, and the libraries the programs link, as dpkg-shlibdeps found them.
depends=$(field Depends)
for dep in dbus libc6 libqt6core6 libqt6dbus6 libqt6widgets6 libqt6serialport6 libmosquitto1; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

# Files: where Debian puts them, and nothing anywhere else.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' >"$out/files"
expected=(
    usr/share/dbus-1/services/org.rigbus.Rigbus.service
    usr/share/dbus-1/interfaces/org.rigbus.Rigbus.xml
    usr/share/dbus-1/interfaces/org.rigbus.__RbMan.xml
    usr/share/dbus-1/interfaces/org.tarn.Relays.Panel.xml
    usr/share/applications/tarn-relays.desktop
    usr/share/icons/hicolor/scalable/apps/tarn-relays.svg
    usr/share/icons/hicolor/48x48/apps/tarn-relays.png
    usr/share/metainfo/org.tarn.Relays.metainfo.xml
    usr/lib/systemd/user/rigbus-hamlib.service
    usr/lib/systemd/user/rigbus-rigctld.service
    usr/lib/systemd/user/rigbus-mqtt.service
    usr/lib/systemd/user/rigbus-udp.service
    usr/share/tarn-relays/Tarn_Relays.html
    usr/share/doc/tarn-relays/README.md
    usr/share/doc/tarn-relays/docs/user-guide.md
    usr/share/doc/tarn-relays/docs/station.svg
    usr/share/doc/tarn-relays/copyright
    usr/share/doc/tarn-relays/changelog.Debian.gz
    usr/share/doc/tarn-relays/examples/99-tarn-relays.rules
)
for program in "${programs[@]}"; do
    expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$out/files" || fail "the package lacks /$path"
done
# grep -q reads no more than it needs: fed through a pipe, under pipefail the writer's SIGPIPE
# would count as no match now and then. Here-strings only.
# Only the programs in /usr/bin (no test or benchmark), and nothing outside /usr/{bin,lib,share}.
while read -r path; do
    case $path in
    usr/bin/?*)
        grep -qxF "${path#usr/bin/}" <<<"$(printf '%s\n' "${programs[@]}")" || fail "unexpected program /$path"
        ;;
    usr/share/* | usr/lib/systemd/* | usr/ | usr/bin/ | usr/share/ | usr/lib/ | "") ;;
    *) fail "/$path is outside the places Debian keeps for this package" ;;
    esac
done <"$out/files"

# The installed files name the installed programs.
root="$out/root"
dpkg-deb -x "$deb" "$root"
expect_line() { # FILE LINE
    grep -qxF "$2" "$root/$1" || fail "/$1 has no line '$2'"
}
expect_line usr/share/dbus-1/services/org.rigbus.Rigbus.service "Exec=/usr/bin/Rigbus"
expect_line usr/share/applications/tarn-relays.desktop "Exec=/usr/bin/Tarn_Relays"
expect_line usr/share/applications/tarn-relays.desktop "Categories=Network;HamRadio;"
for unit in rigbus-hamlib rigbus-rigctld rigbus-mqtt rigbus-udp; do
    grep -q "^ExecStart=/usr/bin/$unit " "$root/usr/lib/systemd/user/$unit.service" ||
        fail "$unit.service does not start /usr/bin/$unit"
done
grep -qF "tarn-relays ($version)" <<<"$(zcat "$root/usr/share/doc/tarn-relays/changelog.Debian.gz" | sed -n 1p)" ||
    fail "changelog.Debian.gz does not begin with version $version"

# Each manual page names its program and carries the hand-written sections.
for program in "${programs[@]}"; do
    page="$root/usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || continue
    text=$(MANWIDTH=200 man -l "$page" 2>&1 | col -b)
    grep -q "^NAME" <<<"$text" || fail "man $program has no NAME"
    grep -Eq "^ +$program - " <<<"$text" || fail "man $program does not name $program"
    grep -q -- "--help" <<<"$text" || fail "man $program lists no options"
    for section in EXAMPLES "SEE ALSO"; do
        grep -q "^$section" <<<"$text" || fail "man $program has no $section"
    done
done
grep -q dialout <(MANWIDTH=200 man -l "$root/usr/share/man/man1/Tarn_Relays.1.gz" 2>&1) ||
    fail "man Tarn_Relays does not tell about the dialout group"

# The validators of freedesktop.org and AppStream.
desktop-file-validate "$root/usr/share/applications/tarn-relays.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarn.Relays.metainfo.xml" || fail "appstreamcli validate"

# lintian: no error and no warning but the ones explained beside the package settings
# (cmake/Package.cmake), which are listed there for this check too.
tolerated=$(sed -n 's/^# lintian tolerated: *//p' "$(dirname "$0")/../../cmake/Package.cmake" | paste -sd, -)
lintian_args=(--fail-on error,warning --display-level '>=warning')
[ -z "$tolerated" ] || lintian_args+=(--suppress-tags "$tolerated")
echo "lintian ${lintian_args[*]} $(basename "$deb")"
lintian "${lintian_args[@]}" "$deb" || fail "lintian"

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package contents: all checks passed"
