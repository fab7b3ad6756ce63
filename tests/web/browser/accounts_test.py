#!/usr/bin/python3
"""Accounts and roles in a real browser.

Headless Chromium, driven through its DevTools protocol, works the accounts
page as an admin (adds a viewer, changes its role, resets its password,
removes it, and is kept from removing the last admin), changes the admin's
own password, and walks a viewer's pages, which must offer no control that
changes something. The database holds an access point and an alert so that
the pages have rows with such controls. Each page leaves a screenshot in
build/tests/web/screenshots/accounts.

The steps build on each other and run in order.
"""
import http.cookiejar
import json
import os
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from world import CONSOLE_PASSWORD, CONSOLE_USER, BrowserSuite, sign_in  # noqa: E402

AP = '00:3A:99:A1:00:03'
STATION = '00:1A:2B:3C:4D:5E'
VIEWER = 'vera'
VIEWER_PASSWORD = 'vera-views-only'
NEW_ADMIN_PASSWORD = 'admin-second-pass'


class Api:
    """The console's JSON interface as a second person in another browser."""

    def __init__(self, base, user, password):
        self.base = base
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        self.csrf = self.call('POST', '/api/login', {'user': user, 'password': password})[1]['csrf_token']

    def call(self, method, path, body=None):
        request = urllib.request.Request(self.base + path, method=method,
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header('Content-Type', 'application/json')
        if method != 'GET' and path != '/api/login':
            request.add_header('X-CSRF-Token', self.csrf)
        try:
            with self.opener.open(request, timeout=30) as response:
                text = response.read().decode()
                return response.status, json.loads(text) if text else None
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read().decode() or 'null')


