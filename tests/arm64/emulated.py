#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The cross-built arm64 programs (tools/package-arm64), run here under qemu-aarch64-static.

This machine has no binfmt_misc, so every arm64 program is started through the emulator by
name. Its dynamic loader and libraries are the arm64 multiarch ones (libc6:arm64, the Qt and
mosquitto libraries under /usr/lib/aarch64-linux-gnu): the loader is /lib/ld-linux-aarch64.so.1,
the very path the programs name, so the emulator's library prefix is the root itself.

Usage: emulated.py ARM64_BUILD_DIR AMD64_BUILD_DIR PROGRAM=AMD64_PATH...
Each arm64 program lies in the arm64 tree where its amd64 twin lies in the amd64 one.
Exit status 77 (skipped) where the emulator, the arm64 libraries or the arm64 build are missing.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
# The code of band 5 (20 m) on relays 13 to 16, and relay 3 switched on: the module's commands.
BAND5_BYTES = bytes([0x19, 0x1A, 0x1D, 0x1E])
RELAY3_ON = bytes([0x05])

failures = []


def fail(what):
    print(f"FAIL: {what}", file=sys.stderr, flush=True)
    failures.append(what)


def skip(why):
    print(f"SKIP: {why}", flush=True)
    sys.exit(SKIP)


def is_aarch64_elf(path):
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return False
    # ELF, 64-bit, little-endian, e_machine 183 (EM_AARCH64).
    return head[:4] == b"\x7fELF" and head[4] == 2 and head[5] == 1 and head[18:20] == (183).to_bytes(2, "little")


