#!/usr/bin/python3
"""The log page and a down access point's card in a real browser.

Headless Chromium over a database the real agent fills: one access point
answers, one is set up over SNMP v3 with a wrong privacy pass phrase, so
that the agent logs why it gets no answer. The overview's card of the down
access point must say why and since when and lead to the log filtered on it;
the log page must page through more entries than a page holds, filter by
kind, and show a long message cut, whole on demand. Each page leaves a
screenshot in build/tests/web/screenshots/diag.

The steps build on each other and run in order.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world import CONSOLE_PASSWORD, CONSOLE_USER, DATA_DIR, BrowserSuite, sql_literal, wait_until  # noqa: E402

UP_AP = '00:3A:99:A1:00:03'    # v2c, ap1.snmprec
DOWN_AP = '00:3A:99:B2:00:03'  # v3 with a privacy pass phrase the simulator does not have
V3_USER = {'name': 'shaaes', 'auth_key': 'shaaes-auth-phrase', 'auth_proto': 'SHA',
           'priv_key': 'shaaes-priv-phrase', 'priv_proto': 'AES'}
OLD_ROWS = 130  # logs rows from an hour ago: more than two pages of 50
LONG_TEXT = 'Alert mail through mail.example:25 failed: ' + 'the server said no. ' * 30


class DiagnosticsInBrowser(BrowserSuite):
    suite = 'diag'

    @classmethod
    def build_world(cls, w):
        cls.v2c = w.simulator('v2c', communities=[('public', os.path.join(DATA_DIR, 'ap1.snmprec'))])
        cls.v3 = w.simulator('v3', v3_file=os.path.join(DATA_DIR, 'ap2.snmprec'), v3_users=[V3_USER])
        now = int(time.time())
        rows = ["INSERT INTO logs VALUES (%d, %s);" % (now - 3600 - i, sql_literal(
                    'Timeout: No Response from 10.9.9.%d' % i)) for i in range(OLD_ROWS)]
        rows.append("INSERT INTO logs VALUES (%d, %s);" % (now - 1800, sql_literal(LONG_TEXT)))
        rows.append("INSERT INTO gaps (kind, apmacaddress, fromtimestamp, totimestamp, cyclecount, detail) "
                    "VALUES ('worker_ended', NULL, %d, %d, 1, 'a cycle ended at its deadline');"
                    % (now - 2000, now - 1990))
        w.sql('''
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity)
  VALUES ('%s', '%s', 1, 'public');
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpv3username, snmpv3securitylevel,
                          snmpv3authprot, snmpv3authpassphrase, snmpv3privprot, snmpv3privpassphrase)
  VALUES ('%s', '%s', 3, 'shaaes', 3, 2, 'shaaes-auth-phrase', 2, 'not-the-priv-phrase');
INSERT INTO txlevels VALUES ('%s', 1, 2, 2, 1, 3);
INSERT INTO txlevels VALUES ('%s', 1, 2, 2, 1, 3);
%s
''' % (UP_AP, cls.v2c.address, DOWN_AP, cls.v3.address, UP_AP, DOWN_AP, '\n'.join(rows)))
        w.start_agent()
        w.start_console()
        wait_until(lambda: w.scalar("SELECT COUNT(*) FROM logs WHERE logmessage LIKE '%SNMP request failed%'")
                   not in (None, '0'), 120, 'the agent to log why the v3 access point does not answer')

    def log_rows(self):
        return self.browser.evaluate('''Array.from(document.querySelectorAll("#log-table tbody tr"), r => ({
            source: r.dataset.source, kind: r.dataset.kind,
            cells: Array.from(r.children, c => c.innerText)}))''')

    def wait_reloaded(self, before):
        self.browser.wait_for('document.body.dataset.loaded !== %s' % repr(before), 15, 'the log to reload')

    def loaded(self):
        return self.browser.evaluate('document.body.dataset.loaded')

    # -- the steps, in order ----------------------------------------------------

    def test_01_login(self):
        b = self.browser
        b.navigate(self.world.url + '/')
        b.wait_for('location.pathname === "/login.html"', 15, 'the login page')
        b.type_into('#user', CONSOLE_USER)
        b.type_into('#password', CONSOLE_PASSWORD)
        b.click('#sign-in')
        b.wait_for('location.pathname === "/"', 15, 'the overview after signing in')
        b.wait_for('document.body.dataset.loaded')

    def test_02_down_card_says_why(self):
        b = self.browser
        self.open('/')
        card = '.ap-card[data-mac="%s"]' % DOWN_AP
        b.wait_for('document.querySelector(%r + " .trouble p.mono")' % card, 30, 'the down card\'s reason')
        text = b.text(card + ' .trouble')
        self.assertIn('Why it is down', text)
        self.assertIn('%s: SNMP request failed: the access point answers but ignores the requests of the user '
                      '"shaaes"' % self.v3.address, text)
        self.assertIn('failing since', text)
        self.assertNotIn('not-the-priv-phrase', b.evaluate('document.body.innerText'))
        self.assertIsNone(b.evaluate('document.querySelector(%r)' % ('.ap-card[data-mac="%s"] .trouble' % UP_AP)),
                          'an access point that answers has no reason to be down')
        # Every page links to the log.
        self.assertEqual(b.evaluate('document.querySelector(\'.topbar nav a[data-page="log"]\').getAttribute("href")'),
                         '/log.html')
        self.shot('overview-down-card')
        self.assertEqual(b.console_errors(), [])
        b.click(card + ' .trouble a')
        b.wait_for('location.pathname === "/log.html"', 15, 'the log from the card')
        b.wait_for('document.body.dataset.loaded')

    def test_03_log_filtered_on_the_access_point(self):
        b = self.browser
        self.assertEqual(b.evaluate('new URLSearchParams(location.search).get("ap")'), DOWN_AP)
        self.assertEqual(b.evaluate('document.getElementById("filter-ap").value'), DOWN_AP)
        rows = self.log_rows()
        self.assertTrue(rows, 'the down access point has entries')
        for row in rows:
            self.assertIn(DOWN_AP, row['cells'][2], row)
        self.assertTrue(any('SNMP request failed' in row['cells'][3] for row in rows), rows)
        self.assertIn('current', b.evaluate('document.querySelector(\'.topbar nav a[data-page="log"]\').className'))
        self.shot('log-one-access-point')

    def test_04_paging_and_kinds(self):
        b = self.browser
        self.open('/log.html')
        first = self.log_rows()
        self.assertEqual(len(first), 50)
        self.assertEqual(b.text('#page-of'), 'Page 1')
        self.assertTrue(b.evaluate('document.getElementById("newer").disabled'))
        self.shot('log-page-1')
        seen = [tuple(r['cells']) for r in first]
        pages = 1
        while not b.evaluate('document.getElementById("older").disabled'):
            before = self.loaded()
            b.click('#older')
            self.wait_reloaded(before)
            pages += 1
            seen += [tuple(r['cells']) for r in self.log_rows()]
            self.assertLess(pages, 20)
        self.assertEqual(b.text('#page-of'), 'Page %d' % pages)
        self.assertGreaterEqual(pages, 3)
        self.assertEqual(len(seen), len(set(seen)), 'no entry on two pages')
        old = [c for c in seen if c[3].startswith('Timeout: No Response from 10.9.9.')]
        self.assertEqual(len(old), OLD_ROWS)
        before = self.loaded()
        b.click('#newer')
        self.wait_reloaded(before)
        self.assertEqual(b.text('#page-of'), 'Page %d' % (pages - 1))

        b.select('#filter-kind', 'worker_ended')
        before = self.loaded()
        b.click('#filter-apply')
        self.wait_reloaded(before)
        rows = self.log_rows()
        self.assertEqual([r['cells'][3] for r in rows], ['a cycle ended at its deadline'])
        self.assertEqual(rows[0]['source'], 'gap')
        self.assertIn('Cycle ended early', rows[0]['cells'][1])
        self.assertEqual(b.evaluate('new URLSearchParams(location.search).get("kind")'), 'worker_ended')
        self.shot('log-gaps')

    def test_05_long_message_cut_and_whole(self):
        b = self.browser
        self.open('/log.html?kind=mail')
        cell = '#log-table td.message.long'
        b.wait_for('document.querySelector(%r)' % cell, 10, 'the long mail message')
        shown = b.evaluate('document.querySelector(%r).innerText' % cell)
        self.assertLess(len(shown), 200)
        self.assertEqual(b.evaluate('document.querySelector(%r).title' % cell), LONG_TEXT)
        b.click(cell + ' button')
        whole = b.evaluate('document.querySelector(%r + " .whole").innerText' % cell)
        self.assertEqual(whole.strip(), LONG_TEXT.strip())
        self.shot('log-long-message')
        # A range that holds nothing says so.
        self.open('/log.html?to=1000')
        self.assertEqual(b.text('#log .state'), 'No entries match these filters.')
        self.assertNotIn('null', b.evaluate('document.getElementById("log").innerText'))
        self.assertEqual(b.console_errors(), [])

    def test_06_probe_names_what_failed(self):
        """The settings form's "Ask the access point" says which credential is wrong."""
        b = self.browser
        self.open('/settings.html')
        b.click('#add-ap')
        b.wait_for('!document.getElementById("ap-editor").hidden', 10, 'the access point form')
        right = {'user': 'shaaes', 'level': '3', 'auth': 'shaaes-auth-phrase', 'priv': 'shaaes-priv-phrase'}
        cases = [
            ('a wrong privacy pass phrase', dict(right, priv='not-the-priv-phrase'), 'wrong privacy pass phrase'),
            ('a wrong authentication pass phrase', dict(right, auth='not-the-auth-phrase'),
             'wrong authentication pass phrase'),
            ('an unknown user', dict(right, user='stranger', level='1'), 'does not know the user name "stranger"'),
        ]
        b.type_into('#ap-address', self.v3.address)
        b.select('#snmp-version', '3')
        for what, form, expected in cases:
            b.type_into('#snmp-user', form['user'])
            b.select('#snmp-level', form['level'])
            if form['level'] != '1':
                b.type_into('#snmp-auth-passphrase', form['auth'])
                b.type_into('#snmp-priv-passphrase', form['priv'])
            b.evaluate('document.getElementById("probe-result").className = "notice"')
            b.click('#probe')
            b.wait_for('document.getElementById("probe-result").classList.contains("bad")', 30,
                       'the probe\'s answer for ' + what)
            text = b.text('#probe-result')
            self.assertIn(expected, text, what)
            for secret in ('not-the-priv-phrase', 'not-the-auth-phrase', 'shaaes-auth-phrase'):
                self.assertNotIn(secret, text, what)
            if what == 'a wrong privacy pass phrase':
                self.shot('probe-wrong-privacy')
        b.select('#snmp-version', '2c')
        b.type_into('#ap-address', self.v2c.address)
        b.type_into('#snmp-community', 'not-the-community')
        b.evaluate('document.getElementById("probe-result").className = "notice"')
        b.click('#probe')
        b.wait_for('document.getElementById("probe-result").classList.contains("bad")', 30, 'the v2c probe')
        self.assertIn('no answer (check the address and port, the community', b.text('#probe-result'))
        self.assertEqual(b.console_errors(), [])

    def test_07_narrow(self):
        b = self.browser
        b.call('Emulation.setDeviceMetricsOverride', width=400, height=800, deviceScaleFactor=1, mobile=True)
        try:
            self.open('/log.html')
            self.shot('log-narrow')
            self.assertLessEqual(b.evaluate('document.documentElement.scrollWidth'), 400,
                                 'the page fits 400 px without scrolling sideways')
        finally:
            b.call('Emulation.clearDeviceMetricsOverride')


if __name__ == '__main__':
    unittest.main(verbosity=2)