class AccountsInBrowser(BrowserSuite):
    suite = 'accounts'

    @classmethod
    def build_world(cls, w):
        now = int(time.time())
        w.sql('''
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity)
  VALUES ('%s', '127.0.0.1:16199', 1, 'public');
INSERT INTO txlevels VALUES ('%s', 1, 2, 2, 1, 3);
INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES ('%s', '%s', 1, %d);
''' % (AP, AP, STATION, AP, now - 60))
        w.start_console()

    def page_errors(self):
        """The page's errors, but for the browser's note of each refusal
        (4xx) that a step provoked on purpose and the page showed."""
        return [e for e in self.browser.console_errors()
                if not e.startswith('network: Failed to load resource: the server responded with a status of 4')]

    def open(self, path):
        super().open(path)
        self.assert_no_page_errors()

    def sign_in(self, user, password):
        sign_in(self.browser, self.world.url, user, password, page='/accounts.html')

    def sign_out(self):
        self.browser.click('#logout')
        self.browser.wait_for('location.pathname === "/login.html"', 15, 'the login page after signing out')

    def login_answer(self, user, password):
        try:
            Api(self.world.url, user, password)
            return 200
        except (KeyError, TypeError):
            return 401

    def visible(self, selector):
        """How many elements the selector finds that take up room on the page."""
        return self.browser.evaluate('Array.from(document.querySelectorAll(%s)).filter('
                                     'e => e.getClientRects().length > 0).length' % json.dumps(selector))

    def notice(self, selector):
        self.browser.wait_for('document.querySelector(%s).textContent !== ""' % json.dumps(selector))
        return self.browser.text(selector)

    def account_rows(self):
        return self.browser.evaluate('''Array.from(document.querySelectorAll("#accounts-table tbody tr"), r => [
            r.dataset.name, (r.querySelector("select") || r.querySelector(".badge")).value ||
                            r.querySelector(".badge").textContent])''')

    # -- the steps, in order --------------------------------------------------

    def test_01_admin_adds_a_viewer(self):
        b = self.browser
        self.sign_in(CONSOLE_USER, CONSOLE_PASSWORD)
        self.assertEqual(b.text('#session-user'), CONSOLE_USER)
        self.assertEqual(b.text('#session-role'), 'admin')
        self.assertEqual(self.account_rows(), [[CONSOLE_USER, 'admin']])
        # Refused in the page before anything is sent.
        b.type_into('#add-name', VIEWER)
        b.type_into('#add-password', 'short')
        b.click('#add-save')
        self.assertIn('at least 8', self.notice('#add-form .error[data-for="password"]'))
        b.type_into('#add-password', VIEWER_PASSWORD)
        b.select('#add-role', 'viewer')
        b.click('#add-save')
        b.wait_for('document.querySelectorAll("#accounts-table tbody tr").length === 2', 15, 'the new account')
        self.assertEqual(self.account_rows(), [[CONSOLE_USER, 'admin'], [VIEWER, 'viewer']])
        self.assertIn('added as a viewer', b.text('#add-result'))
        # The same name again: the console's 409 lands on the field.
        b.type_into('#add-name', VIEWER)
        b.type_into('#add-password', VIEWER_PASSWORD)
        b.click('#add-save')
        self.assertIn('exists already', self.notice('#add-form .error[data-for="name"]'))
        self.shot('accounts-admin')
        self.assertEqual(self.page_errors(), [])

    def test_02_the_last_admin_stays(self):
        b = self.browser
        self.open('/accounts.html')
        row = '#accounts-table tr[data-name="%s"]' % CONSOLE_USER
        # An admin resets others' passwords; their own goes through the form above.
        self.assertEqual(self.visible(row + ' [data-action="reset"]'), 0)
        b.click(row + ' [data-action="remove"]')
        b.click(row + ' [data-action="remove"]')
        self.assertIn('last admin', self.notice('#accounts-result'))
        b.select(row + ' select', 'viewer')
        b.wait_for('document.getElementById("accounts-result").textContent.includes("last admin") && '
                   'document.querySelector(%s).value === "admin"' % json.dumps(row + ' select'), 15,
                   'the role change refused and the role shown as it is')
        self.assertEqual(self.account_rows()[0], [CONSOLE_USER, 'admin'])

    def test_03_own_password(self):
        b = self.browser
        self.open('/accounts.html')
        b.type_into('#own-current', 'not the password')
        b.type_into('#own-new', NEW_ADMIN_PASSWORD)
        b.type_into('#own-again', NEW_ADMIN_PASSWORD)
        b.click('#own-save')
        self.assertIn('not your password', self.notice('#own-form .error[data-for="current_password"]'))
        b.type_into('#own-current', CONSOLE_PASSWORD)
        b.type_into('#own-new', NEW_ADMIN_PASSWORD)
        b.type_into('#own-again', 'something else')
        b.click('#own-save')
        self.assertIn('differ', self.notice('#own-form .error[data-for="again"]'))
        b.type_into('#own-again', NEW_ADMIN_PASSWORD)
        b.click('#own-save')
        b.wait_for('document.getElementById("own-result").classList.contains("good")', 15, 'the change confirmed')
        self.shot('own-password')
        # The page goes on in its new session: a change right after works.
        b.select('#accounts-table tr[data-name="%s"] select' % VIEWER, 'admin')
        b.wait_for('document.getElementById("accounts-result").textContent.includes("is now an admin")', 15,
                   'a change after the new password')
        b.select('#accounts-table tr[data-name="%s"] select' % VIEWER, 'viewer')
        b.wait_for('document.getElementById("accounts-result").textContent.includes("is now a viewer")', 15,
                   'the role back')
        self.assertEqual(self.login_answer(CONSOLE_USER, CONSOLE_PASSWORD), 401)
        self.assertEqual(self.login_answer(CONSOLE_USER, NEW_ADMIN_PASSWORD), 200)
        self.assertEqual(self.page_errors(), [])

    def test_04_a_viewer_sees_and_changes_nothing(self):
        b = self.browser
        self.sign_out()
        self.sign_in(VIEWER, VIEWER_PASSWORD)
        self.assertEqual(b.text('#session-role'), 'viewer')
        self.assertEqual(self.account_rows(), [[CONSOLE_USER, 'admin'], [VIEWER, 'viewer']])
        self.assertEqual(self.visible('#accounts-table select, #accounts-table button, #add-form'), 0)
        # Everyone changes their own password.
        self.assertEqual(self.visible('#own-form input:not([hidden]), #own-save'), 4)
        self.shot('accounts-viewer')

        self.open('/alerts.html')
        self.assertEqual(len(b.evaluate('Array.from(document.querySelectorAll("#alerts-table tbody tr"))')), 1)
        self.assertEqual(self.visible('#alerts-table button, #acknowledge-all, #clear-all'), 0)
        self.assertEqual(self.visible('#status-filter button'), 5)
        self.shot('alerts-viewer')

        self.open('/settings.html')
        b.wait_for('document.querySelector("tr[data-mac=\\"%s\\"]") !== null || '
                   'document.body.innerText.includes("%s")' % (AP, AP), 15, 'the access point listed')
        self.assertEqual(self.visible('#add-ap, [data-action="edit"], [data-action="remove"], #thresholds-save'), 0)
        self.assertTrue(b.evaluate('Array.from(document.querySelectorAll("#thresholds-form input"))'
                                   '.every(i => i.disabled && i.value !== "")'))
        # The mail settings show, but neither save nor send a test message.
        self.assertTrue(b.evaluate('Array.from(document.querySelectorAll("#mail-form input"))'
                                   '.every(i => i.disabled)'))
        self.assertEqual(self.visible('#mail-save, #mail-test'), 0)
        self.shot('settings-viewer')

        self.open('/')
        self.shot('overview-viewer')

    def test_05_changes_by_an_admin_reach_the_viewer_at_once(self):
        b = self.browser
        admin = Api(self.world.url, CONSOLE_USER, NEW_ADMIN_PASSWORD)
        # A new role counts in the open session.
        self.assertEqual(admin.call('PUT', '/api/accounts/' + VIEWER, {'role': 'admin'})[0], 200)
        self.open('/settings.html')
        self.assertEqual(b.text('#session-role'), 'admin')
        self.assertGreater(self.visible('#add-ap, [data-action="edit"]'), 0)
        # A reset password ends the session: the next page asks for a login.
        self.assertEqual(admin.call('PUT', '/api/accounts/' + VIEWER, {'password': 'reset-by-admin'})[0], 200)
        b.navigate(self.world.url + '/alerts.html')
        b.wait_for('location.pathname === "/login.html"', 15, 'the login page for an ended session')
        self.sign_in(VIEWER, 'reset-by-admin')
        # Removed: the session ends again, and the name cannot sign in.
        self.assertEqual(admin.call('DELETE', '/api/accounts/' + VIEWER)[0], 204)
        b.navigate(self.world.url + '/accounts.html')
        b.wait_for('location.pathname === "/login.html"', 15, 'the login page for a removed account')
        self.assertEqual(self.login_answer(VIEWER, 'reset-by-admin'), 401)
        self.sign_in(CONSOLE_USER, NEW_ADMIN_PASSWORD)
        self.assertEqual(self.account_rows(), [[CONSOLE_USER, 'admin']])
        self.shot('accounts-after')

    def test_06_a_phones_width(self):
        """The accounts page at 400 px: no sideways scrolling, every control on screen."""
        admin = Api(self.world.url, CONSOLE_USER, NEW_ADMIN_PASSWORD)
        self.assertEqual(admin.call('POST', '/api/accounts', {'name': 'a-rather-long-name-of-the-night-shift',
                                                               'role': 'viewer', 'password': VIEWER_PASSWORD})[0], 201)
        narrow = cdp.Browser(width=400, height=900)
        try:
            sign_in(narrow, self.world.url, CONSOLE_USER, NEW_ADMIN_PASSWORD, page='/accounts.html')
            self.assertLessEqual(narrow.evaluate('document.documentElement.scrollWidth'), 400)
            right = narrow.evaluate('Math.max(...Array.from(document.querySelectorAll('
                                    '"#accounts-table button, #accounts-table select, #add-save, #own-save"), '
                                    'e => e.getBoundingClientRect().right))')
            self.assertLessEqual(right, 400)
            self.assert_no_page_errors(narrow)
            self.shot('accounts-narrow', narrow)
        finally:
            narrow.close()


if __name__ == '__main__':
    unittest.main(verbosity=2)
