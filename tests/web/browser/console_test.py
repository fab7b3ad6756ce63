#!/usr/bin/python3
"""The console in a real browser, over a database the real agent fills.

Headless Chromium, driven through its DevTools protocol, works the pages as
a person would: it signs in, reads the overview and the clients, opens a
client whose history spans days, acknowledges, clears and deletes alerts,
adds an access point with SNMP v3 settings that the agent then polls, and
changes a threshold that the next cycle's alerts follow. Hostile texts from
an access point and from the forms must show as text. Each page leaves a
screenshot in build/tests/web/screenshots/console.

The steps build on each other and run in order.
"""
import json
import math
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from world import (CONSOLE_PASSWORD, CONSOLE_USER, DATA_DIR, BrowserSuite, World,  # noqa: E402
                   sign_in, sql_literal, wait_until)

AP1 = '00:3A:99:A1:00:03'         # v2c, ap1.snmprec
AP2 = '00:3A:99:B2:00:03'         # v3 authPriv, ap2.snmprec; added through the settings page
HOSTILE_AP = '00:3A:99:A7:00:03'  # v2c, ap-hostile.snmprec
LAPTOP = '00:1A:2B:3C:4D:5E'      # ap1, -45 dBm: the client with days of history
PHONE = '00:1A:2B:3C:4D:60'       # ap1, -85 dBm / 5 dB: weak
PRINTER = '00:1A:2B:3C:4D:61'     # ap1, -52 dBm: weak only below a raised threshold
EVE = '00:1A:2B:3C:4F:66'         # ap-hostile, -90 dBm: the hostile name
V3_USER = {'name': 'shaaes', 'auth_key': 'shaaes-auth-phrase', 'auth_proto': 'SHA',
           'priv_key': 'shaaes-priv-phrase', 'priv_proto': 'AES'}

# What the page must show for Eve's name: the bytes up to the NUL, control
# characters as escapes, the non-UTF-8 bytes 0xE9 as the console maps them.
EVE_SHOWN = ('Eve\'s "<script>window.__pwned=1</script><img src=x onerror=window.__pwned=1>"'
             '\\r\\nline 2 \u00e9t\u00e9')

HISTORY_DAYS = 3
HISTORY_STEP = 900  # seconds between the inserted readings


def data_file(name):
    return os.path.join(DATA_DIR, name)


