#!/usr/bin/python3
"""Transmit power from the console, in a real browser.

An access point is added as monitor only after "Ask the access point" has
filled in its levels in effect and said what each level means; the agent
polls it and leaves its radios alone. "Apply levels now" on the settings
page and on the overview's legend for differing levels asks the running
agent, which applies the levels between its cycles; the page follows the
request to its outcome per level. With no agent running, the page says
that nobody took the request. Each step leaves a screenshot in
build/tests/web/screenshots/power.

The steps build on each other and run in order.
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world import DATA_DIR, BrowserSuite, wait_until  # noqa: E402

REFUSING_AP = '00:3A:99:D4:00:03'  # ap-tx-refusing.snmprec: refuses some levels
MONITORED_AP = '00:3A:99:A1:00:03'  # ap1.snmprec: added as monitor only
REFUSING_NAME = 'Warehouse north, above the loading bay doors'
# Seconds between the test agent's cycles, as the console is told.
AGENT_PERIOD = 2


def data_file(name):
    return os.path.join(DATA_DIR, name)


class PowerInBrowser(BrowserSuite):
    suite = 'power'
    sign_in_first = True

    @classmethod
    def build_world(cls, w):
        # One simulator each: a simulator's written levels are shared by
        # all the data files it serves.
        cls.sim = w.simulator('refusing', communities=[('public', data_file('ap-tx-refusing.snmprec'))])
        cls.monitored = w.simulator('monitored', communities=[('monitored', data_file('ap1.snmprec'))])
        # Desired: cck 9 (refused), ofdm 8 (refused, fallback 7), the rest accepted.
        w.sql('''
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity)
  VALUES ('%s', '%s', 1, 'public');
INSERT INTO txlevels VALUES ('%s', 9, 8, 4, 3, 2);
INSERT INTO ap_names (apmacaddress, apname, aplocation) VALUES ('%s', '%s', 'Building B');
''' % (REFUSING_AP, cls.sim.address, REFUSING_AP, REFUSING_AP, REFUSING_NAME))
        w.env['QUORVANE_LEVEL_CHECK_INTERVAL'] = '1'
        w.start_agent()
        w.start_console(QUORVANE_WEB_AGENT_PERIOD=str(AGENT_PERIOD))
        wait_until(lambda: w.scalar("SELECT COUNT(*) FROM accesspoints WHERE model IS NOT NULL") == '1',
                   60, 'the agent to poll the access point')

    def outcome_rows(self, box):
        return self.browser.evaluate('''Array.from(document.querySelectorAll(%s),
            r => Array.from(r.children, c => c.textContent))''' % json.dumps(box + ' table.level-results tbody tr'))

    # -- the steps, in order --------------------------------------------------

    def test_01_ask_and_add_monitor_only(self):
        b = self.browser
        self.open('/settings.html')
        b.click('#add-ap')
        b.type_into('#ap-address', self.monitored.address)
        b.type_into('#snmp-community', 'monitored')
        self.assertEqual(b.evaluate('document.getElementById("levels-mode").value'), 'monitor')
        b.click('#probe')
        b.wait_for('document.querySelector("#probe-result.good")', 20, 'the probe to succeed')
        self.assertIn('levels in effect are filled in', b.text('#probe-result'))
        self.assertEqual(b.evaluate('document.getElementById("ap-mac").value'), MONITORED_AP)
        # ap1's levels in effect: cck 1, ofdm 2, radio 2 2, clients 1 and 3.
        self.assertEqual(b.evaluate('["radio1_cck", "radio1_ofdm", "radio2", "radio1_client", "radio2_client"]'
                                    '.map(k => document.getElementById("level-" + k).value)'),
                         ['1', '2', '2', '1', '3'])
        table = b.text('#power-table')
        self.assertIn('Radio 1 supports 8 levels: 1 \u2014 100 mW \u00b7 2 \u2014 50 mW', table)
        self.assertIn('Radio 2 supports 5 levels: 1 \u2014 40 mW', table)
        self.assertIn('in effect: 2 \u2014 20 mW', b.text('.level-meaning[data-level="radio2"]'))
        self.shot('settings-ask-monitor-only')
        b.click('#ap-save')
        b.wait_for('document.querySelector(%s)' % json.dumps('#ap-table tr[data-mac="%s"]' % MONITORED_AP), 15)
        self.assertIn('monitor only', b.text('#ap-table tr[data-mac="%s"]' % MONITORED_AP))
        self.assertEqual(self.world.scalar("SELECT COUNT(*) FROM monitoronly WHERE apmacaddress = '%s'"
                                           % MONITORED_AP), '1')
        self.assertEqual(self.world.scalar("SELECT COUNT(*) FROM txlevels WHERE apmacaddress = '%s'"
                                           % MONITORED_AP), '1')
        # The agent polls it on its next cycle and leaves its radios alone.
        self.open('/')
        card = '.ap-card[data-mac="%s"]' % MONITORED_AP
        b.wait_for('(() => { const c = document.querySelector(%s); return c && c.innerText.includes("AIR-AP1242AG");'
                   ' })()' % json.dumps(card), 45, 'the agent to poll the monitor-only access point')
        self.assertIn('Monitor only', b.text(card + ' .levels-legend'))
        self.assertEqual(b.evaluate('document.querySelectorAll(%s).length' % json.dumps(card + ' table.levels td.differs')), 0)
        self.assertIsNone(b.evaluate('document.querySelector(%s)' % json.dumps(card + ' [data-action="apply-levels"]')))
        self.shot('overview-monitor-only')
        self.assert_no_page_errors()

    def test_02_apply_now_from_settings(self):
        b = self.browser
        self.open('/settings.html')
        b.click('#ap-table tr[data-mac="%s"] [data-action="apply-levels"]' % REFUSING_AP)
        b.wait_for('document.getElementById("apply-outcome").dataset.state === "done"', 60,
                   'the agent to apply the levels')
        self.assertIn('3 applied, 1 fallback, 1 refused; read back', b.text('#apply-outcome .notice'))
        rows = {r[0]: r[1:] for r in self.outcome_rows('#apply-outcome')}
        self.assertEqual(rows['radio 1 CCK'], ['9', '9', 'refused', '1'])
        self.assertEqual(rows['radio 1 OFDM'], ['8', '7', 'refused; fallback applied', '7'])
        self.assertEqual(rows['radio 2'], ['4', '4', 'applied', '4'])
        self.assertEqual(self.world.scalar("SELECT radio1ofdmtxlevel FROM accesspoints WHERE apmacaddress = '%s'"
                                           % REFUSING_AP), '7')
        # The panel names the access point as people know it, with its MAC.
        self.assertEqual(b.text('#apply-title .ap-name'), REFUSING_NAME)
        self.assertEqual(b.text('#apply-title .ap-mac'), REFUSING_AP)
        # The table, with the request's line under the levels, fits its card
        # at 1280 px: Edit and Remove without scrolling sideways.
        b.wait_for('document.querySelector(%s)' % json.dumps(
            '#ap-table tr[data-mac="%s"] .last-request' % REFUSING_AP), 15, 'the request under the levels')
        self.assertLessEqual(*b.evaluate('(w => [w.scrollWidth, w.clientWidth])('
                                         'document.querySelector("#ap-list .table-wrap"))'))
        right = b.evaluate('Math.max(...Array.from(document.querySelectorAll("#ap-table button"), '
                           'e => e.getBoundingClientRect().right))')
        self.assertLessEqual(right, b.evaluate('document.querySelector("#ap-list").getBoundingClientRect().right'))
        self.shot('settings-apply-now')
        self.assert_no_page_errors()

    def test_03_overview_legend_and_action(self):
        b = self.browser
        # Two levels the access point refuses: they differ after applying.
        self.open('/')
        card = '.ap-card[data-mac="%s"]' % REFUSING_AP
        b.wait_for('document.querySelectorAll(%s).length === 2' % json.dumps(card + ' table.levels td.differs'), 30,
                   'the refused levels to show as differing: %s' % b.text(card + ' table.levels'))
        legend = b.text(card + ' .levels-legend')
        self.assertIn('These levels differ from the desired one', legend)
        self.assertTrue(b.evaluate('getComputedStyle(document.querySelector(%s)).borderTopStyle === "solid"'
                                   % json.dumps(card + ' .swatch.differs')), 'the legend shows the swatch')
        self.shot('overview-differs-legend')
        self.world.sql("UPDATE txlevels SET setradio1ccktxlevel = 3, setradio1ofdmtxlevel = 4 "
                       "WHERE apmacaddress = '%s';" % REFUSING_AP)
        box = json.dumps(card + ' .apply-outcome')
        # The card shows the request of the step before until this one's.
        before = b.evaluate('document.querySelector(%s).dataset.request || ""' % box)
        b.click(card + ' [data-action="apply-levels"]')
        b.wait_for('(b => b.dataset.state === "done" && b.dataset.request !== %s)(document.querySelector(%s))'
                   % (json.dumps(before), box), 60, 'the agent to apply the levels')
        rows = {r[0]: r[1:] for r in self.outcome_rows(card + ' .apply-outcome')}
        self.assertEqual(rows['radio 1 CCK'], ['3', '3', 'applied', '3'])
        # The next refresh shows them in effect: nothing differs any more.
        b.wait_for('document.querySelectorAll(%s).length === 0' % json.dumps(card + ' table.levels td.differs'), 30,
                   'the levels in effect to follow')
        self.shot('overview-applied')
        self.assert_no_page_errors()

    def test_04_no_agent_takes_the_request(self):
        b = self.browser
        self.world.stop_agent()
        self.open('/settings.html')
        b.click('#ap-table tr[data-mac="%s"] [data-action="apply-levels"]' % REFUSING_AP)
        b.wait_for('document.getElementById("apply-outcome").dataset.state === "not taken"', 30,
                   'the page to say that no agent took the request')
        self.assertIn('no agent has taken the request', b.text('#apply-outcome'))
        self.shot('settings-not-taken')
        self.assert_no_page_errors()

    def test_05_a_phones_width(self):
        """The settings page at 400 px: each access point a block of labelled
        lines, every button on screen, nothing to scroll sideways."""
        b = self.browser
        b.call('Emulation.setDeviceMetricsOverride', width=400, height=900, deviceScaleFactor=1, mobile=True)
        try:
            self.open('/settings.html')
            self.assertLessEqual(b.evaluate('document.documentElement.scrollWidth'), 400)
            self.assertLessEqual(*b.evaluate('(w => [w.scrollWidth, w.clientWidth])('
                                             'document.querySelector("#ap-list .table-wrap"))'))
            right = b.evaluate('Math.max(...Array.from(document.querySelectorAll("#ap-table button"), '
                               'e => e.getBoundingClientRect().right))')
            self.assertLessEqual(right, 400)
            self.assertEqual(b.evaluate('getComputedStyle(document.querySelector("#ap-table thead")).display'), 'none')
            self.assertIn('Desired levels', b.evaluate('getComputedStyle(document.querySelector(%s), "::before")'
                                                       '.content' % json.dumps('#ap-table tr[data-mac="%s"] '
                                                                               'td[data-label="Desired levels"]'
                                                                               % REFUSING_AP)))
            self.shot('settings-narrow')
            self.assert_no_page_errors()
        finally:
            b.call('Emulation.clearDeviceMetricsOverride')


if __name__ == '__main__':
    unittest.main(verbosity=2)
