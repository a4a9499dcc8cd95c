#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The station for tarn-web's browser tests and benchmark: a private bus with Rigbus activated from
the build tree, the real relay panel on a pty, hamlib's dummy rig behind rigctld and rigbus-hamlib,
tarn-web on loopback and one headless Chromium driven by Selenium.

To be run inside a user and network namespace of its own (`unshare --user --map-root-user --net`):
start() brings its loopback device up and adds 10.87.0.1 to it, so that a server listening "off
loopback" can be tried without any port being reachable from outside."""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

BUILD = os.environ.get('TARN_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build'))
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
        """Ends it (when it still runs) and gives its exit status; a hang counts as a failure."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                self.hung = True
        if not self.process.stderr.closed:
            self.reader.join(5)
            self.process.stderr.close()
        return None if getattr(self, 'hung', False) else self.process.returncode


class StationFixture:
    """Class-level state, shared by every case of a test class (one browser session for all)."""

    @classmethod
    def start_station(cls, rig=True):
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
        subprocess.run(['ip', 'addr', 'add', f'{OFF_LOOPBACK}/32', 'dev', 'lo'], check=True)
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
        if rig:
            cls._start_rig()
        cls.web = cls.start_web(['--listen', '127.0.0.1:0'])
        cls.url = cls.web.url
        cls.driver = cls._start_browser()

    @classmethod
    def stop_station(cls, show_logs=True):
        """Stops everything; raises when a tarn-web did not end cleanly on SIGTERM (under the
        sanitizers, that is where their reports end up)."""
        unclean = []
        try:
            cls.driver.quit()
        finally:
            for program in reversed(cls.programs):
                status = program.stop()
                if program.name == 'tarn-web' and status != 0:
                    unclean.append(f'{" ".join(program.process.args[1:])}: {status}')
                if show_logs:
                    # What each program said, for a person reading a failed run.
                    for line in program.lines:
                        print(f'[{program.name}] {line}', file=sys.stderr)
            cls.daemon.terminate()
            cls.daemon.wait()
            cls.daemon.stdout.close()
            os.close(cls.master)
            os.close(cls.slave)
            cls.tmp.cleanup()
        if unclean:
            raise AssertionError('tarn-web did not end cleanly: ' + '; '.join(unclean))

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
        # The browser and its driver on the private bus too: nothing of theirs reaches the session's.
        os.environ['DBUS_SESSION_BUS_ADDRESS'] = cls.env['DBUS_SESSION_BUS_ADDRESS']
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
