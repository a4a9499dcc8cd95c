#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tarn-web in a real headless Chromium, driven by Selenium, beside the real relay panel on a pty,
Rigbus on a private bus and hamlib's dummy rig behind rigctld and rigbus-hamlib (webstation.py).

Run inside a user and network namespace of its own (ctest runs it under `unshare --user
--map-root-user --net`), where a server listening off loopback is reachable from nowhere else.
One browser session serves every case; screenshots go to $TARN_SCREENSHOTS."""

import http.client
import os
import signal
import ssl
import subprocess
import sys
import unittest

import websocket
from selenium.webdriver.common.by import By
from webstation import OFF_LOOPBACK, TARN_WEB, WAIT, BUILD, StationFixture, free_port, wait_for

SHOTS = os.environ.get('TARN_SCREENSHOTS', os.path.join(BUILD, 'tests', 'web', 'screenshots'))


class Station(StationFixture, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.start_station()

    @classmethod
    def tearDownClass(cls):
        cls.stop_station()

    def shot(self, name):
        path = os.path.join(SHOTS, name)
        self.driver.save_screenshot(path)
        print(f'screenshot: {path}', file=sys.stderr)

    # ---- cases (run in name order; each leaves the station usable) ---------------------------

    def test_01_relay_click_writes_its_byte_and_lights(self):
        self.open_page()
        self.assertEqual(self.attr('[data-relay="3"]', 'aria-pressed'), 'false')
        self.drain_module()
        self.q('[data-relay="3"]').click()
        # Relay 3 on is the byte 2 * (3 - 1) + 1.
        wait_for(lambda: b'\x05' in self.module_bytes(), "relay 3's byte on the line")
        wait_for(lambda: self.attr('[data-relay="3"]', 'aria-pressed') == 'true', 'relay 3 shown on')
        self.assertEqual(self.module_bytes(), b'\x05')
        self.assertEqual(self.panel_property('Relays').split(', ')[2], 'true')
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '[data-relay]')), 12)
        self.assertEqual(self.attr('[data-relay="1"]', 'aria-pressed'), 'false')

    def test_02_band_from_the_record_lights_band_and_code(self):
        self.open_page()
        self.assertIsNotNone(self.rigbus('set', 'Band', '5'))
        wait_for(lambda: self.attr('[data-band="5"]', 'aria-pressed') == 'true', 'band 5 lit')
        wait_for(lambda: self.attr('[data-code]', 'data-code') == '1010', 'code 1010')
        self.assertEqual(self.text('[data-code]'), '1010')
        lit = [b.get_attribute('data-band') for b in self.driver.find_elements(By.CSS_SELECTOR, '[data-band]')
               if b.get_attribute('aria-pressed') == 'true']
        self.assertEqual(lit, ['5'])
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '[data-band]')), 9)

    def test_03_set_freq_reaches_the_page_through_the_rig(self):
        self.open_page()
        self.assertIsNotNone(self.rigbus('call', 'SetFreq', '7.074'))
        wait_for(lambda: self.text('[data-rig="Freq"]') == '7.074', 'the frequency 7.074')
        self.assertIsNotNone(self.rigbus('call', 'SetFreq', '14.07415'))
        wait_for(lambda: self.text('[data-rig="Freq"]') == '14.074150', 'the frequency 14.074150')
        self.assertIsNotNone(self.rigbus('call', 'SetFreq', '7.074'))
        wait_for(lambda: self.text('[data-rig="Freq"]') == '7.074', 'the frequency 7.074 again')
        for name in ('Mode', 'PTT', 'CAT', 'SMeter'):
            self.assertNotEqual(self.text(f'[data-rig="{name}"]').strip(), '-', name)
        self.assertEqual(self.text('[data-rig="CAT"]'), 'on')
        self.assertEqual(self.text('[data-rig="PTT"]'), 'RX')
        self.shot('desktop.png')

    def test_04_phone_width_fits(self):
        self.open_page()
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                    {'width': 390, 'height': 844, 'deviceScaleFactor': 2, 'mobile': True})
        try:
            self.driver.refresh()
            wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready === 'true'"),
                     'the page on a phone')
            width = self.driver.execute_script('return window.innerWidth')
            self.assertEqual(width, 390)
            self.assertLessEqual(self.driver.execute_script('return document.documentElement.scrollWidth'), 390)
            boxes = self.driver.execute_script('''
                return [...document.querySelectorAll('button, [data-rig], [data-code], h1, h2')].map(e => {
                    const r = e.getBoundingClientRect();
                    return [e.outerHTML.slice(0, 60), r.left, r.right, r.width, r.height, e.tagName];
                });''')
            for html, left, right, w, h, tag in boxes:
                self.assertGreaterEqual(left, 0, html)
                self.assertLessEqual(right, 390, html)
                if tag == 'BUTTON':
                    # A thumb needs about 44 CSS px each way.
                    self.assertGreaterEqual(h, 44, html)
                    self.assertGreaterEqual(w, 44, html)
            self.shot('phone.png')
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

    def test_05_off_loopback_needs_the_token(self):
        port = free_port(OFF_LOOPBACK)
        config = os.path.join(self.dir, 'config-token')
        web = self.start_web(['--listen', f'{OFF_LOOPBACK}:{port}'], config)
        self.assertIn('token needed', web.text())
        token_file = os.path.join(config, 'Tarn-Relays', 'tarn-web.token')
        self.assertEqual(os.stat(token_file).st_mode & 0o777, 0o600)
        with open(token_file) as f:
            token = f.read().strip()
        self.assertRegex(token, '^[0-9a-f]{32}$')

        def get(path, headers=None):
            connection = http.client.HTTPConnection(OFF_LOOPBACK, port, timeout=WAIT)
            connection.request('GET', path, headers=headers or {})
            response = connection.getresponse()
            response.read()
            connection.close()
            return response

        for path in ('/', '/app.js', '/app.css', '/ws', '/nothing'):
            self.assertEqual(get(path).status, 401, path)
        self.assertEqual(get('/?token=' + '0' * 32).status, 403)
        self.assertEqual(get('/', {'Cookie': f'tarn-web-{port}=' + 'f' * 32}).status, 403)
        response = get('/?token=' + token)
        self.assertEqual(response.status, 303)
        cookie = response.getheader('Set-Cookie')
        self.assertIn('HttpOnly', cookie)
        self.assertIn('SameSite=Strict', cookie)
        self.assertEqual(get('/app.js', {'Cookie': cookie.split(';')[0]}).status, 200)

        shown = subprocess.run([TARN_WEB, '--listen', f'{OFF_LOOPBACK}:{port}', '--show-url'],
                               env=dict(self.env, XDG_CONFIG_HOME=config), capture_output=True, text=True)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stdout.strip(), f'http://{OFF_LOOPBACK}:{port}/?token={token}')
        # The browser: the URL works, the token leaves the address bar for a cookie scripts cannot read.
        self.open_page(shown.stdout.strip())
        self.assertNotIn('token', self.driver.current_url)
        self.assertEqual(self.driver.execute_script('return document.cookie'), '')
        band = self.panel_property('Band')
        wait_for(lambda: self.attr(f'[data-band="{band}"]', 'aria-pressed') == 'true', 'the band behind the token')

        # The WebSocket: with the cookie and from its own page it opens; without the token, with a wrong
        # one or from another site's page the handshake is refused. (Seven refusals so far, ten with
        # these: the last this address gets before it is limited.)
        ws_url = f'ws://{OFF_LOOPBACK}:{port}/ws'
        own_origin = f'http://{OFF_LOOPBACK}:{port}'
        ws = websocket.create_connection(ws_url, timeout=WAIT, cookie=f'tarn-web-{port}={token}', origin=own_origin)
        self.assertIn('"type":"state"', ws.recv())
        ws.close()
        for what, cookie_header, origin, status in (
                ('no token', None, own_origin, 401),
                ('wrong token', f'tarn-web-{port}=' + '1' * 32, own_origin, 403),
                ('other site', f'tarn-web-{port}={token}', 'http://evil.example', 403)):
            with self.assertRaises(websocket.WebSocketBadStatusException, msg=what) as refused:
                websocket.create_connection(ws_url, timeout=WAIT, cookie=cookie_header, origin=origin)
            self.assertEqual(refused.exception.status_code, status, what)
        self.assertNotIn(token, web.text())
        self.assertIn('refused', web.text())
        self.shot('token.png')

    def test_06_refusals_are_rate_limited(self):
        port = free_port(OFF_LOOPBACK)
        config = os.path.join(self.dir, 'config-limit')
        web = self.start_web(['--listen', f'{OFF_LOOPBACK}:{port}'], config)
        statuses = []
        for _ in range(12):
            connection = http.client.HTTPConnection(OFF_LOOPBACK, port, timeout=WAIT)
            connection.request('GET', '/?token=' + 'a' * 32)
            statuses.append(connection.getresponse().status)
            connection.close()
        self.assertEqual(statuses[:10], [403] * 10)
        self.assertEqual(statuses[10:], [429, 429])
        self.assertEqual(web.stop(), 0, web.text())

    def test_07_tls(self):
        key = os.path.join(self.dir, 'key.pem')
        cert = os.path.join(self.dir, 'cert.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                        '-days', '1', '-subj', '/CN=localhost',
                        '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'],
                       check=True, capture_output=True)
        web = self.start_web(['--listen', '127.0.0.1:0', '--cert', cert, '--key', key])
        self.assertTrue(web.url.startswith('https://'), web.url)
        context = ssl.create_default_context(cafile=cert)
        connection = http.client.HTTPSConnection('127.0.0.1', web.port, context=context, timeout=WAIT)
        connection.request('GET', '/')
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertIn(b'app.js', response.read())
        connection.close()
        # Plain HTTP to the TLS port gets no page.
        plain = http.client.HTTPConnection('127.0.0.1', web.port, timeout=WAIT)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            plain.request('GET', '/')
            plain.getresponse()
        plain.close()
        self.open_page(web.url)
        self.assertEqual(self.driver.execute_script('return location.protocol'), 'https:')
        band = self.panel_property('Band')
        wait_for(lambda: self.attr(f'[data-band="{band}"]', 'aria-pressed') == 'true', 'the band over wss')
        self.drain_module()
        self.q('[data-relay="4"]').click()
        wait_for(lambda: b'\x07' in self.module_bytes(), "relay 4's byte from the TLS page")
        self.assertEqual(web.stop(), 0, web.text())

    def test_08_bad_input_applies_nothing(self):
        self.open_page()
        ws_url = self.url.replace('http://', 'ws://') + 'ws'
        before = (self.panel_property('Relays'), self.panel_property('Band'))
        self.drain_module()
        # A page that never reads what it is sent, connected throughout.
        deaf = websocket.create_connection(ws_url, timeout=WAIT)
        ws = websocket.create_connection(ws_url, timeout=WAIT)
        self.assertIn('"type":"state"', ws.recv())
        for message in ('junk', '{"relay":0,"on":true}', '{"relay":13,"on":true}', '{"band":10}',
                        '{"band":0}', '{"relay":"3","on":true}', '[1,2,3]', '{"band":5,"relay":3,"on":true}',
                        '\u0000\uffff'):
            ws.send(message)
            # Pushes of the state may come between; the answer to this message is the next error.
            reply = ws.recv()
            while '"type":"state"' in reply:
                reply = ws.recv()
            self.assertIn('"type":"error"', reply, message)
        ws.send_binary(b'\x00\x01\x02')
        # Then a 1 MB frame: the server closes that connection, "too big".
        try:
            ws.send('x' * (1 << 20))
            frame = ws.recv_frame()
            while frame.opcode == websocket.ABNF.OPCODE_TEXT:
                frame = ws.recv_frame()
            closed = int.from_bytes(frame.data[:2], 'big') if frame.opcode == websocket.ABNF.OPCODE_CLOSE else None
        except (websocket.WebSocketConnectionClosedException, ConnectionError):
            closed = 'before the whole frame was sent'
        self.assertIn(closed, (1009, 'before the whole frame was sent'))
        ws.shutdown()
        # A path outside the page's files.
        for path in ('/../', '/../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/index.html/..', '/nothing'):
            connection = http.client.HTTPConnection('127.0.0.1', self.web.port, timeout=WAIT)
            connection.request('GET', path)
            response = connection.getresponse()
            self.assertEqual(response.status, 404, path)
            response.read()
            connection.close()
        # 200 connections at once: the ones past the limit are turned away, the page stays live.
        crowd = []
        turned_away = 0
        for _ in range(200):
            try:
                crowd.append(websocket.create_connection(ws_url, timeout=WAIT))
            except websocket.WebSocketBadStatusException as refused:
                self.assertEqual(refused.status_code, 503)
                turned_away += 1
        self.assertGreater(turned_away, 0)
        self.assertGreater(len(crowd), 90)
        for c in crowd:
            self.assertIn('"type":"state"', c.recv())
        # The rig moves to 20 m: band 5 on the page while the crowd is in, and back to 40 m after.
        self.assertIsNotNone(self.rigbus('call', 'SetFreq', '14.074'))
        wait_for(lambda: self.attr('[data-code]', 'data-code') == '1010', 'band 5 while the crowd is in')
        for c in crowd:
            c.close()
        self.assertIsNotNone(self.rigbus('call', 'SetFreq', '7.074'))
        wait_for(lambda: self.attr('[data-code]', 'data-code') == '1100', 'band 3 again')
        # Nothing of it reached the relays: only the two band codes the record asked for.
        self.assertEqual(self.panel_property('Relays'), before[0])
        self.assertEqual(self.panel_property('Band'), before[1])
        written = self.module_bytes()
        self.assertTrue(written, 'the two band codes')
        for byte in written:
            self.assertGreaterEqual(byte, 0x18, f'a relay 1-12 byte {byte:#x} on the line')
        deaf.close()
        self.assertIsNone(self.web.process.poll())

    def test_09_panel_killed_and_started_again(self):
        self.open_page()
        self.panel.stop(signal.SIGKILL)
        wait_for(lambda: self.q('#panel-status').is_displayed(), '"panel not running" on the page')
        self.assertEqual(self.q('[data-relay="1"]').get_attribute('disabled'), 'true')
        # The rig stays on the page without the panel.
        self.assertEqual(self.text('[data-rig="Freq"]'), '7.074')
        self.shot('panel-gone.png')
        # The module as a new device: the old one may still be held exclusively by the killed panel's
        # terminal until every descriptor of it is gone.
        self._new_module()
        self.line.clear()
        type(self).panel = self._start_panel()
        wait_for(lambda: not self.q('#panel-status').is_displayed(), 'the panel back on the page')
        wait_for(lambda: self.attr('[data-relay="3"]', 'aria-pressed') == 'true', 'relay 3 on again')
        self.drain_module()
        self.q('[data-relay="3"]').click()
        # Relay 3 off: 2 * (3 - 1).
        wait_for(lambda: b'\x04' in self.module_bytes(), "relay 3's off byte from the page")
        wait_for(lambda: self.attr('[data-relay="3"]', 'aria-pressed') == 'false', 'relay 3 shown off')

    def test_10_rigbus_killed_and_back(self):
        self.open_page()
        wait_for(lambda: self.text('[data-rig="Freq"]') == '7.074', 'the rig on the page')
        # What the rig's status says, every change of it, as the page draws it: the gap may be short.
        self.driver.execute_script('''
            window.rigStatus = [];
            const node = document.getElementById('rig-status');
            new MutationObserver(() => window.rigStatus.push(node.textContent))
                .observe(node, {childList: true, characterData: true, subtree: true});''')
        out = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/',
                              '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.rigbus.Rigbus'],
                             env=self.env, capture_output=True, text=True, check=True)
        os.kill(int(out.stdout.strip().strip('(),').split()[-1]), signal.SIGKILL)
        wait_for(lambda: 'Rigbus not running' in self.driver.execute_script('return window.rigStatus'),
                 '"Rigbus not running" on the page')
        # tarn-web binds again and so starts it; rigbus-hamlib fills the fresh record in.
        wait_for(lambda: self.text('#rig-status') == 'Rigbus', 'Rigbus back on the page')
        wait_for(lambda: self.text('[data-rig="Freq"]') == '7.074', 'the frequency back')
        # The panel came back to it too, and clicks still go through.
        self.drain_module()
        self.q('[data-relay="6"]').click()
        wait_for(lambda: b'\x0b' in self.module_bytes(), "relay 6's byte after Rigbus came back")

    def antennas_shown(self):
        """The antenna buttons as the page shows them: (name, aria-pressed), in order."""
        return [tuple(pair) for pair in self.driver.execute_script(
            """return [...document.querySelectorAll('[data-antenna]')].map(
                   b => [b.getAttribute('data-antenna'), b.getAttribute('aria-pressed')]);""")]

    def test_11_antennas(self):
        # A panel with antennas: relay 12 the transmit inhibit, and a name that is markup.
        self.panel.stop()
        with open(self.ini) as ini:
            original = ini.read()
        self.assertNotIn('[Antennas]', original)
        with open(self.ini, 'a') as ini:
            ini.write(ANTENNA_SETTINGS)
        type(self).panel = self._start_panel()
        try:
            self.open_page()
            # 40 m is in no row: no antenna to offer, and transmitting inhibited.
            self.assertIsNotNone(self.rigbus('call', 'SetFreq', '7.074'))
            wait_for(lambda: self.attr('[data-txinhibit]', 'data-txinhibit') == 'on', 'TX inhibited on 40 m')
            self.assertEqual(self.antennas_shown(), [])

            self.assertIsNotNone(self.rigbus('call', 'SetFreq', '14.2'))
            wait_for(lambda: self.antennas_shown() == [('Beam', 'true'), ('Dipole', 'false')],
                     'Beam and Dipole on 20 m, Beam selected')
            wait_for(lambda: self.attr('[data-txinhibit]', 'data-txinhibit') == 'off', 'TX allowed into the Beam')

            self.q('[data-antenna="Dipole"]').click()
            wait_for(lambda: self.panel_property('Antenna') == "'Dipole'", 'the panel on the Dipole')
            wait_for(lambda: self.antennas_shown() == [('Beam', 'false'), ('Dipole', 'true')], 'Dipole shown')
            wait_for(lambda: self.attr('[data-txinhibit]', 'data-txinhibit') == 'off', 'TX allowed into the Dipole')

            # The names go in as text: the markup one is a button like the others.
            self.assertIsNotNone(self.rigbus('call', 'SetFreq', '10.12'))
            wait_for(lambda: self.antennas_shown() == [('Dipole', 'true'), (MARKUP_NAME, 'false')], '30 m')
            self.assertEqual(self.driver.execute_script(
                "return [...document.querySelectorAll('[data-antenna]')].map(b => b.textContent)"),
                ['Dipole', MARKUP_NAME])
            self.assertEqual(self.driver.execute_script("return document.querySelectorAll('#antennas img').length"),
                             0)

            # A pick the row does not allow, as a page with an older list would send it: the reason
            # shows and nothing changes.
            self.assertIsNotNone(self.rigbus('call', 'SetFreq', '14.2'))
            wait_for(lambda: self.antennas_shown() == [('Beam', 'false'), ('Dipole', 'true')], '20 m again')
            self.driver.execute_script("send({antenna: 'Loop'})")
            wait_for(lambda: 'Loop is not allowed on 20 m' in self.text('#message'), 'the refusal on the page')
            self.assertTrue(self.q('#message').is_displayed())
            self.assertEqual(self.panel_property('Antenna'), "'Dipole'")
            self.assertEqual(self.antennas_shown(), [('Beam', 'false'), ('Dipole', 'true')])

            # The module's cable pulled: a click is refused with the panel's reason.
            os.close(self.master)
            type(self).master = None
            wait_for(lambda: self.panel_property('PortOpen') == 'false', 'the port closed')
            self.q('[data-antenna="Beam"]').click()
            wait_for(lambda: 'Beam not selected: the port is closed' in self.text('#message'),
                     'the port-closed refusal on the page')
            self.assertEqual(self.panel_property('Antenna'), "'Dipole'")
            self.assertEqual(self.antennas_shown(), [('Beam', 'false'), ('Dipole', 'true')])
            self.shot('antennas.png')
        finally:
            # The station as the other cases know it: the panel without antennas, on 40 m.
            self.panel.stop()
            with open(self.ini, 'w') as ini:
                ini.write(original)
            self._new_module()
            self.line.clear()
            type(self).panel = self._start_panel()
            self.rigbus('call', 'SetFreq', '7.074')


MARKUP_NAME = '<img src=x onerror=alert(1)>'
ANTENNA_SETTINGS = f"""
[Antennas]
Ant1=Beam|1010|-|TXRX
Ant2=Dipole|1011|5|TXRX
Ant3=Loop|0001|6,7|RX
Ant4={MARKUP_NAME}|0011|-|RX
[BandMap]
Row1=20 m|14.000|14.350|Beam+Dipole|5
Row2=30 m|10.100|10.150|Dipole+{MARKUP_NAME}|4
Row3=160 m|1.800|2.000|Loop+Dipole|1
[Safety]
TxInhibitRelay=12
"""


if __name__ == '__main__':
    unittest.main(verbosity=2)
