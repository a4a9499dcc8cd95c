#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tarn-web's two paths, measured in a real headless Chromium beside the real panel on a pty:

  click:  a click on a relay button in the page -> that relay's byte on the line
  band:   a Band write into Rigbus's record -> the page showing the new band code

and beside each the D-Bus legs alone, as the floor: SetRelay called on the panel -> the byte, and the
Band write -> the panel's PropertiesChanged with the new BandCode as a bus client (dbus-monitor)
receives it, which is what tarn-web follows; the band code on the line is given too. Everything is
stamped where it happens, on the same wall clock: the click and the drawing by the page itself,
the bytes by a process that does nothing but read the pty, the signal by dbus-monitor. So neither
WebDriver's round trips nor this program's own scheduling are in the figures.
Run inside `unshare --user --map-root-user --net`.
Usage: web_latency.py [SAMPLES]"""

import os
import re
import statistics
import subprocess
import sys
import threading
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
from webstation import StationFixture, wait_for  # noqa: E402


class Bench(StationFixture):
    pass


# Stamps each byte from the module's side of the pty as it arrives. A process of its own: a thread
# here would wait for Python's lock while the WebDriver loop holds it, and stamp late.
LINE_STAMPER = '''
import os, select, sys, time
fd = int(sys.argv[1])
while True:
    select.select([fd], [], [])
    try:
        chunk = os.read(fd, 4096)
    except BlockingIOError:
        continue
    except OSError:
        break
    if not chunk:
        break
    now = time.time()
    sys.stdout.write(''.join(f'{now:.6f} {b}\\n' for b in chunk))
    sys.stdout.flush()
'''


class Stamps:
    """What a child process stamped with the wall clock as it saw it, collected here."""

    def __init__(self, args, parse, **popen):
        self.seen = []
        self.lock = threading.Lock()
        self.parse = parse
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        **popen)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        for stamped in self.parse(self.process.stdout):
            with self.lock:
                self.seen.append(stamped)

    def clear(self):
        with self.lock:
            self.seen.clear()

    def first(self, what):
        with self.lock:
            return next((t for t, w in self.seen if w == what), None)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join()
        self.process.stdout.close()


def line_bytes(fd):
    def parse(out):
        for text in out:
            t, b = text.split()
            yield float(t), int(b)
    return Stamps([sys.executable, '-c', LINE_STAMPER, str(fd)], parse, pass_fds=(fd,))


def panel_codes(env):
    """The panel's PropertiesChanged as dbus-monitor received them: (time, BandCode) for each that
    names a band code. dbus-monitor stamps a message with the wall clock when it reads it."""
    def parse(out):
        stamp, body = None, ''
        for text in out:
            header = re.match(r'(signal|method call|method return|error) ', text)
            if header:
                # A new message; only a signal's stamp is wanted, and each gives one code at most.
                time_field = re.match(r'signal time=([0-9.]+) ', text)
                stamp, body = (float(time_field.group(1)) if time_field else None), ''
                continue
            if stamp is None:
                continue
            body += text
            code = re.search(r'string "BandCode"\s*variant\s+string "([01]*)"', body)
            if code:
                yield stamp, code.group(1)
                stamp = None
    rule = ("type='signal',path='/Panel',"
            "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'")
    return Stamps(['dbus-monitor', '--address', env['DBUS_SESSION_BUS_ADDRESS'], rule], parse)


def figures(name, samples_ms):
    samples = sorted(samples_ms)
    p50 = statistics.median(samples)
    p95 = samples[min(len(samples) - 1, int(len(samples) * 0.95))]
    print(f'{name}: p50 {p50:.2f} p95 {p95:.2f} max {samples[-1]:.2f} ms ({len(samples)} samples)', flush=True)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    Bench.start_station(rig=False)
    try:
        driver = Bench.driver
        driver.get(Bench.url)
        wait_for(lambda: driver.execute_script("return document.body.dataset.ready === 'true'"), 'the page')
        bus = dbus.bus.BusConnection(Bench.env['DBUS_SESSION_BUS_ADDRESS'])
        panel = dbus.Interface(bus.get_object('org.tarn.Relays', '/Panel'), 'org.tarn.Relays.Panel')
        factory = bus.get_object('org.rigbus.Rigbus', '/RbConnector')
        connector_path = factory.CreateInstance(dbus_interface='org.rigbus.RbConnector')
        connector = bus.get_object('org.rigbus.Rigbus', connector_path)
        man_path = connector.RbMan(dbus_interface='org.rigbus._RbConnector')
        man = dbus.Interface(bus.get_object('org.rigbus.Rigbus', man_path), 'org.freedesktop.DBus.Properties')
        line = line_bytes(Bench.master)
        codes = panel_codes(Bench.env)

        # The page stamps each change of the band code with the wall clock, as it draws it.
        driver.execute_script('''
            window.codeTimes = [];
            new MutationObserver(() => window.codeTimes.push(performance.timeOrigin + performance.now()))
                .observe(document.querySelector('[data-code]'), {attributes: true, attributeFilter: ['data-code']});''')

        relay = 5
        on = driver.execute_script(f"return document.querySelector('[data-relay=\"{relay}\"]')"
                                   ".getAttribute('aria-pressed') === 'true'")
        click, call, band_page, band_bus, band_line = [], [], [], [], []
        for i in range(count):
            on = not on
            byte = 2 * (relay - 1) + (1 if on else 0)
            want = 'true' if on else 'false'
            line.clear()
            if i % 2 == 0:
                # Stamped in the page as it clicks: WebDriver's own round trip stays out of the figure.
                clicked = driver.execute_script(
                    "const t = performance.timeOrigin + performance.now();"
                    f"document.querySelector('[data-relay=\"{relay}\"]').click(); return t;")
                at = wait_for(lambda: line.first(byte), 'the byte of a click')
                click.append(at * 1000 - clicked)
            else:
                start = time.time()
                panel.SetRelay(relay, on)
                at = wait_for(lambda: line.first(byte), 'the byte of SetRelay')
                call.append((at - start) * 1000)
            wait_for(lambda: driver.execute_script(
                f"return document.querySelector('[data-relay=\"{relay}\"]').getAttribute('aria-pressed')") == want,
                'the page to show the relay')

        # dbus-monitor is listening once it has seen a band code go by.
        band = 5
        man.Set('org.rigbus._RbMan', 'Band', dbus.Int32(band))
        wait_for(lambda: codes.first('1010'), 'dbus-monitor to see the panel')
        for i in range(count):
            band = 5 if band == 3 else 3
            code = '1010' if band == 5 else '1100'
            first_code_byte = 0x18  # relay 13 off, the first byte of every band code
            line.clear()
            codes.clear()
            seen = driver.execute_script('return window.codeTimes.length')
            wall = time.time()
            man.Set('org.rigbus._RbMan', 'Band', dbus.Int32(band))
            at = wait_for(lambda: line.first(first_code_byte) or line.first(first_code_byte + 1), 'the band code')
            band_line.append((at - wall) * 1000)
            at = wait_for(lambda: codes.first(code), 'the panel to announce the band code')
            band_bus.append((at - wall) * 1000)
            wait_for(lambda: driver.execute_script('return window.codeTimes.length') > seen, 'the page to show it')
            wait_for(lambda: driver.execute_script(
                "return document.querySelector('[data-code]').getAttribute('data-code')") == code, 'the code')
            shown = driver.execute_script(f'return window.codeTimes[{seen}]')
            band_page.append(shown - wall * 1000)
        line.stop()
        codes.stop()
        figures('click in the page to the relay byte', click)
        figures('SetRelay on the bus to the relay byte', call)
        figures('Band write to the page showing it', band_page)
        figures("Band write to the panel's BandCode signal on the bus", band_bus)
        figures('Band write to the band code on the line', band_line)
    finally:
        Bench.stop_station(show_logs=False)


if __name__ == '__main__':
    main()
