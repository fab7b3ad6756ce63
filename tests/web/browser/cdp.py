"""Headless Chromium driven through its DevTools protocol.

A small client over python3-websocket: one browser per Browser object, with
a fresh profile in a temporary directory, one page, and the few protocol
calls the console tests need (navigate, evaluate, type, screenshot). Every
wait is bounded; the browser is stopped when the object is closed.
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

import websocket

CHROMIUM = '/usr/bin/chromium'

# Chromium in a container: no sandbox (no user namespaces), no GPU, and none
# of the background traffic to outside hosts that a fresh profile starts.
FLAGS = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--disable-extensions', '--no-default-browser-check',
    '--hide-scrollbars', '--mute-audio', '--remote-debugging-address=127.0.0.1',
    '--remote-debugging-port=0', '--no-proxy-server', '--disable-breakpad', '--disable-crash-reporter',
    # Names resolve to nothing but loopback: the tests reach 127.0.0.1 only.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    '--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication',
]


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, width=1280, height=900):
        self.profile = tempfile.mkdtemp(prefix='quorvane-chromium.')
        self.log_path = os.path.join(self.profile, 'chromium.log')
        self._log = open(self.log_path, 'wb')
        self.process = subprocess.Popen(
            [CHROMIUM, *FLAGS, '--user-data-dir=' + self.profile,
             '--window-size=%d,%d' % (width, height), 'about:blank'],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True)  # its helper processes stay in its group
        self._next_id = 0
        self.ws = None
        self.events = []
        try:
            port = self._devtools_port()
            self.ws = websocket.create_connection(self._page_socket(port), timeout=30,
                                                  suppress_origin=True)
            self.call('Page.enable')
            self.call('Runtime.enable')
            # The browser's own reports (a content security policy that
            # blocks something, a failed load) come through the Log domain.
            self.call('Log.enable')
            self.call('Emulation.setDeviceMetricsOverride', width=width, height=height,
                      deviceScaleFactor=1, mobile=False)
        except Exception:
            self.close()
            raise

    def _devtools_port(self):
        marker = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise BrowserError('chromium ended at start:\n' + self.log())
            try:
                with open(marker) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise BrowserError('chromium did not open its DevTools port:\n' + self.log())

    def _page_socket(self, port):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            with urllib.request.urlopen('http://127.0.0.1:%d/json/list' % port, timeout=5) as r:
                targets = json.load(r)
            pages = [t for t in targets if t.get('type') == 'page']
            if pages:
                return pages[0]['webSocketDebuggerUrl']
            time.sleep(0.1)
        raise BrowserError('chromium has no page to drive')

    def log(self):
        try:
            with open(self.log_path, 'rb') as f:
                return f.read().decode('utf-8', 'replace')[-4000:]
        except OSError:
            return ''

    def close(self):
        if self.ws is not None:
            try:
                self.ws.close()
            except Exception:
                pass
            self.ws = None
        # The whole group: helper processes that outlive the browser would
        # write into the profile after it is removed.
        group = self.process.pid
        for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
            try:
                os.killpg(group, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline and not self._group_gone(group):
                time.sleep(0.05)
            if self._group_gone(group):
                break
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def _group_gone(self, group):
        self.process.poll()  # reap the browser itself
        try:
            os.killpg(group, 0)
            return False
        except ProcessLookupError:
            return True

    # -- protocol -------------------------------------------------------

    def call(self, method, timeout=30, **params):
        """Sends one command and returns its result; events that arrive
        meanwhile are kept in self.events."""
        self._next_id += 1
        ident = self._next_id
        self.ws.send(json.dumps({'id': ident, 'method': method, 'params': params}))
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError('no answer to %s within %ds' % (method, timeout))
            self.ws.settimeout(left)
            message = json.loads(self.ws.recv())
            if message.get('id') == ident:
                if 'error' in message:
                    raise BrowserError('%s: %s' % (method, message['error']))
                return message.get('result', {})
            if 'method' in message:
                self.events.append(message)

    def evaluate(self, expression, timeout=30):
        """The value of a JavaScript expression (promises are awaited);
        an exception in the page becomes a BrowserError."""
        result = self.call('Runtime.evaluate', timeout=timeout, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if 'exceptionDetails' in result:
            details = result['exceptionDetails']
            text = details.get('exception', {}).get('description') or details.get('text')
            raise BrowserError('in the page: %s\n(%s)' % (text, expression))
        return result['result'].get('value')

    def navigate(self, url, timeout=30):
        self.events.clear()
        result = self.call('Page.navigate', url=url)
        if result.get('errorText'):
            raise BrowserError('navigation to %s failed: %s' % (url, result['errorText']))
        self.wait_for('document.readyState === "complete"', timeout)

    def wait_for(self, expression, timeout=30, message=None):
        """Polls a JavaScript condition until it is true; returns its value
        (True for an element)."""
        deadline = time.monotonic() + timeout
        last_error = None
        probe = '(() => { const v = (%s); return v instanceof Node ? true : v; })()' % expression
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(probe)
                if value:
                    return value
            except BrowserError as e:
                last_error = e
            time.sleep(0.1)
        raise BrowserError('timed out waiting for %s%s%s' % (
            message or expression, '\nlast error: ' if last_error else '', last_error or ''))

    def url(self):
        return self.evaluate('location.href')

    def click(self, selector):
        """A real mouse click in the middle of the element, as a person would."""
        box = self.evaluate('''(() => {
            const e = document.querySelector(%s);
            if (!e) return null;
            e.scrollIntoView({block: 'center'});
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.height];
        })()''' % json.dumps(selector))
        if not box or box[2] == 0 or box[3] == 0:
            raise BrowserError('nothing visible to click at %s' % selector)
        for kind in ('mousePressed', 'mouseReleased'):
            self.call('Input.dispatchMouseEvent', type=kind, x=box[0], y=box[1],
                      button='left', clickCount=1)

    def type_into(self, selector, text):
        """Focuses a field, selects what it holds and types text over it."""
        self.evaluate('''(() => {
            const e = document.querySelector(%s);
            e.focus();
            if (e.select) e.select();
        })()''' % json.dumps(selector))
        if text:
            self.call('Input.insertText', text=text)
        else:
            self.call('Input.dispatchKeyEvent', type='keyDown', key='Delete', code='Delete',
                      windowsVirtualKeyCode=46)
            self.call('Input.dispatchKeyEvent', type='keyUp', key='Delete', code='Delete',
                      windowsVirtualKeyCode=46)

    def press_enter(self, selector):
        """Focuses an element and presses Enter on the keyboard."""
        self.evaluate('document.querySelector(%s).focus()' % json.dumps(selector))
        for kind in ('keyDown', 'keyUp'):
            self.call('Input.dispatchKeyEvent', type=kind, key='Enter', code='Enter',
                      windowsVirtualKeyCode=13, text='\r' if kind == 'keyDown' else '')

    def select(self, selector, value):
        self.evaluate('''(() => {
            const e = document.querySelector(%s);
            e.value = %s;
            e.dispatchEvent(new Event('change', {bubbles: true}));
        })()''' % (json.dumps(selector), json.dumps(value)))

    def text(self, selector):
        return self.evaluate('(document.querySelector(%s) || {}).textContent' % json.dumps(selector))

    def texts(self, selector):
        return self.evaluate('Array.from(document.querySelectorAll(%s), e => e.textContent)'
                             % json.dumps(selector))

    def screenshot(self, path, full_page=True):
        params = {'format': 'png'}
        if full_page:
            size = self.evaluate('[document.documentElement.scrollWidth, '
                                 'document.documentElement.scrollHeight]')
            params['clip'] = {'x': 0, 'y': 0, 'width': size[0], 'height': size[1], 'scale': 1}
            params['captureBeyondViewport'] = True
        data = self.call('Page.captureScreenshot', **params)['data']
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(base64.b64decode(data))

    def console_errors(self):
        """Exceptions, console errors and the browser's own error reports (a blocked
        inline style, a failed load) since the last navigation."""
        found = []
        for event in self.events:
            if event['method'] == 'Runtime.exceptionThrown':
                found.append(event['params']['exceptionDetails'].get('text', ''))
            elif (event['method'] == 'Runtime.consoleAPICalled'
                  and event['params'].get('type') == 'error'):
                found.append(' '.join(str(a.get('value', a.get('description', '')))
                                      for a in event['params'].get('args', [])))
            elif event['method'] == 'Log.entryAdded' and event['params']['entry'].get('level') == 'error':
                entry = event['params']['entry']
                found.append('%s: %s' % (entry.get('source', ''), entry.get('text', '')))
        return found
