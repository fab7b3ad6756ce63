#!/usr/bin/python3
"""Access point names and alert mail in a real browser.

Headless Chromium gives an access point a long name and a location on the
settings page and finds them wherever the access point shows: the overview's
card and counts, the clients list, a client's page, the alerts, cut to one
line with the whole text on hover, the MAC beside it. Then it sets alert
mail on the same page, sends a test message through a real SMTP server
(aiosmtpd) and reads the server's answer, and the agent's next alert mail
reaches that server with the name in it. A refusing server's answer shows
too. Screenshots go to build/tests/web/screenshots/names.

The steps build on each other and run in order.
"""
import email
import email.policy
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from world import (CONSOLE_PASSWORD, CONSOLE_USER, DATA_DIR, SOURCE_DIR, BrowserSuite,  # noqa: E402
                   free_port, sign_in, wait_until)
import socket  # noqa: E402

AP1 = '00:3A:99:A1:00:03'     # ap1.snmprec: phone-2 is weak there
LAPTOP = '00:1A:2B:3C:4D:5E'
NAME = 'Lobby \u2013 east wing, beside the stairs to the conference rooms on the first floor'
LOCATION = 'Building A, ground floor'


class SmtpSink:
    """tests/support/smtp_sink.py: aiosmtpd storing what it accepts."""

    def __init__(self, work, mode=None):
        self.dir = os.path.join(work, 'smtp-%s' % (mode or 'store'))
        os.makedirs(self.dir)
        self.port = free_port(socket.SOCK_STREAM)
        argv = ['/usr/bin/python3', os.path.join(SOURCE_DIR, 'tests', 'support', 'smtp_sink.py'),
                str(self.port), self.dir] + ([mode] if mode else [])
        self.log = open(os.path.join(work, 'smtp-%s.log' % (mode or 'store')), 'ab')
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)

        def listening():
            if self.process.poll() is not None:
                raise AssertionError('smtp_sink.py ended at start')
            with socket.socket() as s:
                return s.connect_ex(('127.0.0.1', self.port)) == 0
        wait_until(listening, 30, 'the SMTP server to listen')

    def messages(self):
        return sorted(f for f in os.listdir(self.dir) if f.endswith('.eml'))

    def read(self, name):
        with open(os.path.join(self.dir, name), errors='replace') as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.log.close()


