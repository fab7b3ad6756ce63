// Overview: every access point with its state and levels, client counts
// and open alerts; refreshed every 10 seconds while the page is open.
'use strict';

(() => {
  const {el, clear, visible, textOrDash} = Q;
  const REFRESH_SECONDS = 10;

  function apBadge(ap) {
    if (!ap.polled) return Q.badge('', 'not polled');
    if (ap.last_answer === null) return Q.badge('warn', 'no answer yet');
    return ap.up ? Q.badge('good', 'up') : Q.badge('bad', 'down');
  }

  // Each access point's apply-now box, kept across refreshes so that a
  // request being followed stays on the page.
  const applyBoxes = new Map();
  const RECENT_REQUEST_SECONDS = 600;
  const following = new Set();

  function applyBox(ap) {
    let box = applyBoxes.get(ap.mac);
    if (!box) {
      box = el('div', {class: 'apply-outcome', dataset: {mac: ap.mac}});
      applyBoxes.set(ap.mac, box);
    }
    // A request finished long ago is history, found on the settings page.
    const request = ap.level_request && !(ap.level_request.finished_at &&
      Date.now() / 1000 - ap.level_request.finished_at > RECENT_REQUEST_SECONDS) ? ap.level_request : null;
    const shown = request ? `${request.id}:${request.state}` : '';
    if (request && !following.has(ap.mac) && box.dataset.shown !== shown) {
      QL.render(box, request);
      box.dataset.shown = shown;
      if (request.state !== 'done' && request.state !== 'expired') follow(ap.mac, box, QL.follow(box, request));
    }
    return box;
  }

  function follow(mac, box, followed) {
    following.add(mac);
    followed.finally(() => following.delete(mac));
  }

  function applyButton(ap, box) {
    const button = QL.button();
    button.addEventListener('click', () => {
      follow(ap.mac, box, QL.applyNow(ap.mac, box, button, () => refresh()));
    });
    return button;
  }

  function levelsTable(ap) {
    let differing = 0;
    const rows = ap.levels.map(level => {
      const differs = level.in_effect !== null && level.desired !== null && level.in_effect !== level.desired;
      if (differs) ++differing;
      return el('tr', {},
        el('th', {scope: 'row'}, level.caption),
        el('td', {class: differs ? 'differs' : null, title: differs ? 'differs from the desired level' : null},
           Q.formatNumber(level.in_effect)),
        el('td', {}, ap.monitor_only ? 'as is' : Q.formatNumber(level.desired)));
    });
    const box = applyBox(ap);
    const table = el('table', {class: 'levels'},
      el('thead', {}, el('tr', {}, el('th', {}, 'Transmit power'), el('th', {}, 'in effect'), el('th', {}, 'desired'))),
      el('tbody', {}, rows));
    let legend = null;
    if (ap.monitor_only) {
      legend = el('p', {class: 'levels-legend hint'},
        'Monitor only: the agent reads these levels and leaves the radios as they are. ',
        el('a', {href: '/settings.html'}, 'Choose desired levels in Settings.'));
    } else if (differing) {
      legend = el('div', {class: 'levels-legend'},
        el('p', {}, el('span', {class: 'swatch differs', 'aria-hidden': 'true'}),
          ` ${differing === 1 ? 'This level differs' : 'These levels differ'} from the desired one: the desired ` +
          'levels take effect once applied (here, or by quorvaneagent -s), unless the access point refuses them.'),
        applyButton(ap, box));
    }
    return [table, legend, box];
  }

  // Why a down access point is down: the agent's newest SNMP failures naming
  // it, since when they come, and the way to the rest in the log.
  function trouble(ap, now) {
    const log = el('a', {href: '/log.html?ap=' + encodeURIComponent(ap.mac)}, 'Its entries in the log');
    if (!ap.trouble) {
      return el('div', {class: 'trouble'},
        el('p', {}, 'The agent logged no SNMP failure for it in the last week.'), log);
    }
    return el('div', {class: 'trouble'},
      el('strong', {}, 'Why it is down'),
      ap.trouble.messages.map(m => el('p', {class: 'mono'}, visible(m))),
      el('p', {class: 'muted'},
        `Last failure ${Q.formatAgo(now, ap.trouble.at)} (${Q.formatTime(ap.trouble.at)}); ` +
        `failing since ${Q.formatTime(ap.trouble.since)}.`),
      log);
  }

  function apCard(ap, now) {
    const radios = ap.radios.map(r =>
      el('span', {class: 'radio-fact'}, `radio ${r.radio}: channel ${Q.formatNumber(r.channel)}`,
         r.mac ? el('span', {class: 'mono muted'}, ` (${r.mac})`) : null));
    const answer = ap.last_answer === null ? 'never'
      : `${Q.formatAgo(now, ap.last_answer)} (${Q.formatTime(ap.last_answer)})`;
    const title = ap.name
      ? el('h2', {class: 'ap-title', title: visible(ap.name)}, visible(ap.name))
      : el('h2', {class: 'mono'}, ap.mac);
    return el('article', {class: 'card ap-card', dataset: {mac: ap.mac}},
      el('div', {class: 'card-head'},
        title, apBadge(ap),
        el('a', {class: 'right', href: '/clients.html?ap=' + encodeURIComponent(ap.mac)},
           `${ap.clients || 0} client${ap.clients === 1 ? '' : 's'}`)),
      el('dl', {class: 'facts'},
        ap.name ? [el('dt', {}, 'MAC'), el('dd', {class: 'mono'}, ap.mac)] : null,
        ap.location ? [el('dt', {}, 'Location'), el('dd', {class: 'location'}, visible(ap.location))] : null,
        el('dt', {}, 'Address'), el('dd', {class: 'mono'}, textOrDash(ap.address)),
        el('dt', {}, 'Model'), el('dd', {}, textOrDash(ap.model)),
        el('dt', {}, 'Firmware'), el('dd', {}, textOrDash(ap.firmware)),
        el('dt', {}, 'Uptime'), el('dd', {}, Q.formatDuration(ap.uptime_seconds)),
        el('dt', {}, 'Channels'), el('dd', {}, radios.length ? radios : '\u2013'),
        el('dt', {}, 'Timeouts'), el('dd', {class: ap.timeouts >= 5 ? 'bad-text' : null}, Q.formatNumber(ap.timeouts)),
        el('dt', {}, 'Last answer'), el('dd', {class: 'last-answer'}, answer)),
      ap.up ? null : trouble(ap, now),
      ...levelsTable(ap),
      ap.polled ? null : el('p', {class: 'hint'},
        'No desired transmit-power levels are set, so the agent does not poll this access point. ',
        el('a', {href: '/settings.html'}, 'Set them in Settings.')));
  }

  function summary(data) {
    const up = data.access_points.filter(ap => ap.up).length;
    const clients = data.access_points.reduce((n, ap) => n + (ap.clients || 0), 0);
    const tile = (value, label, kind) =>
      el('div', {class: 'tile ' + (kind || '')}, el('strong', {}, String(value)), el('span', {}, label));
    return [
      tile(`${up} / ${data.access_points.length}`, 'access points up',
           up < data.access_points.length ? 'bad' : 'good'),
      tile(clients, 'clients now'),
      tile(data.open_alerts.length, 'open alerts', data.open_alerts.length ? 'bad' : 'good'),
      tile(`${data.thresholds.rssi} dBm / ${data.thresholds.snr} dB`, 'weak signal / poor SNR at or below'),
    ];
  }

  function countsTable(data) {
    if (!data.client_counts.length) {
      return el('div', {class: 'state'}, 'No client was seen in the last three minutes.');
    }
    const rows = data.client_counts.map(c => el('tr', {},
      el('td', {class: 'ap'}, Q.apOf(c)),
      el('td', {class: 'num'}, Q.formatNumber(c.radio)),
      el('td', {class: 'text'}, el('a', {
        href: '/clients.html?ap=' + encodeURIComponent(c.ap_mac) + '&ssid=' + encodeURIComponent(c.ssid)},
        textOrDash(c.ssid))),
      el('td', {class: 'num'}, String(c.clients))));
    return el('div', {class: 'table-wrap'}, el('table', {id: 'counts-table'},
      el('thead', {}, el('tr', {}, el('th', {}, 'Access point'), el('th', {class: 'num'}, 'Radio'),
                            el('th', {}, 'SSID'), el('th', {class: 'num'}, 'Clients'))),
      el('tbody', {}, rows)));
  }

  // The newest few; the alerts page has them all.
  const ALERTS_SHOWN = 10;

  function alertsTable(data) {
    if (!data.open_alerts.length) return el('div', {class: 'state'}, 'No open alerts.');
    const rows = data.open_alerts.slice(0, ALERTS_SHOWN).map(a => el('tr', {},
      el('td', {}, a.kind),
      el('td', {class: 'text'}, a.kind_id === 1005 ? '\u2013'
        : Q.macLink(a.station_mac, a.client_name ? visible(a.client_name) : a.station_mac)),
      el('td', {class: 'ap'}, Q.apOf(a)),
      el('td', {class: 'time'}, Q.formatTime(a.raised_at)),
      el('td', {}, Q.alertStatusBadge(a.status))));
    const more = data.open_alerts.length - ALERTS_SHOWN;
    return [el('div', {class: 'table-wrap'}, el('table', {id: 'open-alerts-table'},
      el('thead', {}, el('tr', {}, ['Kind', 'Client', 'Access point', 'Raised', 'Status'].map(h => el('th', {}, h)))),
      el('tbody', {}, rows))),
      more > 0 ? el('p', {class: 'count-line'}, `and ${more} older open alert${more === 1 ? '' : 's'}: `,
                    el('a', {href: '/alerts.html'}, 'see all')) : null];
  }

  // The agent's health line: green while cycles complete and nothing waits,
  // amber when the spool or alert mail is behind, red when no cycle completes.
  function showHealth(health) {
    const line = document.getElementById('health');
    const behind = health.spool_depth > 0 || (health.unmailed_alerts || 0) > 0;
    const tone = health.state === 'ok' ? (behind ? 'warn' : 'good') : 'bad';
    line.className = `notice ${tone}`;
    line.dataset.state = health.state;
    line.textContent = health.line;
  }

  async function refresh() {
    const error = document.getElementById('refresh-error');
    const list = document.getElementById('access-points');
    let data;
    try {
      data = await Q.api('GET', '/api/overview');
    } catch (e) {
      if (document.body.dataset.loaded) {
        error.textContent = `Refresh failed: ${e.message}`;
      } else {
        Q.showState(list, 'error', e.message);
        for (const id of ['client-counts', 'open-alerts']) {
          Q.showState(document.getElementById(id), 'empty', 'Shown once the console can read the database.');
        }
      }
      return;
    }
    error.textContent = '';
    showHealth(data.health);
    clear(document.getElementById('summary')).append(...summary(data));
    clear(list);
    if (!data.access_points.length) {
      list.append(el('div', {class: 'card state'}, 'No access points yet. ',
                     el('a', {href: '/settings.html'}, 'Add one in Settings.')));
    } else {
      list.append(...data.access_points.map(ap => apCard(ap, data.now)));
    }
    clear(document.getElementById('client-counts')).append(countsTable(data));
    clear(document.getElementById('open-alerts')).append(...[].concat(alertsTable(data)).filter(Boolean));
    document.getElementById('updated').textContent =
      `Updated ${Q.formatTime(data.now)} · refreshes every ${REFRESH_SECONDS} s`;
    document.body.dataset.loaded = String(data.now);
  }

  Q.startPage('overview').then(() => Q.every(REFRESH_SECONDS, refresh));
})();
