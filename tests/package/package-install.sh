#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the package built by package-contents.sh into this system with apt-get, over an older
# version, runs the programs from /usr/bin (the panel activates the installed Rigbus on a private
# bus), removes the package while they run and checks that nothing of it is left.
#
# It changes the real system, so it runs only as root and only when TARN_TEST_INSTALLS_PACKAGE=1;
# it refuses to touch a tarn-relays that it did not install itself. dpkg's state is global: a lock
# keeps two runs apart, and the package goes again however the test ends.
# Usage: package-install.sh PACKAGE_DIR DEBIAN_VERSION "PROGRAM;PROGRAM..."
set -euo pipefail

out=$1 version=$2
IFS=';' read -r -a programs <<<"$3"

skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing the package needs root (CI runs this as root on a throw-away machine)"
[ "${TARN_TEST_INSTALLS_PACKAGE:-}" = 1 ] ||
    skip "this installs tarn-relays into this system and removes it again; set TARN_TEST_INSTALLS_PACKAGE=1 to allow it"

mkdir -p /run/lock
exec 9>/run/lock/tarn-relays-package-test.lock
flock 9
# The mark of an installation made by this test: a run killed half-way leaves it behind, and the
# next run may remove that installation. Any other tarn-relays belongs to someone.
marker=/var/lib/tarn-relays-package-test
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' tarn-relays 2>/dev/null)" = installed ]; }
if installed && [ ! -e $marker ]; then
    skip "tarn-relays is installed on this system, not by this test; it stays as it is"
fi

apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
}
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -e $marker ]; then
        dpkg --purge tarn-relays >/dev/null 2>&1 || true
        rm -f $marker
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Waits for a condition, polling; gives up after a minute with the reason.
wait_for() { # WHAT COMMAND...
    local what=$1 tries=600
    shift
    until "$@"; do
        tries=$((tries - 1))
        if ((tries == 0)); then
            echo "FAIL: gave up waiting for $what" >&2
            exit 1
        fi
        sleep 0.1
    done
}
[ -e $marker ] && dpkg --purge tarn-relays

arch=$(dpkg --print-architecture)
deb="$out/tarn-relays_${version}_${arch}.deb"
[ -f "$deb" ] || {
    echo "FAIL: no $deb (tst_package_contents builds it)" >&2
    exit 1
}
# What the system holds beside the package, to compare with after the removal. Caches that
# triggers of other packages rebuild are theirs.
snapshot() {
    find /usr /etc /opt -xdev 2>/dev/null | grep -Ev '/(icon-theme|mimeinfo)\.cache$' | sort
}
snapshot >"$work/before"

# An older version first, with a user's settings file beside it.
dpkg-deb -R "$deb" "$work/old"
sed -i 's/^Version: .*/Version: 0.9.0-1/' "$work/old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/old" "$work/tarn-relays_0.9.0-1_$arch.deb" >/dev/null
touch $marker
apt_get install --no-install-recommends "$work/tarn-relays_0.9.0-1_$arch.deb" >"$work/apt-old.log" 2>&1 || {
    cat "$work/apt-old.log" >&2
    echo "FAIL: apt-get could not install the older version" >&2
    exit 1
}
config="$work/config"
mkdir -p "$config/Tarn-Relays"
settings="$config/Tarn-Relays/Tarn-Relays.ini"
printf '[Ports]\nCOM1=%s\n\n[StartUp]\nCommand1=Beam\n' "$work/module" >"$settings"
cp "$settings" "$work/settings-before"

echo "apt-get install ./$(basename "$deb")"
(cd "$out" && apt_get install --no-install-recommends "./$(basename "$deb")") 2>&1 | tee "$work/apt.log"
[ "$(dpkg-query -W -f='${Version}' tarn-relays)" = "$version" ] || fail "version $version is not installed"
cmp -s "$settings" "$work/settings-before" || fail "the upgrade changed the user's settings file"
grep -q '^Unpacking tarn-relays .*over (0\.9\.0-1)' "$work/apt.log" || fail "apt-get did not upgrade 0.9.0-1"

# From /usr/bin.
grep -q '^Rigbus ' <<<"$(/usr/bin/Rigbus --version)" || fail "Rigbus --version"
for program in "${programs[@]}"; do
    [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is missing"
    QT_QPA_PLATFORM=offscreen "/usr/bin/$program" --help >/dev/null || fail "$program --help"
done
if [ -d /usr/share/man/man1 ] && command -v man >/dev/null; then
    [ "$(man -w rigbus-rigctld)" = /usr/share/man/man1/rigbus-rigctld.1.gz ] || fail "man rigbus-rigctld"
fi

# A private session bus that knows Rigbus only through the installed activation file; the panel,
# started from /usr/bin on a simulated module, activates it.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <servicedir>/usr/share/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
CONF
# Set before the bus starts: what it activates inherits its environment.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
export XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work"
export QT_QPA_PLATFORM=offscreen
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus.address" &
pids+=($!)
wait_for "the private bus" test -s "$work/bus.address"

/usr/bin/relay-module-sim --link "$work/module" >"$work/module.out" 2>"$work/module.err" &
pids+=($!)
wait_for "the simulated module" test -L "$work/module"
/usr/bin/Tarn_Relays >"$work/panel.log" 2>&1 &
panel=$!
pids+=($panel)
timeout 60 gdbus wait --session --timeout 60 org.rigbus.Rigbus || fail "the panel did not activate Rigbus"
timeout 60 gdbus wait --session --timeout 60 org.tarn.Relays || fail "the panel is not on the bus"
rigbus_pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.rigbus.Rigbus | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
pids+=("$rigbus_pid")
[ "$(readlink "/proc/$rigbus_pid/exe")" = /usr/bin/Rigbus ] ||
    fail "the bus started $(readlink "/proc/$rigbus_pid/exe"), not /usr/bin/Rigbus"
/usr/bin/rigbus set Band 5 || fail "rigbus set Band 5"
wait_for "the 20 m code on the module" grep -q 'relays 1-16: 0000 0000 0000 1010' "$work/module.out"

# Removal while the panel and Rigbus run leaves the user's files alone.
echo "apt-get remove tarn-relays"
apt_get remove tarn-relays 2>&1 | tee "$work/apt-remove.log"
kill -TERM "$panel"
wait "$panel" || fail "the panel ended with status $? after SIGTERM"
[ -f "$settings" ] && grep -q '^Command1=Beam$' "$settings" || fail "the user's settings did not survive the removal"
grep -q "^COM1=$work/module\$" "$settings" || fail "the port mapping did not survive the removal"

apt_get purge tarn-relays >/dev/null 2>&1 || true
rm -f $marker
if dpkg -L tarn-relays >/dev/null 2>&1; then
    fail "dpkg still lists files of tarn-relays"
fi
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after" >"$work/left"; then
    cat "$work/left" >&2
    fail "the package left files behind, or took others"
fi

if ((failures)); then
    echo "--- panel" >&2
    cat "$work/panel.log" >&2
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package install, upgrade, use and removal: all checks passed"
