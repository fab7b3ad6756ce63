"""The console's real surroundings for browser tests.

A fresh database file, simulated access points (snmpsimd on free UDP ports
of 127.0.0.1), the test build of the agent cycling every few seconds and the
console serving on a free TCP port of 127.0.0.1 - all of them embedded on
the one database file through a SuperClassic Firebird root, as a user's
installation runs them. Everything started here is stopped by close().

BrowserSuite is the harness every browser suite shares: one World, one
Chromium, screenshots in a folder of the suite's own, and what a person
needs to see when a step fails.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import cdp

SOURCE_DIR = os.environ.get('QUORVANE_SOURCE_DIR') or os.path.abspath(
    os.path.join(os.path.dirname(__file__), '..', '..', '..'))
BINARY_DIR = os.environ.get('QUORVANE_BINARY_DIR') or os.path.join(SOURCE_DIR, 'build')
DATA_DIR = os.path.join(SOURCE_DIR, 'tests', 'data', 'snmpsim')
V3_DATA_FILE = os.path.join('1.3.6.1.6.1.1.0', '127.0.0.1.snmprec')

CONSOLE_USER = 'admin'
CONSOLE_PASSWORD = 'console-test-pass'
# Each suite's screenshots go to a folder of its own under this one.
SCREENSHOT_ROOT = os.path.join(BINARY_DIR, 'tests', 'web', 'screenshots')


class WorldError(Exception):
    pass


def wait_until(condition, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    value = condition()
    if value:
        return value
    raise WorldError('timed out after %ds waiting for %s' % (timeout, what))


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


class Simulator:
    """snmpsimd serving data files: v2c by community, and one to v3 users."""

    def __init__(self, work, name, communities=(), v3_file=None, v3_users=()):
        self.dir = os.path.join(work, 'snmpsim-' + name)
        data, cache = os.path.join(self.dir, 'data'), os.path.join(self.dir, 'cache')
        for d in (self.dir, data, cache):
            os.makedirs(d)
        # The simulator drops root for nobody, who reads the data and writes its cache.
        os.chmod(self.dir, 0o755)
        os.chmod(data, 0o755)
        os.chmod(cache, 0o777)
        for community, file in communities:
            self._copy(file, os.path.join(data, community + '.snmprec'))
        if v3_file:
            os.makedirs(os.path.dirname(os.path.join(data, V3_DATA_FILE)), mode=0o755)
            self._copy(v3_file, os.path.join(data, V3_DATA_FILE))
        argv = ['/usr/bin/snmpsimd', '--data-dir=' + data, '--cache-dir=' + cache]
        if os.geteuid() == 0:
            argv += ['--process-user=nobody', '--process-group=nogroup']
        for user in v3_users:
            argv += ['--v3-user=' + user['name'],
                     '--v3-auth-key=' + user['auth_key'], '--v3-auth-proto=' + user['auth_proto'],
                     '--v3-priv-key=' + user['priv_key'], '--v3-priv-proto=' + user['priv_proto']]
        probe = communities[0][0] if communities else V3_DATA_FILE[:-len('.snmprec')]
        self.process = None
        for _ in range(4):  # a free port may be taken before the simulator binds it
            self.port = free_port(socket.SOCK_DGRAM)
            self.log_path = os.path.join(self.dir, 'snmpsimd.log')
            with open(self.log_path, 'ab') as log:
                self.process = subprocess.Popen(
                    argv + ['--agent-udpv4-endpoint=127.0.0.1:%d' % self.port],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            try:
                wait_until(lambda: self.process.poll() is not None or self._answers(probe), 30,
                           'snmpsimd on port %d' % self.port, 0.2)
            except WorldError:
                pass
            if self.process.poll() is None and self._answers(probe):
                return
            self.stop()
        raise WorldError('snmpsimd did not come up:\n' + open(self.log_path, errors='replace').read())

    @staticmethod
    def _copy(source, target):
        shutil.copyfile(source, target)
        os.chmod(target, 0o644)

    def _answers(self, community):
        result = subprocess.run(['/usr/bin/snmpget', '-v2c', '-c', community, '-t', '1', '-r', '0',
                                 self.address, '1.3.6.1.2.1.1.3.0'],
                                stdin=subprocess.DEVNULL, capture_output=True)
        return result.returncode == 0

    @property
    def address(self):
        return '127.0.0.1:%d' % self.port

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)


class World:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix='quorvane-browser.')
        os.chmod(self.work, 0o755)
        self.simulators = []
        self.console = None
        self.supervisor = None
        self.firebird_root = subprocess.run(
            [os.path.join(SOURCE_DIR, 'scripts', 'fb-shared-root')], check=True,
            capture_output=True, text=True).stdout.strip()
        self.db = os.path.join(self.work, 'quorvanemonitor.fdb')
        self.env = dict(os.environ)
        self.env.update({
            'FIREBIRD': self.firebird_root,
            'QUORVANE_DB_NAME': self.db,
            'QUORVANE_DB_USER': 'quorvaneagent',
            'QUORVANE_DB_PASSWORD': '',
        })
        for key in ('QUORVANE_DB_DRIVER', 'QUORVANE_WEB_STATIC', 'QUORVANE_WEB_LISTEN'):
            self.env.pop(key, None)
        try:
            # A copy of the pristine database the build's other tests copy.
            self._run([os.path.join(SOURCE_DIR, 'tests', 'support', 'pristine-db'),
                       os.path.join(BINARY_DIR, 'tests', 'pristine'), self.db])
        except Exception:
            self.close()
            raise

    def _run(self, argv, stdin_text=None, env=None):
        result = subprocess.run(argv, input=stdin_text, capture_output=True, text=True, errors='replace',
                                env=env or self.env, timeout=120)
        if result.returncode != 0:
            raise WorldError('%s failed (%d):\n%s%s' % (' '.join(argv), result.returncode,
                                                       result.stdout, result.stderr))
        return result.stdout

    # -- the database, as its owner -------------------------------------

    def sql(self, script):
        """Runs statements as SYSDBA, embedded through the shared root (the
        agent and the console keep the file open meanwhile)."""
        out = self._run(['/usr/bin/isql-fb', '-q', '-bail', '-user', 'SYSDBA', self.db],
                        'SET BAIL ON;\n' + script + '\nCOMMIT;\n')
        if 'Statement failed' in out or 'SQLSTATE' in out:
            raise WorldError('SQL failed:\n' + out)
        return out

    def rows(self, query):
        """The rows of a query as lists of stripped texts ('<null>' for NULL)."""
        out = self._run(['/usr/bin/isql-fb', '-q', '-user', 'SYSDBA', self.db],
                        'SET HEADING OFF;\nSET LIST OFF;\n' + query.rstrip(';') + ';\n')
        if 'Statement failed' in out or 'SQLSTATE' in out:
            raise WorldError('SQL failed:\n' + out)
        return [line.split() for line in out.splitlines() if line.strip()]

    def scalar(self, query):
        rows = self.rows(query)
        return rows[0][0] if rows else None

    # -- simulated access points ------------------------------------------

    def simulator(self, name, **options):
        sim = Simulator(self.work, name, **options)
        self.simulators.append(sim)
        return sim

    # -- the agent ----------------------------------------------------------

    def start_agent(self):
        """The agent's test build as a daemon, from <root>/bin as installed."""
        root = os.path.join(self.work, 'agent')
        for d in ('bin', 'logs'):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        self.agent_root = root
        agent = os.path.join(BINARY_DIR, 'tests', 'bin', 'quorvaneagent-fast')
        with open(os.path.join(root, 'logs', 'agent.out'), 'ab') as out:
            subprocess.run([agent, '-p'], cwd=os.path.join(root, 'bin'), env=self.env,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, check=True, timeout=30)
        pid_file = os.path.join(root, 'logs', 'quorvaneagent.pid')
        self.supervisor = int(wait_until(
            lambda: os.path.exists(pid_file) and open(pid_file).read().strip(), 30, 'the agent pid file'))

    def agent_output(self):
        try:
            with open(os.path.join(self.agent_root, 'logs', 'agent.out'), errors='replace') as f:
                return f.read()[-4000:]
        except (OSError, AttributeError):
            return ''

    def stop_agent(self):
        if self.supervisor is None:
            return
        pid, self.supervisor = self.supervisor, None
        try:
            with open('/proc/%d/task/%d/children' % (pid, pid)) as f:
                workers = [int(w) for w in f.read().split()]
        except OSError:
            workers = []
        for p in [pid] + workers:
            try:
                os.kill(p, signal.SIGTERM)
            except ProcessLookupError:
                pass
        def ended(p):
            try:
                with open('/proc/%d/stat' % p) as f:
                    return f.read().rsplit(')', 1)[-1].split()[0] == 'Z'
            except OSError:
                return True
        for p in [pid] + workers:
            try:
                wait_until(lambda: ended(p), 10, 'agent process %d to end' % p)
            except (WorldError, OSError):
                try:
                    os.kill(p, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    # -- the console ----------------------------------------------------------

    def start_console(self, **env_changes):
        """quorvaneweb in the foreground with a console user; env_changes
        override its environment (QUORVANE_DB_NAME=... for another database)."""
        web = os.path.join(BINARY_DIR, 'bin', 'quorvaneweb')
        conf = os.path.join(self.work, 'quorvaneweb.conf')
        env = dict(self.env, QUORVANE_WEB_CONF=conf, **env_changes)
        self._run([web, '--set-password', CONSOLE_USER], CONSOLE_PASSWORD + '\n', env)
        self.console_port = free_port(socket.SOCK_STREAM)
        env['QUORVANE_WEB_PORT'] = str(self.console_port)
        self.console_log = os.path.join(self.work, 'quorvaneweb.log')
        with open(self.console_log, 'ab') as log:
            self.console = subprocess.Popen([web], cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT)

        def listening():
            if self.console.poll() is not None:
                raise WorldError('quorvaneweb ended at start:\n' + self.console_output())
            with socket.socket() as s:
                return s.connect_ex(('127.0.0.1', self.console_port)) == 0
        wait_until(listening, 30, 'quorvaneweb to listen')

    @property
    def url(self):
        return 'http://127.0.0.1:%d' % self.console_port

    def console_output(self):
        try:
            with open(self.console_log, errors='replace') as f:
                return f.read()[-4000:]
        except OSError:
            return ''

    def close(self):
        self.stop_agent()
        if self.console and self.console.poll() is None:
            self.console.terminate()
            try:
                self.console.wait(10)
            except subprocess.TimeoutExpired:
                self.console.kill()
                self.console.wait(10)
        for sim in self.simulators:
            sim.stop()
        shutil.rmtree(self.work, ignore_errors=True)


def sign_in(browser, url, user=CONSOLE_USER, password=CONSOLE_PASSWORD, page='/', loaded=True):
    """Signs in through the login page and waits for `page`, and unless
    told otherwise (a page that cannot load) for it to load its data."""
    browser.navigate(url + '/login.html' + ('' if page == '/' else '?next=' + urllib.parse.quote(page, safe='')))
    browser.wait_for('document.getElementById("user")', 15, 'the login page')
    browser.type_into('#user', user)
    browser.type_into('#password', password)
    browser.click('#sign-in')
    arrived = 'location.pathname === %s' % json.dumps(page.split('?')[0])
    if loaded:
        arrived += ' && document.body && document.body.dataset.loaded'
    browser.wait_for(arrived, 30, '%s after signing in as %s' % (page, user))


class BrowserSuite(unittest.TestCase):
    """Steps that build on each other, in one World and one browser.

    A suite names its screenshots' folder (`suite`, under SCREENSHOT_ROOT,
    emptied when it starts), fills its world in build_world (simulators, rows,
    the agent, the console), and may set sign_in_first to begin signed in on
    the overview. A failed step leaves a screenshot, the page's text and the
    agent's and console's output on standard error.
    """
    suite = None
    sign_in_first = False
    world = None
    browser = None

    @classmethod
    def setUpClass(cls):
        assert cls.suite, 'a browser suite names its screenshots folder'
        cls.screenshots = os.path.join(SCREENSHOT_ROOT, cls.suite)
        shutil.rmtree(cls.screenshots, ignore_errors=True)
        os.makedirs(cls.screenshots)
        cls.world = World()
        try:
            cls.build_world(cls.world)
            cls.browser = cdp.Browser()
            if cls.sign_in_first:
                sign_in(cls.browser, cls.world.url)
        except Exception:
            cls._report()
            cls.tearDownClass()
            raise

    @classmethod
    def build_world(cls, world):
        """Fills the world before the browser starts; the console at least."""
        world.start_console()

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()
            cls.browser = None
        if cls.world:
            cls.world.close()
            cls.world = None

    @classmethod
    def _report(cls):
        if cls.world:
            sys.stderr.write('--- agent output\n%s\n--- console output\n%s\n'
                             % (cls.world.agent_output(), cls.world.console_output()))

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            self._report()
            if self.browser:
                try:
                    self.shot('failed-' + self._testMethodName)
                    sys.stderr.write('--- page at failure: %s\n%s\n' % (
                        self.browser.url(), self.browser.evaluate('document.body.innerText')[:3000]))
                except cdp.BrowserError:
                    pass
        return outcome

    def open(self, path):
        self.browser.navigate(self.world.url + path)
        self.browser.wait_for('document.body.dataset.loaded', 30, 'the page %s to load its data' % path)

    def shot(self, name, browser=None):
        """A screenshot of the whole page, of the suite's browser or another."""
        (browser or self.browser).screenshot(os.path.join(self.screenshots, name + '.png'))

    def assert_no_page_errors(self, browser=None, message=None):
        self.assertEqual((browser or self.browser).console_errors(), [], message)
