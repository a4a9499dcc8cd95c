#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tarn-web's two paths, measured in a real headless Chromium beside the real panel on a pty:

  click:  a click on a relay button in the page -> that relay's byte on the line
  band:   a Band write into Rigbus's record -> the page showing the new band code

and beside each the D-Bus legs alone, as the floor: SetRelay called on the panel -> the byte, and the
Band write -> the band code on the line (the panel's own following). The page and this program
stamp with the same wall clock, so WebDriver's round trips stay out of the figures. Run inside `unshare --user --map-root-user --net`.
Usage: web_latency.py [SAMPLES]"""

import os
import select
import statistics
import sys
import threading
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
from webstation import StationFixture, wait_for  # noqa: E402


class Bench(StationFixture):
    pass


class LineWatch:
    """Stamps every byte from the module's side of the pty as it arrives."""

    def __init__(self, fd):
        self.fd = fd
        self.seen = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            if not select.select([self.fd], [], [], 0.1)[0]:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except (BlockingIOError, OSError):
                continue
            now = time.time()  # the wall clock, which the page's stamps share
            with self.lock:
                self.seen.extend((now, b) for b in chunk)

    def clear(self):
        with self.lock:
            self.seen.clear()

    def first(self, byte):
        with self.lock:
            return next((t for t, b in self.seen if b == byte), None)

    def stop(self):
        self.running = False
        self.thread.join()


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
        line = LineWatch(Bench.master)

        # The page stamps each change of the band code with the wall clock, as it draws it.
        driver.execute_script('''
            window.codeTimes = [];
            new MutationObserver(() => window.codeTimes.push(performance.timeOrigin + performance.now()))
                .observe(document.querySelector('[data-code]'), {attributes: true, attributeFilter: ['data-code']});''')

        relay = 5
        on = driver.execute_script(f"return document.querySelector('[data-relay=\"{relay}\"]')"
                                   ".getAttribute('aria-pressed') === 'true'")
        click, call, band_page, band_line = [], [], [], []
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

        band = 3
        for i in range(count):
            band = 5 if band == 3 else 3
            code = '1010' if band == 5 else '1100'
            first_code_byte = 0x18  # relay 13 off, the first byte of every band code
            line.clear()
            seen = driver.execute_script('return window.codeTimes.length')
            wall = time.time()
            man.Set('org.rigbus._RbMan', 'Band', dbus.Int32(band))
            at = wait_for(lambda: line.first(first_code_byte) or line.first(first_code_byte + 1), 'the band code')
            band_line.append((at - wall) * 1000)
            wait_for(lambda: driver.execute_script('return window.codeTimes.length') > seen, 'the page to show it')
            wait_for(lambda: driver.execute_script(
                "return document.querySelector('[data-code]').getAttribute('data-code')") == code, 'the code')
            shown = driver.execute_script(f'return window.codeTimes[{seen}]')
            band_page.append(shown - wall * 1000)
        line.stop()
        figures('click in the page to the relay byte', click)
        figures('SetRelay on the bus to the relay byte', call)
        figures('Band write to the page showing it', band_page)
        figures('Band write to the band code on the line', band_line)
    finally:
        Bench.stop_station(show_logs=False)


if __name__ == '__main__':
    main()
