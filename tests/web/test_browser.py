#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tarn-web in a real headless Chromium, driven by Selenium, beside the real relay panel on a pty,
Rigbus on a private bus and hamlib's dummy rig behind rigctld and rigbus-hamlib.

Run inside a network namespace of its own (ctest runs it under `unshare --user --map-root-user
--net`): it adds 10.87.0.1 to that namespace's loopback device, so that a server listening "off
loopback" can be tried without any port being reachable from outside.
One browser session serves every case; screenshots go to $TARN_SCREENSHOTS."""

import http.client
import os
import re
import select
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

import websocket
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

BUILD = os.environ.get('TARN_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build'))
SHOTS = os.environ.get('TARN_SCREENSHOTS', os.path.join(BUILD, 'tests', 'web', 'screenshots'))
TARN_WEB = os.path.join(BUILD, 'tarn-web', 'tarn-web')
PANEL = os.path.join(BUILD, 'relaypanel', 'Tarn_Relays')
RIGBUS = os.path.join(BUILD, 'rigbus', 'Rigbus')
RIGBUS_CLI = os.path.join(BUILD, 'rigbus', 'rigbus')
HAMLIB_BRIDGE = os.path.join(BUILD, 'rigbus-hamlib', 'rigbus-hamlib')
OFF_LOOPBACK = '10.87.0.1'
WAIT = 30  # seconds: a bound for a condition that should hold at once, never a delay


def wait_for(condition, what, timeout=WAIT):
    """Until condition() is true; fails naming `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(0.01)


def free_port(host):
    # Nothing else runs in this namespace: a port free now stays free.
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Program:
    """A child process whose stderr is collected line by line, so a test can wait for a line."""

    def __init__(self, name, args, env):
        self.name = name
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, errors='replace')
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append(line.rstrip('\n'))

    def text(self):
        with self.lock:
            return '\n'.join(self.lines)

    def wait_line(self, needle):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f'{self.name} ended ({self.process.returncode}):\n{self.text()}')
            with self.lock:
                return next((line for line in self.lines if needle in line), None)
        return wait_for(found, f'{self.name} to say "{needle}"')

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(5)
        self.process.stderr.close()


class Station(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
        subprocess.run(['ip', 'addr', 'add', f'{OFF_LOOPBACK}/32', 'dev', 'lo'], check=True)
        os.makedirs(SHOTS, exist_ok=True)
        cls.tmp = tempfile.TemporaryDirectory(prefix='tarnweb-')
        cls.dir = cls.tmp.name
        cls.programs = []
        cls.env = cls._start_bus()
        cls.env['XDG_CONFIG_HOME'] = os.path.join(cls.dir, 'config')
        cls.env['QT_QPA_PLATFORM'] = 'offscreen'
        cls.line = bytearray()
        cls.ini = os.path.join(cls.env['XDG_CONFIG_HOME'], 'Tarn-Relays', 'Tarn-Relays.ini')
        os.makedirs(os.path.dirname(cls.ini))
        cls.master = cls.slave = None
        cls._new_module()
        cls.panel = cls._start_panel()
        cls._start_rig()
        cls.web = cls.start_web(['--listen', '127.0.0.1:0'])
        cls.url = cls.web.url
        cls.driver = cls._start_browser()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            for program in reversed(cls.programs):
                program.stop()
                # What each program said, for a person reading a failed run.
                for line in program.lines:
                    print(f'[{program.name}] {line}', file=sys.stderr)
            os.close(cls.master)
            os.close(cls.slave)
            cls.tmp.cleanup()

    # ---- fixtures ----------------------------------------------------------------------------

    @classmethod
    def _start_bus(cls):
        services = os.path.join(cls.dir, 'services')
        os.makedirs(services)
        with open(os.path.join(services, 'org.rigbus.Rigbus.service'), 'w') as f:
            f.write(f'[D-BUS Service]\nName=org.rigbus.Rigbus\nExec={RIGBUS}\n')
        address = 'unix:path=' + os.path.join(cls.dir, 'bus')
        config = os.path.join(cls.dir, 'session.conf')
        with open(config, 'w') as f:
            f.write(f'''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><keep_umask/><listen>{address}</listen><servicedir>{services}</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
''')
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        daemon = subprocess.Popen(['dbus-daemon', f'--config-file={config}', '--nofork', '--print-address=1'],
                                  env=env, stdout=subprocess.PIPE, text=True)
        daemon.stdout.readline()  # printed once it listens
        cls.daemon = daemon
        cls.addClassCleanup(lambda: (daemon.terminate(), daemon.wait(), daemon.stdout.close()))
        return env

    @classmethod
    def _new_module(cls):
        """A fresh pty pair as the relay module, COM1 in the panel's settings. The slave stays open
        here too, so that nothing written is lost while the panel closes its side."""
        for fd in (cls.master, cls.slave):
            if fd is not None:
                os.close(fd)
        cls.master, cls.slave = os.openpty()
        tty.setraw(cls.slave)
        tty.setraw(cls.master)
        os.set_blocking(cls.master, False)
        device = os.ttyname(cls.slave)
        text = open(cls.ini).read() if os.path.exists(cls.ini) else '[Ports]\nCOM1=\n'
        with open(cls.ini, 'w') as ini:
            ini.write(re.sub(r'(?m)^COM1=.*$', lambda _: f'COM1={device}', text))

    @classmethod
    def _start_panel(cls):
        panel = Program('Tarn_Relays', [PANEL], cls.env)
        cls.programs.append(panel)
        wait_for(lambda: cls.panel_property('PortOpen') == 'true', 'the panel with its port open')
        return panel

    @classmethod
    def _start_rig(cls):
        port = free_port('127.0.0.1')
        cls.programs.append(Program('rigctld', ['rigctld', '-m', '1', '-T', '127.0.0.1', '-t', str(port)],
                                    cls.env))

        def listening():
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(listening, 'rigctld to listen')
        cls.programs.append(Program('rigbus-hamlib', [HAMLIB_BRIDGE, '--host', '127.0.0.1', '--port', str(port),
                                                      '--interval', '50'], cls.env))
        wait_for(lambda: cls.rigbus('get', 'CAT') == '1', 'rigbus-hamlib to reach the dummy rig')

    @classmethod
    def start_web(cls, args, config=None):
        env = dict(cls.env)
        if config:
            env['XDG_CONFIG_HOME'] = config
        web = Program('tarn-web', [TARN_WEB] + args, env)
        cls.programs.append(web)
        line = web.wait_line('listening on ')
        web.url = line.split('listening on ', 1)[1].split()[0]
        web.port = int(web.url.rsplit(':', 1)[1].strip('/'))
        return web

    @classmethod
    def _start_browser(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for arg in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                    '--window-size=1200,1000', '--no-first-run', '--disable-extensions',
                    '--no-proxy-server', '--ignore-certificate-errors',
                    f'--user-data-dir={os.path.join(cls.dir, "chromium")}'):
            options.add_argument(arg)
        return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)

    @classmethod
    def panel_property(cls, name):
        out = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.tarn.Relays', '--object-path', '/Panel',
                              '--method', 'org.freedesktop.DBus.Properties.Get', 'org.tarn.Relays.Panel', name],
                             env=cls.env, capture_output=True, text=True)
        if out.returncode != 0:
            return None
        return out.stdout.strip()[2:-3]  # "(<value>,)"

    @classmethod
    def rigbus(cls, *args):
        out = subprocess.run([RIGBUS_CLI] + list(args), env=cls.env, capture_output=True, text=True)
        return out.stdout.strip() if out.returncode == 0 else None

    def module_bytes(self):
        """Everything the panel wrote to the module so far."""
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            self.line.extend(chunk)
        return bytes(self.line)

    def drain_module(self):
        self.module_bytes()
        self.line.clear()

    # ---- the page ----------------------------------------------------------------------------

    def open_page(self, url=None):
        self.driver.get(url or self.url)
        wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready === 'true'"),
                 'the page to show its first push')

    def q(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def attr(self, selector, name):
        return self.q(selector).get_attribute(name)

    def text(self, selector):
        return self.driver.execute_script('return document.querySelector(arguments[0]).textContent', selector)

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
        web.stop()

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
        web.stop()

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


if __name__ == '__main__':
    unittest.main(verbosity=2)