class ConsoleInBrowser(BrowserSuite):
    suite = 'console'

    @classmethod
    def build_world(cls, w):
        cls.v2c = w.simulator('v2c', communities=[('public', data_file('ap1.snmprec')),
                                                  ('hostile', data_file('ap-hostile.snmprec'))])
        cls.v3 = w.simulator('v3', v3_file=data_file('ap2.snmprec'), v3_users=[V3_USER])
        # One weak reading alerts, so that every cycle's alerts follow the
        # thresholds at once.
        w.sql('''
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity)
  VALUES ('%s', '%s', 1, 'public');
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity)
  VALUES ('%s', '%s', 1, 'hostile');
INSERT INTO txlevels VALUES ('%s', 1, 2, 2, 1, 3);
INSERT INTO txlevels VALUES ('%s', 1, 2, 3, 1, 2);
UPDATE configuration SET rssithreshold = -80, snrthreshold = 10, windowlength = 10,
                         windowcount = 1, consecutivecount = 1;
''' % (AP1, cls.v2c.address, HOSTILE_AP, cls.v2c.address, AP1, HOSTILE_AP))
        cls.history_start = cls._insert_history()
        w.start_agent()
        w.start_console()
        wait_until(lambda: w.scalar("SELECT COUNT(*) FROM clients WHERE clientmacaddress IN ('%s', '%s')"
                                    % (LAPTOP, EVE)) == '2', 60, 'the agent to store both access points\' clients')

    @classmethod
    def _insert_history(cls):
        """Readings of the laptop over the last days: on AP2 first, then on
        AP1, with a weak stretch; the agent adds the current ones."""
        now = int(time.time())
        start = now - HISTORY_DAYS * 86400
        statements = []
        for i, stamp in enumerate(range(start, now - 600, HISTORY_STEP)):
            if start + 48 * 3600 <= stamp < start + 54 * 3600:
                continue  # six hours without readings: a gap in the chart
            ap = AP2 if stamp < start + 36 * 3600 else AP1
            # A daily swing with some noise, below -80 dBm now and then.
            rssi = round(-66 + 12 * math.sin(i / 12) + (i * 37) % 11 - 5)
            snr = rssi + 95
            statements.append("INSERT INTO signals VALUES ('%s', '%s', %d, %d, %d);"
                              % (ap, LAPTOP, stamp, rssi, snr))
        cls.inserted_readings = len(statements)
        cls.world.sql('\n'.join(statements))
        return start

    # -- helpers ----------------------------------------------------------

    def assert_not_injected(self):
        self.assertIsNone(self.browser.evaluate('window.__pwned === undefined ? null : window.__pwned'),
                          'markup from a stored text ran in the page')

    def alert_row(self, kind, station, ap=AP1):
        return ('#alerts-table tr[data-kind="%d"][data-station="%s"][data-ap="%s"]' % (kind, station, ap))

    def alert_state(self, kind, station, ap=AP1):
        rows = self.world.rows("SELECT acknowledge, cleared FROM alerts WHERE alertid = %d AND "
                               "stationmacaddress = '%s' AND apmacaddress = '%s'" % (kind, station, ap))
        return rows[0] if rows else None

    # -- the steps, in order --------------------------------------------------

    def test_01_login(self):
        b = self.browser
        b.navigate(self.world.url + '/clients.html')
        b.wait_for('location.pathname === "/login.html"', 15, 'the login page for a visitor without a session')
        self.shot('login')
        b.type_into('#user', CONSOLE_USER)
        b.type_into('#password', 'not the password')
        b.click('#sign-in')
        b.wait_for('document.getElementById("login-error").textContent !== ""')
        self.assertEqual(b.text('#login-error'), 'Wrong user or password.')
        self.assertEqual(b.evaluate('location.pathname'), '/login.html')
        b.type_into('#user', CONSOLE_USER)
        b.type_into('#password', CONSOLE_PASSWORD)
        b.click('#sign-in')
        b.wait_for('location.pathname === "/clients.html"', 15, 'the page asked for after signing in')
        b.wait_for('document.body.dataset.loaded')
        self.assertEqual(b.text('#session-user'), CONSOLE_USER)
        # The session cookie is not open to the page's scripts.
        self.assertNotIn('quorvane_session', b.evaluate('document.cookie'))

    def test_02_overview(self):
        b = self.browser
        self.open('/')
        b.wait_for('document.querySelectorAll(".ap-card .badge.good").length === 2', 30,
                   'both access points up')
        cards = b.evaluate('''Array.from(document.querySelectorAll(".ap-card"), c => ({
            mac: c.dataset.mac, text: c.innerText,
            levels: Array.from(c.querySelectorAll("table.levels tbody tr"),
                               r => Array.from(r.children, x => x.textContent))}))''')
        by_mac = {c['mac']: c for c in cards}
        self.assertEqual(set(by_mac), {AP1, HOSTILE_AP})
        ap1 = by_mac[AP1]
        self.assertIn('AIR-AP1242AG-E-K9', ap1['text'])
        self.assertIn('12.4(25d)JA1', ap1['text'])
        self.assertIn('channel 6', ap1['text'])
        self.assertIn('channel 36', ap1['text'])
        self.assertIn('5 clients', ap1['text'])
        # In effect as the simulator reports them; desired as stored.
        self.assertEqual(ap1['levels'], [['radio 1 CCK', '1', '1'], ['radio 1 OFDM', '2', '2'],
                                         ['radio 2', '2', '2'], ['radio 1 clients', '1', '1'],
                                         ['radio 2 clients', '3', '3']])
        counts = b.evaluate('Array.from(document.querySelectorAll("#counts-table tbody tr"), '
                            'r => Array.from(r.children, x => x.textContent))')
        self.assertIn([AP1, '1', 'lab', '2'], counts)
        self.assertIn([AP1, '2', 'guest', '1'], counts)
        b.wait_for('document.querySelectorAll("#open-alerts-table tbody tr").length > 0', 30, 'open alerts')
        open_alerts = b.texts('#open-alerts-table tbody tr')
        self.assertTrue(any('phone-2' in row and 'weak signal in a row' in row for row in open_alerts),
                        open_alerts)
        self.assertTrue(any(EVE_SHOWN in row for row in open_alerts), open_alerts)
        self.assert_not_injected()
        self.assert_no_page_errors()
        self.shot('overview')

    def test_03_clients(self):
        b = self.browser
        self.open('/clients.html')
        rows = b.evaluate('''Array.from(document.querySelectorAll("#clients-table tbody tr"), r => ({
            mac: r.dataset.mac, cells: Array.from(r.children, c => c.textContent),
            weak: Array.from(r.querySelectorAll("td.weak"), c => c.textContent)}))''')
        by_mac = {r['mac']: r for r in rows}
        for mac in (LAPTOP, PHONE, PRINTER, EVE):
            self.assertIn(mac, by_mac)
        self.assertEqual(by_mac[LAPTOP]['cells'][:7],
                         ['laptop-1', LAPTOP, '192.168.100.21', 'lab', AP1, '1', '-45 dBm'])
        self.assertEqual(by_mac[PHONE]['weak'], ['-85 dBm', '5 dB'])
        # Rates as the access point reported them: the phone's 5.5 Mb/s is not cut to 5.
        self.assertEqual((by_mac[LAPTOP]['cells'][8], by_mac[PHONE]['cells'][8]), ('54 Mb/s', '5.5 Mb/s'))
        self.assertEqual(by_mac[LAPTOP]['weak'], [])
        # The hostile name: one text, no markup made of it.
        self.assertEqual(by_mac[EVE]['cells'][0], EVE_SHOWN)
        self.assertEqual(b.evaluate('document.querySelectorAll("#clients-table img, #clients-table script").length'), 0)
        self.assert_not_injected()
        self.shot('clients')

        # Sorted by RSSI, strongest last; then only the weak ones; then one SSID.
        b.click('th[data-sort="rssi"]')
        rssi = b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr td:nth-child(7)"), '
                          'c => parseInt(c.textContent))')
        self.assertEqual(rssi, sorted(rssi))
        b.click('th[data-sort="rssi"]')
        rssi = b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr td:nth-child(7)"), '
                          'c => parseInt(c.textContent))')
        self.assertEqual(rssi, sorted(rssi, reverse=True))
        # The keyboard sorts too.
        b.press_enter('th[data-sort="snr"]')
        snr = b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr td:nth-child(8)"), '
                         'c => parseInt(c.textContent))')
        self.assertEqual(snr, sorted(snr))
        self.assertEqual(b.evaluate('document.activeElement.dataset.sort'), 'snr')
        b.click('#filter-weak')
        weak = b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr"), r => r.dataset.mac)')
        self.assertEqual(set(weak), {PHONE, '00:1A:2B:3C:4D:62', EVE})
        b.click('#filter-weak')
        b.select('#filter-ssid', 'guest')
        guest = b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr"), r => r.dataset.mac)')
        self.assertEqual(set(guest), {PHONE, '00:1A:2B:3C:4D:62'})
        self.assertIn('ssid=guest', b.url())
        b.select('#filter-ssid', '')
        b.select('#filter-ap', HOSTILE_AP)
        self.assertEqual(b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr"), '
                                    'r => r.dataset.mac)'), [EVE])
        self.assert_no_page_errors()

    def test_04_history(self):
        b = self.browser
        self.open('/clients.html')
        b.click('#clients-table tr[data-mac="%s"] td a' % LAPTOP)
        b.wait_for('location.pathname === "/client.html"')
        b.wait_for('document.body.dataset.loaded', 30, 'the day\'s history')
        self.assertEqual(b.text('#client-title'), 'laptop-1')
        b.click('#ranges button[data-range="week"]')
        b.wait_for('Number(document.getElementById("rssi-chart").dataset.points) >= %d'
                   % (self.inserted_readings // 2), 30, 'the week\'s points in the chart')
        chart = b.evaluate('''(() => {
            const r = document.getElementById("rssi-chart"), s = document.getElementById("snr-chart");
            return {rssiPoints: Number(r.dataset.points), rssiThreshold: Number(r.dataset.threshold),
                    snrThreshold: Number(s.dataset.threshold),
                    rssiGaps: Number(r.dataset.gaps), snrGaps: Number(s.dataset.gaps),
                    canvases: r.querySelectorAll("canvas").length + s.querySelectorAll("canvas").length,
                    rssiLegend: document.getElementById("rssi-legend").textContent,
                    snrLegend: document.getElementById("snr-legend").textContent,
                    summary: document.getElementById("history-summary").textContent};
        })()''')
        # Every inserted reading has a bucket of its own over a week, and the
        # agent's current ones add at most a few more.
        self.assertGreaterEqual(chart['rssiPoints'], self.inserted_readings)
        self.assertLessEqual(chart['rssiPoints'], self.inserted_readings + 5)
        # The six quiet hours break the lines; nothing else does.
        self.assertEqual((chart['rssiGaps'], chart['snrGaps']), (1, 1))
        self.assertEqual(chart['rssiThreshold'], -80)
        self.assertEqual(chart['snrThreshold'], 10)
        self.assertGreaterEqual(chart['canvases'], 2)
        self.assertIn('RSSI threshold', chart['rssiLegend'])
        self.assertIn('SNR threshold', chart['snrLegend'])
        self.assertIn('Dashed red: weak at or below -80 dBm', chart['summary'])
        # Roaming: days on AP2, then AP1.
        places = b.evaluate('Array.from(document.querySelectorAll("#locations-table tbody tr"), '
                            'r => r.children[4].textContent)')
        self.assertEqual(places[:2], [AP2, AP1])
        self.assert_no_page_errors()
        self.shot('client-history')

        # A chosen range: the first day only holds readings on AP2.
        start = self.history_start
        b.click('#ranges button[data-range="custom"]')
        b.evaluate('''(() => {
            const f = document.getElementById("range-from"), t = document.getElementById("range-to");
            const local = s => new Date(s * 1000 - new Date(s * 1000).getTimezoneOffset() * 60000)
                                 .toISOString().slice(0, 16);
            f.value = local(%d); t.value = local(%d);
        })()''' % (start + 60, start + 86400))
        b.click('#custom-range button[type="submit"]')
        b.wait_for('document.querySelectorAll("#locations-table tbody tr").length === 1 && '
                   'document.querySelector("#locations-table tbody tr").children[4].textContent === "%s"' % AP2,
                   30, 'the chosen range on AP2 alone')
        points = int(b.evaluate('document.getElementById("rssi-chart").dataset.points'))
        self.assertGreater(points, 80)
        self.assertLess(points, 100)

        # A client seen only in the last minutes opens on the last hour.
        self.open('/client.html?mac=%s' % PRINTER)
        self.assertEqual(b.text('#ranges button.current'), 'Last hour')
        self.assertGreater(int(b.evaluate('document.getElementById("rssi-chart").dataset.points')), 0)

    def test_05_alerts(self):
        b = self.browser
        self.open('/alerts.html')
        b.wait_for('document.querySelector(%s)' % json.dumps(self.alert_row(1001, PHONE)), 30, 'phone-2\'s alert')
        self.assertEqual(b.text(self.alert_row(1001, PHONE) + ' td:first-child'), 'weak signal in a row')
        self.assertEqual(b.text(self.alert_row(1003, PHONE) + ' td:first-child'), 'poor SNR in a row')
        self.assertEqual(b.text(self.alert_row(1001, EVE, HOSTILE_AP) + ' td:nth-child(2) a'), EVE_SHOWN)
        self.assert_not_injected()
        self.shot('alerts')

        b.click(self.alert_row(1001, PHONE) + ' button[data-action="acknowledge"]')
        b.wait_for('(document.querySelector(%s + " td.status") || {}).textContent === "acknowledged"'
                   % json.dumps(self.alert_row(1001, PHONE)), 15, 'the acknowledged status')
        self.assertEqual(self.alert_state(1001, PHONE), ['1', '0'])
        b.click(self.alert_row(1001, PHONE) + ' button[data-action="clear"]')
        b.wait_for('!document.querySelector(%s)' % json.dumps(self.alert_row(1001, PHONE)), 15,
                   'the cleared alert to leave the open ones')
        self.assertEqual(self.alert_state(1001, PHONE), ['1', '1'])
        b.click('#status-filter button[data-status="cleared"]')
        b.wait_for('(document.querySelector(%s + " td.status") || {}).textContent === "cleared"'
                   % json.dumps(self.alert_row(1001, PHONE)), 15, 'the alert among the cleared ones')

        # Deleted, an alert whose cause lasts is raised again by a later cycle.
        b.click('#status-filter button[data-status="open"]')
        b.wait_for('document.querySelector(%s)' % json.dumps(self.alert_row(1002, PHONE)))
        delete = self.alert_row(1002, PHONE) + ' button[data-action="delete"]'
        b.click(delete)
        self.assertEqual(b.text(delete), 'Really delete?')
        before = time.time()
        b.click(delete)
        b.wait_for('document.getElementById("action-result").textContent.includes("deleted")', 15)
        raised = wait_until(lambda: self.world.rows(
            "SELECT alerttimestamp FROM alerts WHERE alertid = 1002 AND stationmacaddress = '%s'" % PHONE), 30,
            'the deleted alert to be raised again')
        self.assertGreaterEqual(int(raised[0][0]), int(before) - 1)
        self.assert_no_page_errors()

    def test_06_settings_checks_input(self):
        b = self.browser
        self.open('/settings.html')
        b.click('#add-ap')
        b.type_into('#ap-address', '300.1.2.3')
        b.type_into('#ap-mac', '00:3A:99')
        b.select('#snmp-version', '3')
        b.type_into('#snmp-user', 'monitor')
        b.type_into('#snmp-auth-passphrase', 'short')
        b.type_into('#snmp-priv-passphrase', 'long enough')
        b.select('#levels-mode', 'apply')
        b.type_into('#level-radio1_cck', '9')
        for level in ('radio1_ofdm', 'radio2', 'radio1_client', 'radio2_client'):
            b.type_into('#level-' + level, '3')
        b.click('#ap-save')
        errors = b.evaluate('Object.fromEntries(Array.from(document.querySelectorAll("#ap-form .error[data-for]"), '
                            'e => [e.dataset.for, e.textContent]).filter(e => e[1]))')
        self.assertEqual(set(errors), {'address', 'mac', 'snmp.auth_passphrase', 'desired_levels.radio1_cck'})
        self.assertIn('00:3A:99:A1:00:03', errors['mac'])
        self.assertIn('at least 8 characters', errors['snmp.auth_passphrase'])
        self.assertIn('between 1 and 8', errors['desired_levels.radio1_cck'])
        self.shot('settings-input-checks')
        self.assertEqual(self.world.scalar('SELECT COUNT(*) FROM accesspoints'), '2')

        # Hostile form input is stored as given and shown as text; control
        # characters are refused with a message.
        hostile_user = 'o\'neil "<script>window.__pwned=1</script><b>x</b>" n\u00e9'
        b.type_into('#ap-address', '127.0.0.1:9')
        b.type_into('#ap-mac', '00:3a:99:ee:00:03')
        b.select('#snmp-level', '1')
        b.evaluate('document.getElementById("snmp-user").value = "line\\r\\nbreak\\u0000"')
        b.select('#levels-mode', 'monitor')
        b.click('#ap-save')
        self.assertIn('control characters', b.text('#ap-form .error[data-for="snmp.user"]'))
        b.type_into('#snmp-user', hostile_user)
        b.click('#ap-save')
        b.wait_for('document.querySelector("#ap-table tr[data-mac=\\"00:3A:99:EE:00:03\\"]")', 15,
                   'the new entry in the list')
        shown = b.text('#ap-table tr[data-mac="00:3A:99:EE:00:03"] td:nth-child(4) .mono')
        self.assertEqual(shown, hostile_user)
        self.assertEqual(self.world.rows("SELECT snmpv3username FROM accesspoints "
                                         "WHERE apmacaddress = '00:3A:99:EE:00:03'"),
                         [hostile_user.split()])
        self.assert_not_injected()
        self.shot('settings-hostile-input')
        remove = '#ap-table tr[data-mac="00:3A:99:EE:00:03"] button[data-action="remove"]'
        b.click(remove)
        b.click(remove)
        b.wait_for('!document.querySelector("#ap-table tr[data-mac=\\"00:3A:99:EE:00:03\\"]")', 15)
        self.assertEqual(self.world.scalar("SELECT COUNT(*) FROM accesspoints WHERE apmacaddress = "
                                           "'00:3A:99:EE:00:03'"), '0')
        self.assert_no_page_errors()

    def test_07_add_v3_access_point(self):
        b = self.browser
        self.open('/settings.html')
        # The agent serves two access points: the hostile one makes room.
        remove = '#ap-table tr[data-mac="%s"] button[data-action="remove"]' % HOSTILE_AP
        b.click(remove)
        b.click(remove)
        b.wait_for('!document.querySelector(%s)' % json.dumps('#ap-table tr[data-mac="%s"]' % HOSTILE_AP), 15)

        b.click('#add-ap')
        b.type_into('#ap-address', self.v3.address)
        b.select('#snmp-version', '3')
        b.type_into('#snmp-user', V3_USER['name'])
        b.select('#snmp-level', '3')
        b.select('#snmp-auth-protocol', 'SHA')
        b.type_into('#snmp-auth-passphrase', V3_USER['auth_key'])
        b.select('#snmp-priv-protocol', 'AES')
        b.type_into('#snmp-priv-passphrase', 'not-the-priv-phrase')
        b.click('#probe')
        b.wait_for('document.querySelector("#probe-result.bad")', 20, 'the probe to fail with a wrong pass phrase')
        self.assertEqual(b.evaluate('document.getElementById("ap-mac").value'), '')
        b.type_into('#snmp-priv-passphrase', V3_USER['priv_key'])
        b.click('#probe')
        b.wait_for('document.querySelector("#probe-result.good")', 20, 'the probe to succeed')
        self.assertIn('credentials work', b.text('#probe-result'))
        self.assertEqual(b.evaluate('document.getElementById("ap-mac").value'), AP2)
        b.select('#levels-mode', 'apply')
        for level, value in zip(('radio1_cck', 'radio1_ofdm', 'radio2', 'radio1_client', 'radio2_client'),
                                ('2', '7', '5', '4', '4')):
            b.type_into('#level-' + level, value)
        self.shot('settings-add-v3')
        b.click('#ap-save')
        b.wait_for('document.querySelector(%s)' % json.dumps('#ap-table tr[data-mac="%s"]' % AP2), 15)
        self.assertEqual(self.world.rows(
            "SELECT snmpversion, snmpv3username, snmpv3securitylevel, snmpv3authprot, snmpv3authpassphrase, "
            "snmpv3privprot, snmpv3privpassphrase FROM accesspoints WHERE apmacaddress = '%s'" % AP2),
            [['3', 'shaaes', '3', '2', V3_USER['auth_key'], '2', V3_USER['priv_key']]])

        # The pass phrases never come back to the browser.
        self.open('/settings.html')
        page = b.evaluate('document.documentElement.outerHTML')
        api = b.evaluate('fetch("/api/settings/access-points").then(r => r.text())')
        for secret in (V3_USER['auth_key'], V3_USER['priv_key'], 'public', 'hostile'):
            self.assertNotIn(secret, page)
            self.assertNotIn(secret, api)
        self.assertIn('pass phrase stored', b.text('#ap-table tr[data-mac="%s"]' % AP2))
        self.shot('settings')

        # Its stored pass phrases go only to its own address: with another
        # one, the form asks for them again and the console refuses without.
        b.click('#ap-table tr[data-mac="%s"] button[data-action="edit"]' % AP2)
        self.assertIn('leave empty to keep it', b.text('.hint[data-secret="auth_passphrase"]'))
        b.type_into('#ap-address', '127.0.0.1:9')
        self.assertIn('address changed', b.text('.hint[data-secret="auth_passphrase"]'))
        self.assertIn('address changed', b.text('.hint[data-secret="priv_passphrase"]'))
        b.click('#probe')
        b.wait_for('document.querySelector("#probe-result.bad")', 15, 'the probe to be refused before asking')
        self.assertTrue(b.text('#ap-form .error[data-for="snmp.auth_passphrase"]'))
        self.shot('settings-address-changed')
        b.click('#ap-cancel')
        self.assertEqual(self.world.scalar("SELECT apipaddress FROM accesspoints WHERE apmacaddress = '%s'" % AP2),
                         self.v3.address)

        # The agent polls it on its next cycle.
        self.open('/')
        b.wait_for('''(() => {
            const card = document.querySelector('.ap-card[data-mac="%s"]');
            return card && card.innerText.includes("AIR-CAP2602I-E-K9") && card.querySelector(".badge.good");
        })()''' % AP2, 45, 'the agent to poll the new access point')
        self.assertIn('3 clients', b.text('.ap-card[data-mac="%s"]' % AP2))
        # The agent's health line: cycles complete, nothing waits.
        self.assertTrue(b.text('#health').startswith('Last complete cycle '), b.text('#health'))
        self.assertEqual(b.evaluate('document.getElementById("health").className'), 'notice good')
        self.assert_no_page_errors()
        self.shot('overview-after-adding')

    def test_07b_edit_keeps_secrets(self):
        b = self.browser
        self.open('/settings.html')
        b.click('#ap-table tr[data-mac="%s"] button[data-action="edit"]' % AP1)
        b.wait_for('!document.getElementById("ap-editor").hidden')
        self.assertTrue(b.evaluate('document.getElementById("ap-mac").readOnly'))
        self.assertEqual(b.evaluate('document.getElementById("snmp-community").value'), '')
        self.assertIn('stored; leave empty to keep it', b.text('[data-secret="community"]'))
        b.type_into('#level-radio2', '4')
        b.click('#ap-save')
        b.wait_for('document.getElementById("ap-result").textContent.includes("saved")', 15)
        self.assertEqual(self.world.rows(
            "SELECT a.snmpcommunity, t.setradio2txlevel FROM accesspoints a JOIN txlevels t "
            "ON t.apmacaddress = a.apmacaddress WHERE a.apmacaddress = '%s'" % AP1), [['public', '4']])
        # The overview marks the level that now differs from the one in effect.
        self.open('/')
        self.assertEqual(b.evaluate(
            'Array.from(document.querySelectorAll(\'.ap-card[data-mac="%s"] table.levels tbody tr\'), '
            'r => r.children[1].className)' % AP1), ['', '', 'differs', '', ''])
        self.assert_no_page_errors()

    def test_08_thresholds_steer_alerts(self):
        b = self.browser
        printer_alerts = ("SELECT COUNT(*) FROM alerts WHERE alertid = 1001 AND stationmacaddress = '%s'"
                          % PRINTER)
        self.assertEqual(self.world.scalar(printer_alerts), '0')
        self.open('/settings.html')
        self.assertEqual(b.evaluate('document.getElementById("th-rssi").value'), '-80')
        b.type_into('#th-rssi', '-130')
        b.click('#thresholds-save')
        self.assertIn('between -120 and 0', b.text('#thresholds-form .error[data-for="rssi"]'))
        b.type_into('#th-rssi', '-50')
        b.click('#thresholds-save')
        b.wait_for('document.querySelector("#thresholds-result.good")', 15, 'the thresholds to be saved')
        self.assertEqual(self.world.scalar('SELECT rssithreshold FROM configuration'), '-50')
        wait_until(lambda: self.world.scalar(printer_alerts) == '1', 30,
                   'the next cycle to alert on printer-2 at the new threshold')
        self.open('/alerts.html')
        b.wait_for('document.querySelector(%s)' % json.dumps(self.alert_row(1001, PRINTER)), 15)
        self.assertEqual(b.text(self.alert_row(1001, PRINTER) + ' td:nth-child(2) a'), 'printer-2')
        self.assert_no_page_errors()
        self.shot('alerts-after-threshold')

        # Every listed alert at once; the agent may raise more meanwhile.
        listed = b.evaluate('Array.from(document.querySelectorAll("#alerts-table tbody tr"), '
                            'r => [r.dataset.kind, r.dataset.station, r.dataset.ap])')
        self.assertGreater(len(listed), 5)
        b.click('#acknowledge-all')
        b.wait_for('document.getElementById("action-result").textContent.includes("acknowledged")', 30)
        said = b.text('#action-result').split()
        self.assertEqual(said[1:], ['alerts', 'acknowledged.'])
        self.assertGreaterEqual(int(said[0]), len(listed))
        for kind, station, ap in listed:
            self.assertEqual(self.alert_state(int(kind), station, ap)[0], '1', (kind, station, ap))

    def test_09_sign_out(self):
        b = self.browser
        self.open('/alerts.html')
        b.click('#logout')
        b.wait_for('location.pathname === "/login.html"', 15, 'the login page after signing out')
        for page in ('/', '/settings.html', '/client.html?mac=%s' % LAPTOP):
            b.navigate(self.world.url + page)
            self.assertEqual(b.evaluate('location.pathname'), '/login.html', page)
        self.assertEqual(b.evaluate('fetch("/api/overview").then(r => r.status)'), 401)
        # Signing in returns to the page that was asked for, with its query.
        b.navigate(self.world.url + '/client.html?mac=%s&range=week' % LAPTOP)
        self.assertEqual(b.evaluate('location.pathname'), '/login.html')
        b.type_into('#user', CONSOLE_USER)
        b.type_into('#password', CONSOLE_PASSWORD)
        b.click('#sign-in')
        b.wait_for('location.pathname === "/client.html"', 15, 'the page asked for after signing in')
        b.wait_for('document.body.dataset.loaded', 30)
        self.assertEqual(b.text('#client-title'), 'laptop-1')
        self.assertEqual(b.text('#ranges button.current'), 'Week')
        # A "next" that leads off this console, however spelt, is not
        # followed: the browser drops tabs and line breaks and reads "\" as "/".
        for next_page in ('%2F%2Fexample.com%2F', '/%09/evil.example', '/%0A/evil.example',
                          '/%5Cevil.example', '/%5C%09/evil.example', 'https://evil.example/',
                          '/login.html%3Fnext%3D%2F%2Fevil.example'):
            b.wait_for('document.body.dataset.loaded', 30, 'the page loaded, its sign-out wired')
            b.click('#logout')
            b.wait_for('location.pathname === "/login.html"', 15)
            b.navigate(self.world.url + '/login.html?next=' + next_page)
            b.type_into('#user', CONSOLE_USER)
            b.type_into('#password', CONSOLE_PASSWORD)
            b.click('#sign-in')
            b.wait_for('location.pathname === "/" && location.host === %s' % json.dumps(self.world.url[7:]), 15,
                       'the overview, not what next=%s names' % next_page)

    def test_10_long_lists_names_and_narrow_screens(self):
        b = self.browser
        w = self.world
        # Names that differ in a number sort by it, a long name keeps its row
        # one line high, and 35 more alerts come a page at a time.
        long_name = 'x' * 300
        rows = [('node-10', '00:1A:2B:3C:6E:0A'), ('node-2', '00:1A:2B:3C:6E:02'),
                ('node-1', '00:1A:2B:3C:6E:01'), (long_name, '00:1A:2B:3C:6E:0F')]
        statements = ["INSERT INTO clients (id, clientname, apmacaddress, apinterface, clientmacaddress, ssid, rssi, "
                      "snr, readingtimestamp) VALUES (%d, %s, '%s', 1, '%s', 'lab', -50, 40, %d);"
                      % (9000 + i, sql_literal(name), AP1, mac, int(time.time()))
                      for i, (name, mac) in enumerate(rows)]
        statements += ["INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) "
                       "VALUES ('00:1A:2B:3C:6F:%02X', '%s', 1001, %d);" % (i, AP1, int(time.time()) - i)
                       for i in range(35)]
        w.sql('\n'.join(statements))
        try:
            self.open('/clients.html?sort=name')
            names = b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr td:first-child"), '
                               'c => c.textContent)')
            nodes = [n for n in names if n.startswith('node-')]
            self.assertEqual(nodes, ['node-1', 'node-2', 'node-10'])
            row = '#clients-table tr[data-mac="00:1A:2B:3C:6E:0F"]'
            self.assertEqual(b.evaluate('document.querySelector(%s).title' % json.dumps(row + ' td:first-child')),
                             long_name)
            heights = b.evaluate('Array.from(document.querySelectorAll("#clients-table tbody tr"), r => r.offsetHeight)')
            self.assertLessEqual(max(heights), 2 * min(heights), 'a long name makes its row taller')
            self.assert_no_page_errors()

            self.open('/alerts.html?status=all')
            self.assertEqual(len(b.texts('#alerts-table tbody tr')), 20)
            pages = b.text('#page-of')
            self.assertRegex(pages, r'^Page 1 of [2-9]$')
            b.click('#alerts-pager button:last-child')
            b.wait_for('document.getElementById("page-of").textContent.startsWith("Page 2 ")', 15, 'the second page')
            self.assertIn('page=2', b.url())
            self.assert_no_page_errors()
            self.shot('alerts-paged')

            # A phone's width: no sideways scrolling, RSSI and SNR on screen.
            narrow = cdp.Browser(width=430, height=900)
            try:
                sign_in(narrow, w.url)
                for page in ('/clients.html', '/', '/alerts.html', '/settings.html', '/client.html?mac=%s' % LAPTOP):
                    narrow.navigate(w.url + page)
                    narrow.wait_for('document.body.dataset.loaded', 30, page)
                    self.assertLessEqual(narrow.evaluate('document.documentElement.scrollWidth'), 430, page)
                    self.assert_no_page_errors(narrow, page)
                    if page == '/clients.html':
                        right = narrow.evaluate('Math.max(...Array.from(document.querySelectorAll('
                                                '"#clients-table th[data-sort=rssi], #clients-table th[data-sort=snr]"), '
                                                'h => h.getBoundingClientRect().right))')
                        self.assertLessEqual(right, 430)
                    self.shot('narrow-%s' % (page.strip('/').split('.')[0] or 'overview'), narrow)
            finally:
                narrow.close()
        finally:
            w.sql("DELETE FROM clients WHERE id >= 9000;\n"
                  "DELETE FROM alerts WHERE stationmacaddress STARTING WITH '00:1A:2B:3C:6F:';")


class EmptyAndUnreachable(BrowserSuite):
    """The states a new installation and a failing database show: pages say
    that there is nothing yet, or what went wrong, instead of staying blank."""
    suite = 'console-empty'

    def state_of(self, path, selector, url=None):
        self.browser.navigate((url or self.world.url) + path)
        self.browser.wait_for('document.querySelector(%s) && !document.querySelector(%s + " .loading")'
                              % (json.dumps(selector), json.dumps(selector)), 15, 'the state of ' + path)
        return self.browser.text(selector)

    def test_empty_database(self):
        sign_in(self.browser, self.world.url)
        self.assertIn('No access points yet', self.state_of('/', '#access-points'))
        self.assertIn('No client was seen', self.browser.text('#client-counts'))
        self.assertIn('No open alerts', self.browser.text('#open-alerts'))
        self.shot('empty-overview')
        self.assertIn('No clients yet', self.state_of('/clients.html', '#clients'))
        self.assertIn('No open alerts', self.state_of('/alerts.html', '#alerts'))
        self.assertIn('No access points yet', self.state_of('/settings.html', '#ap-list'))
        self.browser.navigate(self.world.url + '/client.html?mac=%s' % LAPTOP)
        self.browser.wait_for('document.querySelector("#history-state .state.empty")', 15)
        self.assertIn('No readings between', self.browser.text('#history-state'))
        self.browser.navigate(self.world.url + '/client.html?mac=not-a-mac')
        self.browser.wait_for('document.getElementById("page-error").textContent', 15)
        self.assertIn('names no client', self.browser.text('#page-error'))
        self.assert_no_page_errors()

    def test_unreachable_database(self):
        # A second console on a database file that is not there.
        other = World.__new__(World)
        other.__dict__.update(self.world.__dict__)
        other.console = None
        other.work = os.path.join(self.world.work, 'other')
        os.makedirs(other.work)
        other.start_console(QUORVANE_DB_NAME=os.path.join(other.work, 'missing.fdb'))
        try:
            sign_in(self.browser, other.url, loaded=False)
            shown = self.state_of('/', '#access-points', other.url)
            self.assertIn('database is not reachable', shown)
            self.assertIn('Shown once the console can read the database', self.browser.text('#client-counts'))
            self.shot('database-unreachable')
            self.assertIn('database is not reachable', self.state_of('/clients.html', '#clients', other.url))
        finally:
            other.console.terminate()
            other.console.wait(10)


if __name__ == '__main__':
    unittest.main(verbosity=2)