def wait_for(what, condition, seconds=120):
    """Polls until condition() holds; the emulated Qt programs start in seconds, not instantly."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"gave up waiting for {what}")
        time.sleep(0.05)


def listens(port, process, seconds=30):
    """True once something accepts on the loopback port; false if the process ends first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Output:
    """What a process writes to one pipe, gathered by a thread of its own."""

    def __init__(self, stream):
        self.data = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        while True:
            try:
                chunk = os.read(stream.fileno() if hasattr(stream, "fileno") else stream, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data.decode(errors="replace")

    def size(self):
        with self.lock:
            return len(self.data)

    def since(self, offset):
        with self.lock:
            return self.data[offset:]


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    build, amd64_build = sys.argv[1], sys.argv[2]
    amd64 = dict(arg.split("=", 1) for arg in sys.argv[3:])

    qemu = shutil.which("qemu-aarch64-static")
    if not qemu:
        skip("no qemu-aarch64-static (tools/package-arm64 installs qemu-user-static)")
    if not os.path.exists("/lib/ld-linux-aarch64.so.1"):
        skip("no arm64 C library (libc6:arm64; tools/package-arm64 installs it)")
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        skip(f"no arm64 build in {build} (tools/package-arm64 makes it)")
    arm64 = {}
    for program in amd64:
        path = os.path.join(build, os.path.relpath(amd64[program], amd64_build))
        if not is_aarch64_elf(path):
            skip(f"{path} is not an arm64 program (run tools/package-arm64)")
        arm64[program] = path
    for tool in ("dbus-daemon", "gdbus", "rigctl"):
        if not shutil.which(tool):
            skip(f"no {tool} (tools/bootstrap installs it)")

    work = tempfile.mkdtemp(prefix="tarn-arm64-")
    env = dict(os.environ)
    env.update(
        {
            "QEMU_LD_PREFIX": "/",
            "QT_QPA_PLATFORM": "offscreen",
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_RUNTIME_DIR": work,
            "LC_ALL": "C.UTF-8",
        }
    )
    # Settings only from this run's folder.
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "Tarn-Relays"))

    def emulated(program, *args):
        # -0: the program sees its own name as argv[0], as the amd64 one below does.
        return [qemu, "-0", program, arm64[program], *args]

    def run(argv, timeout=120):
        return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)

    processes = []
    # What the programs said, shown when a check fails.
    logs = {}

    def start(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE):
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        processes.append(process)
        return process

    try:
        # 1. Every program answers --version and --help, word for word as its amd64 build does.
        for program in amd64:
            for option in ("--version", "--help"):
                got = run(emulated(program, option))
                want = subprocess.run([program, option], executable=amd64[program], env=env,
                                      capture_output=True, text=True, timeout=60)
                if got.returncode != 0 or not got.stdout.strip():
                    fail(f"arm64 {program} {option}: status {got.returncode}, {got.stderr.strip()}")
                elif got.stdout != want.stdout:
                    fail(f"arm64 {program} {option} differs from amd64:\n{got.stdout}\n---\n{want.stdout}")
                else:
                    print(f"ok: arm64 {program} {option} (as amd64: {got.stdout.splitlines()[0]})")

        # 2. A private session bus, and the arm64 Rigbus started on it by hand: the bus daemon
        # would start the programs it activates as amd64 programs.
        bus = os.path.join(work, "bus")
        with open(os.path.join(work, "bus.conf"), "w") as conf:
            conf.write(
                '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                f"<busconfig><type>session</type><listen>unix:path={bus}</listen>\n"
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
            )
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        start(["dbus-daemon", f"--config-file={work}/bus.conf", "--nofork"], stderr=None)
        wait_for("the private bus", lambda: os.path.exists(bus), 30)

        def on_bus(name):
            return run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                        "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.NameHasOwner", name]).stdout.strip() == "(true,)"

        rigbus_server = start(emulated("Rigbus"))
        logs["Rigbus"] = Output(rigbus_server.stderr)
        wait_for("the arm64 Rigbus on the bus", lambda: on_bus("org.rigbus.Rigbus"))
        print("ok: the arm64 Rigbus is on the private bus")

        # 3. The arm64 panel, offscreen, on a pseudo-terminal that stands for the relay module.
        master, slave = os.openpty()
        # The panel opens it through a link of this run's own, as a user's /dev/serial/by-id name:
        # the serial port's lock file in /run/lock is named after the path, and a /dev/pts/N that
        # another program held before may have left its lock behind.
        device = os.path.join(work, "relay-module")
        os.symlink(os.ttyname(slave), device)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "Tarn-Relays", "Tarn-Relays.ini"), "w") as ini:
            ini.write(f"[Ports]\nCOM1={device}\n[StartUp]\n")
        line = Output(master)
        panel = start(emulated("Tarn_Relays"))
        logs["Tarn_Relays"] = Output(panel.stderr)

        def panel_property(name):
            return run(["gdbus", "call", "--session", "--dest", "org.tarn.Relays", "--object-path", "/Panel",
                        "--method", "org.freedesktop.DBus.Properties.Get", "org.tarn.Relays.Panel",
                        name]).stdout.strip()

        try:
            wait_for("the arm64 panel on the bus with its port open",
                     lambda: panel_property("PortOpen") == "(<true>,)")
        except TimeoutError:
            print(f"the panel's PortOpen: {panel_property('PortOpen')!r}, running: {panel.poll() is None}",
                  file=sys.stderr)
            raise
        print(f"ok: the arm64 Tarn_Relays has {device} open")

        # 4. The arm64 rigbus CLI: a watcher first, so that it sees the event raised below.
        watch = start(emulated("rigbus", "watch", "--count", "1"), stdout=subprocess.PIPE)
        watch_err = Output(watch.stderr)
        wait_for("rigbus watch to watch", lambda: "watching the events of" in watch_err.text())

        before = line.size()
        result = run(emulated("rigbus", "set", "Band", "5"))
        if result.returncode != 0:
            fail(f"rigbus set Band 5: {result.returncode} {result.stderr}")
        result = run(emulated("rigbus", "get", "Band"))
        if result.stdout != "5\n":
            fail(f"rigbus get Band said {result.stdout!r} {result.stderr}")
        else:
            print("ok: arm64 rigbus set Band 5, get Band: 5")
        try:
            wait_for("code 1010 of band 5 on the line", lambda: BAND5_BYTES in line.since(before))
            print(f"ok: band 5 puts {BAND5_BYTES.hex(' ')} (code 1010) on {device}")
        except TimeoutError as e:
            fail(f"{e}; the line had {line.since(before).hex(' ')}")

        result = run(emulated("rigbus", "call", "SetFreq", "14.074"))
        if result.returncode != 0:
            fail(f"rigbus call SetFreq: {result.returncode} {result.stderr}")
        try:
            watch.wait(timeout=120)
            out = watch.stdout.read()
            if watch.returncode != 0 or out.decode() != "RaiseFreq\n":
                fail(f"rigbus watch: status {watch.returncode}, saw {out!r}")
            else:
                print("ok: arm64 rigbus watch saw RaiseFreq")
        except subprocess.TimeoutExpired:
            fail("rigbus watch saw no event")

        # 5. Relay 3 switched over the bus, as a remote desk does.
        before = line.size()
        result = run(["gdbus", "call", "--session", "--dest", "org.tarn.Relays", "--object-path", "/Panel",
                      "--method", "org.tarn.Relays.Panel.SetRelay", "3", "true"])
        if result.returncode != 0:
            fail(f"SetRelay 3 true: {result.stderr.strip()}")
        try:
            wait_for("relay 3's byte on the line", lambda: RELAY3_ON in line.since(before))
            print(f"ok: SetRelay(3, true) puts {RELAY3_ON.hex()} on {device}")
        except TimeoutError as e:
            fail(f"{e}; the line had {line.since(before).hex(' ')}")

        # 6. A rig behind Rigbus, so that rigbus-rigctld has one to answer for: hamlib's dummy rig
        # in rigctld, kept in step by the arm64 rigbus-hamlib.
        def rigctl(port, *args):
            return run(["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}", *args])

        rig_port = None
        for _ in range(5):
            # The port may be taken between probing and binding: then another.
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                port = probe.getsockname()[1]
            rig = start(["rigctld", "-m", "1", "-T", "127.0.0.1", "-t", str(port)], stderr=None)
            if listens(port, rig):
                rig_port = port
                break
        if rig_port is None:
            raise TimeoutError("rigctld on a free port")
        start(emulated("rigbus-hamlib", "--port", str(rig_port)), stderr=None)
        wait_for("rigbus-hamlib to report the rig (CAT 1)",
                 lambda: run(emulated("rigbus", "get", "CAT")).stdout == "1\n")
        rig_freq = rigctl(rig_port, "f").stdout.split()

        # 7. The arm64 rigbus-rigctld, to hamlib's own rigctl.
        server = start(emulated("rigbus-rigctld", "--listen", "127.0.0.1:0"))
        server_log = logs["rigbus-rigctld"] = Output(server.stderr)
        listening = re.compile(r"listening on 127\.0\.0\.1:(\d+)")
        wait_for("rigbus-rigctld to listen", lambda: listening.search(server_log.text()) or server.poll() is not None)
        match = listening.search(server_log.text())
        if not match:
            fail(f"rigbus-rigctld does not listen: {server_log.text()}")
        else:
            port = match.group(1)
            result = rigctl(port, "f")
            if result.returncode != 0 or result.stdout.split() != rig_freq:
                fail(f"rigctl f said {result.stdout!r}, the rig is on {rig_freq}: {result.stderr[-400:]}")
            else:
                print(f"ok: rigctl -m 2 -r 127.0.0.1:{port} f: {result.stdout.strip()}, as the rig")
            result = rigctl(port, "F", "7050000")
            if result.returncode != 0:
                fail(f"rigctl F 7050000: {result.returncode} {result.stderr[-400:]}")
            got = rigctl(rig_port, "f").stdout.split()
            held = run(emulated("rigbus", "get", "Freq")).stdout
            if got != ["7050000"] or held != "7.05\n":
                fail(f"after rigctl F 7050000 the rig is on {got}, Rigbus holds Freq {held!r}")
            else:
                print("ok: rigctl F 7050000 through rigbus-rigctld: the rig is on 7050000, Rigbus holds 7.05")

        # 8. They all end cleanly on SIGTERM, as a session's end stops them.
        for name, process in (("rigbus-rigctld", server), ("Tarn_Relays", panel)):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=60)
                if process.returncode != 0:
                    fail(f"{name} ended with status {process.returncode} after SIGTERM")
            except subprocess.TimeoutExpired:
                fail(f"{name} did not end after SIGTERM")
    except TimeoutError as e:
        fail(str(e))
    finally:
        if failures:
            for name, log in logs.items():
                print(f"--- {name}\n{log.text()}", file=sys.stderr)
        for process in reversed(processes):
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("arm64 under emulation: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