class NamesInBrowser(BrowserSuite):
    suite = 'names'
    sinks = []

    @classmethod
    def build_world(cls, w):
        sim = w.simulator('v2c', communities=[('public', os.path.join(DATA_DIR, 'ap1.snmprec'))])
        w.sql('''
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity)
  VALUES ('%s', '%s', 1, 'public');
INSERT INTO txlevels VALUES ('%s', 1, 2, 2, 1, 3);
UPDATE configuration SET rssithreshold = -80, snrthreshold = 10, windowlength = 10,
                         windowcount = 1, consecutivecount = 1;
''' % (AP1, sim.address, AP1))
        w.start_agent()
        w.start_console()
        wait_until(lambda: w.scalar("SELECT COUNT(*) FROM alerts") not in (None, '0'), 60,
                   'the agent to raise the weak clients\' alerts')
        cls.sink = SmtpSink(w.work)
        cls.sinks.append(cls.sink)
        cls.refusing = SmtpSink(w.work, 'refuse')
        cls.sinks.append(cls.refusing)

    @classmethod
    def tearDownClass(cls):
        for sink in cls.sinks:
            sink.stop()
        cls.sinks = []
        super().tearDownClass()

    def labels(self, selector):
        """The access point labels under selector: name, MAC, hover text,
        and whether the name is cut on screen."""
        return self.browser.evaluate('''Array.from(document.querySelectorAll(%r), l => {
            const name = l.querySelector(".ap-name");
            return {name: name ? name.textContent : null, mac: l.querySelector(".ap-mac").textContent,
                    title: l.title || null, cut: name ? name.scrollWidth > name.clientWidth : false};
        })''' % (selector + ' .ap-label'))

    def assert_named(self, selector, cut=True):
        labels = self.labels(selector)
        self.assertTrue(labels, 'no named access point under ' + selector)
        for label in labels:
            self.assertEqual(label['name'], NAME)
            self.assertEqual(label['mac'], AP1)
            self.assertEqual(label['title'], '%s \u00b7 %s (%s)' % (NAME, LOCATION, AP1))
            if cut:
                self.assertTrue(label['cut'], 'the long name takes one line, cut: %r' % label)

    def test_01_name_an_access_point(self):
        b = self.browser
        b.navigate(self.world.url + '/settings.html')
        b.wait_for('location.pathname === "/login.html"', 15, 'the login page')
        b.type_into('#user', CONSOLE_USER)
        b.type_into('#password', CONSOLE_PASSWORD)
        b.click('#sign-in')
        b.wait_for('location.pathname === "/settings.html" && document.body.dataset.loaded', 30,
                   'the settings page after signing in')
        b.click('#ap-table tr[data-mac="%s"] button[data-action="edit"]' % AP1)
        b.type_into('#ap-name', 'x\u0007y')
        b.click('#ap-save')
        b.wait_for('document.querySelector(".error[data-for=name]").textContent !== ""', 10,
                   'the name refused')
        self.assertIn('control characters', b.text('.error[data-for=name]'))
        b.type_into('#ap-name', NAME)
        b.type_into('#ap-location', LOCATION)
        b.click('#ap-save')
        b.wait_for('document.getElementById("ap-editor").hidden', 15, 'the editor to close after saving')
        self.assertIn('saved', b.text('#ap-result'))
        self.assertEqual(self.world.rows("SELECT apmacaddress FROM ap_names WHERE apname IS NOT NULL"), [[AP1]])
        self.assert_named('#ap-table')
        self.assert_no_page_errors()
        self.shot('settings')

    def test_02_overview(self):
        b = self.browser
        self.open('/')
        card = b.evaluate('''(() => { const c = document.querySelector(".ap-card");
            const h = c.querySelector("h2");
            return {title: h.textContent, hover: h.title, cut: h.scrollWidth > h.clientWidth,
                    facts: Array.from(c.querySelectorAll("dl.facts dt"), dt => [dt.textContent,
                                      dt.nextElementSibling.textContent])}; })()''')
        self.assertEqual(card['title'], NAME)
        self.assertEqual(card['hover'], NAME)
        facts = dict(card['facts'])
        self.assertEqual(facts['MAC'], AP1)
        self.assertEqual(facts['Location'], LOCATION)
        self.assert_named('#counts-table')
        b.wait_for('document.querySelectorAll("#open-alerts-table .ap-label").length > 0', 30, 'open alerts')
        self.assert_named('#open-alerts-table')
        self.assert_no_page_errors()
        self.shot('overview')

    def test_03_clients_and_a_client(self):
        b = self.browser
        self.open('/clients.html')
        self.assert_named('#clients-table')
        # The access point filter names it too, and the search finds it.
        options = b.evaluate('Array.from(document.querySelectorAll("#filter-ap option"), o => o.textContent)')
        self.assertIn('%s (%s)' % (NAME, AP1), options)
        b.type_into('#search', 'east wing')
        shown = b.evaluate('document.querySelectorAll("#clients-table tbody tr[data-mac]").length')
        self.assertGreater(shown, 0)
        self.shot('clients')
        self.open('/client.html?mac=' + LAPTOP + '&range=hour')
        b.wait_for('document.querySelectorAll("#locations-table .ap-label").length > 0', 30,
                   'where the client was connected')
        self.assert_named('#client-rows')
        self.assert_named('#locations-table')
        self.assert_no_page_errors()
        self.shot('client')

    def test_04_alerts(self):
        self.open('/alerts.html')
        self.assert_named('#alerts-table')
        self.assert_no_page_errors()
        self.shot('alerts')

    def test_05_mail_settings_and_a_test_message(self):
        b = self.browser
        self.open('/settings.html')
        hint = b.text('[data-effect="to"]')
        self.assertIn('In effect: none, from the default', hint)
        b.type_into('#mail-to', 'ops@site.test')
        b.type_into('#mail-sender', 'monitor@site.test')
        b.type_into('#mail-server', '127.0.0.1')
        b.type_into('#mail-port', str(self.sink.port))
        b.click('#mail-save')
        b.wait_for('document.getElementById("mail-result").textContent.includes("saved")', 15, 'mail saved')
        self.assertEqual(b.text('[data-effect="to"]'), 'In effect: \u201cops@site.test\u201d, from this page.')
        b.click('#mail-test')
        b.wait_for('document.getElementById("mail-test-result").classList.contains("good") || '
                   'document.getElementById("mail-test-result").classList.contains("bad")', 60,
                   'the test message\'s outcome')
        answer = b.text('#mail-test-result')
        self.assertIn('127.0.0.1:%d accepted the test message for ops@site.test' % self.sink.port, answer)
        self.assertIn('\u201c250 ', answer)
        wait_until(lambda: self.sink.messages(), 30, 'the test message at the server')
        self.assertIn('Subject: Quorvane Monitor test message', self.sink.read(self.sink.messages()[0]))
        self.assert_no_page_errors()
        self.shot('mail-sent')

    def test_06_alert_mail_names_the_access_point(self):
        # The agent reads the console's mail settings at its next cycle and
        # mails the alerts raised since.
        self.world.sql("DELETE FROM alerts;")
        mailed = wait_until(lambda: [m for m in self.sink.messages()
                                     if 'Quorvane Monitor Alert' in self.sink.read(m)], 60,
                            'alert mail from the agent')
        body = self.sink.read(mailed[0])
        self.assertIn('Access point: %s (%s)' % (NAME, AP1), body)
        # The subject names it too, encoded as a mail reader decodes it.
        message = email.message_from_string(body, policy=email.policy.default)
        self.assertEqual(str(message['Subject']), 'Quorvane Monitor Alert: %s (%s)' % (NAME, AP1))
        self.assertIn('Location:     %s' % LOCATION, body)

    def test_07_a_refusing_server_answers(self):
        b = self.browser
        self.open('/settings.html')
        b.type_into('#mail-port', str(self.refusing.port))
        b.click('#mail-save')
        b.wait_for('document.getElementById("mail-result").textContent.includes("saved")', 15, 'mail saved')
        b.click('#mail-test')
        b.wait_for('document.getElementById("mail-test-result").classList.contains("bad")', 60,
                   'the refusal')
        answer = b.text('#mail-test-result')
        self.assertIn('failed (Server rejected mail!!): the server answered \u201c554 5.7.1 ', answer)
        self.assert_no_page_errors()
        self.shot('mail-refused')
        # Nothing listens on the port: the page says the connection was refused.
        b.type_into('#mail-port', str(free_port(socket.SOCK_STREAM)))
        b.evaluate('document.getElementById("mail-result").textContent = ""')
        b.click('#mail-save')
        b.wait_for('document.getElementById("mail-result").textContent.includes("saved")', 15, 'mail saved')
        b.evaluate('document.getElementById("mail-test-result").className = "notice"')
        b.click('#mail-test')
        b.wait_for('document.getElementById("mail-test-result").classList.contains("bad")', 60,
                   'the failed connection')
        self.assertIn('failed (Connection to mailserver failed: connection refused).', b.text('#mail-test-result'))
        self.assert_no_page_errors()
        self.shot('mail-connection-refused')

    def test_08_narrow_screen(self):
        # A phone's width: the card's long title takes one line, cut, and no
        # page scrolls sideways for a name.
        narrow = cdp.Browser(width=430, height=900)
        try:
            sign_in(narrow, self.world.url)
            title = narrow.evaluate('(() => { const h = document.querySelector(".ap-card h2");'
                                    'return {cut: h.scrollWidth > h.clientWidth, hover: h.title}; })()')
            self.assertEqual(title, {'cut': True, 'hover': NAME})
            self.shot('narrow-overview', narrow)
            for page in ('/', '/clients.html', '/alerts.html', '/settings.html'):
                narrow.navigate(self.world.url + page)
                narrow.wait_for('document.body.dataset.loaded', 30, page)
                self.assertLessEqual(narrow.evaluate('document.documentElement.scrollWidth'), 430, page)
                self.assert_no_page_errors(narrow, page)
            self.shot('narrow-settings', narrow)
        finally:
            narrow.close()


if __name__ == '__main__':
    unittest.main(verbosity=2)
