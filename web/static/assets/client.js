// A client's history: RSSI and SNR over a chosen time range as two charts
// (dygraphs) with the alert thresholds drawn in, and the access points and
// radios it was connected to over that range.
//
// The server sends at most a few thousand buckets, each with min/avg/max;
// the charts draw the band between min and max around the average line.
'use strict';

(() => {
  const {el, clear, visible, textOrDash} = Q;
  const RANGES = {hour: 3600, day: 86400, week: 7 * 86400, month: 30 * 86400};
  const params = new URLSearchParams(location.search);
  const mac = (params.get('mac') || '').toUpperCase();
  const charts = {};

  function pageError(message) {
    document.getElementById('page-error').textContent = message;
  }

  // --- the client's rows ---------------------------------------------

  async function showFacts() {
    const box = document.getElementById('client-facts');
    let data;
    try {
      data = await Q.api('GET', '/api/clients');
    } catch (e) {
      Q.showState(box, 'error', e.message);
      return;
    }
    const rows = data.clients.filter(c => c.mac === mac).sort((a, b) => b.seen_at - a.seen_at);
    if (!rows.length) {
      document.getElementById('client-title').textContent = mac;
      Q.showState(box, 'empty', 'No stored client row for this MAC; only its readings are shown.');
      return;
    }
    const latest = rows[0];
    document.getElementById('client-title').textContent = latest.name ? visible(latest.name) : 'Client';
    document.title = `${latest.name ? visible(latest.name) : mac} · Quorvane Monitor`;
    const table = el('table', {id: 'client-rows'},
      el('thead', {}, el('tr', {}, ['Name', 'IP address', 'SSID', 'Access point', 'Radio', 'RSSI', 'SNR',
                                    'Rate', 'Connected for', 'Last seen'].map(h => el('th', {}, h)))),
      el('tbody', {}, rows.map(c => el('tr', {class: c.current ? null : 'stale'},
        el('td', {class: 'text'}, textOrDash(c.name)),
        el('td', {class: 'mono'}, textOrDash(c.ip)),
        el('td', {class: 'text'}, textOrDash(c.ssid)),
        el('td', {class: 'ap'}, Q.apOf(c)),
        el('td', {class: 'num'}, Q.formatNumber(c.radio)),
        el('td', {class: 'num' + (c.weak_rssi ? ' weak' : '')}, Q.formatNumber(c.rssi, 'dBm')),
        el('td', {class: 'num' + (c.weak_snr ? ' weak' : '')}, Q.formatNumber(c.snr, 'dB')),
        el('td', {class: 'num'}, Q.formatNumber(c.rate, 'Mb/s')),
        el('td', {}, Q.formatDuration(c.uptime_seconds)),
        el('td', {title: Q.formatTime(c.seen_at)}, Q.formatAgo(data.now, c.seen_at))))));
    clear(box).append(el('div', {class: 'table-wrap'}, table));
  }

  // --- the charts ----------------------------------------------------

  // The longest quiet stretch drawn as a line: three times the usual spacing
  // of the points (one reading per cycle in short ranges, one bucket in long
  // ones), at least three cycles. A longer one - the agent stopped, the client
  // left - is a gap. The usual spacing is a low quantile of the spacings, so
  // that in a short history the outage itself does not set the measure.
  function longestJoinedGap(history) {
    const gaps = [];
    for (let i = 1; i < history.points.length; i++) gaps.push(history.points[i].t - history.points[i - 1].t);
    gaps.sort((a, b) => a - b);
    const usual = gaps.length ? gaps[Math.floor(gaps.length / 4)] : history.bucket_seconds;
    return Math.max(2 * history.bucket_seconds, 3 * usual, 180);
  }

  // Rows for dygraphs' custom bars: [time, [min, avg, max], [t, t, t]].
  // A break in the readings becomes a break in the line; rows at both ends
  // carry the threshold across the whole range.
  function chartRows(history, key, threshold) {
    const line = [threshold, threshold, threshold];
    const joined = longestJoinedGap(history);
    const rows = [[new Date(history.from * 1000), null, line]];
    let previous = null;
    for (const p of history.points) {
      if (previous !== null && p.t - previous > joined) {
        rows.push([new Date((previous + history.bucket_seconds) * 1000), null, line]);
      }
      const v = p[key];
      rows.push([new Date(p.t * 1000), [v.min, v.avg, v.max], line]);
      previous = p.t;
    }
    rows.push([new Date(history.to * 1000), null, line]);
    return rows;
  }

  // Marks on the time axis where the client moved to another access point.
  function roamAnnotations(history, series) {
    return history.locations.slice(1).map((loc, i) => {
      const at = history.points.find(p => p.t >= loc.from) || history.points[history.points.length - 1];
      return at ? {series, x: at.t * 1000, shortText: String(i + 2), width: 18, height: 16,
                   text: `moved to ${loc.ap_name ? visible(loc.ap_name) + ' (' + loc.ap_mac + ')' : loc.ap_mac}` +
                         `${loc.radio ? ', radio ' + loc.radio : ''}`} : null;
    }).filter(a => a !== null);
  }

  // The time the chart shows: the whole range, or, when the readings begin
  // late in it (a client that came a few minutes ago), from a little before
  // the first one, so that they are not crammed against the right edge. A
  // little room after the end keeps the newest reading off the edge.
  function shownWindow(history) {
    let from = history.from;
    const first = history.points.length ? history.points[0].t : history.from;
    const span = history.to - history.from;
    if (first - history.from > span / 4) {
      from = Math.max(history.from, first - Math.max((history.to - first) / 10, 2 * history.bucket_seconds, 60));
    }
    return [from * 1000, (history.to + (history.to - from) / 100) * 1000];
  }

  // The legend without style attributes, which the page's content security
  // policy refuses (dygraphs' own legend colours its entries with them): each
  // entry's swatch and colour come from a class of style.css instead. The
  // texts are dygraphs' escaped label and our formatters' plain values.
  function legendHtml(data) {
    const entries = data.series.filter(series => series.isVisible && (data.x === undefined || series.yHTML));
    const html = entries.map(series => {
      const kind = /threshold$/.test(series.label) ? 'threshold' : series.label.toLowerCase();
      const value = data.x === undefined ? '' : `:&#160;${series.yHTML}`;
      return `<span class="legend-entry series-${kind}"><span class="legend-swatch"></span>` +
             `<b>${series.labelHTML}</b>${value}</span>`;
    }).join(' ');
    return data.x === undefined ? html : `${data.xHTML}: ${html}`;
  }

  function drawChart(id, history, key, label, threshold, unit, color) {
    const rows = chartRows(history, key, threshold);
    const values = history.points.flatMap(p => [p[key].min, p[key].max]).concat([threshold]);
    const low = Math.min(...values), high = Math.max(...values);
    const margin = Math.max(3, Math.round((high - low) * 0.1));
    const options = {
      labels: ['Time', label, `${label} threshold`],
      customBars: true,
      colors: [color, '#c0392b'],
      fillAlpha: 0.25,
      strokeWidth: 1.6,
      series: {[`${label} threshold`]: {strokePattern: Dygraph.DASHED_LINE, strokeWidth: 1.5, drawPoints: false}},
      connectSeparatedPoints: false,
      drawPoints: history.points.length < 80,
      pointSize: history.points.length < 20 ? 3.5 : 2,
      dateWindow: shownWindow(history),
      valueRange: [low - margin, high + margin],
      ylabel: unit,
      labelsDiv: document.getElementById(id.replace('chart', 'legend')),
      labelsSeparateLines: false,
      legend: 'always',
      legendFormatter: legendHtml,
      valueFormatter: (v, opts, name) => typeof v === 'number' && name !== 'Time'
        ? `${Math.round(v * 10) / 10} ${unit}` : Q.formatTime(v / 1000),
      axes: {x: {valueFormatter: v => Q.formatTime(v / 1000)}},
      gridLineColor: '#e4e9ef',
      axisLineColor: '#9fb0c2',
      interactionModel: Dygraph.defaultInteractionModel,
    };
    if (charts[id]) charts[id].destroy();
    const node = document.getElementById(id);
    charts[id] = new Dygraph(node, rows, options);
    if (key === 'rssi') charts[id].setAnnotations(roamAnnotations(history, label));
    // What the chart holds, for whoever checks the page without reading pixels.
    node.dataset.points = String(history.points.length);
    node.dataset.gaps = String(rows.filter((r, i) => r[1] === null && i > 0 && i < rows.length - 1).length);
    node.dataset.threshold = String(threshold);
  }

  function showLocations(history) {
    const box = document.getElementById('locations');
    if (!history.locations.length) {
      Q.showState(box, 'empty', 'No readings in this range.');
      return;
    }
    const rows = history.locations.map((loc, i) => el('tr', {},
      el('td', {class: 'num'}, String(i + 1)),
      el('td', {}, Q.formatTime(loc.from)),
      el('td', {}, Q.formatTime(loc.to)),
      el('td', {}, Q.formatDuration(loc.to - loc.from)),
      el('td', {class: 'ap'}, Q.apOf(loc)),
      el('td', {class: 'num'}, Q.formatNumber(loc.radio)),
      el('td', {class: 'text'}, textOrDash(loc.ssid))));
    clear(box).append(el('div', {class: 'table-wrap'}, el('table', {id: 'locations-table'},
      el('thead', {}, el('tr', {}, ['#', 'From', 'To', 'For', 'Access point', 'Radio', 'SSID'].map(h => el('th', {}, h)))),
      el('tbody', {}, rows))),
      el('p', {class: 'hint'}, 'Stretches on one access point, from the readings. The readings do not record ' +
         'the radio: radio and SSID are those of the client\u2019s row on that access point.'));
  }

  // What the charts show, in words: which readings, and how they are drawn.
  function summaryText(history) {
    const t = history.thresholds;
    const n = history.readings;
    let text = '';
    if (n > 0) {
      const first = history.points[0].t, last = history.points[history.points.length - 1].t;
      text = `${n.toLocaleString('en')} ${n === 1 ? 'reading' : 'readings'}, ` +
        (first === last ? `at ${Q.formatTime(first)}. ` : `from ${Q.formatTime(first)} to ${Q.formatTime(last)}. `);
      // Below a cycle each point is one reading; above, a point sums up its stretch.
      if (history.bucket_seconds > 60) {
        text += `Each point covers ${Q.formatDuration(history.bucket_seconds)}: the band runs from its lowest ` +
          'to its highest reading, the line is their average. ';
      }
      text += 'A break in the line is a time without readings. ';
    }
    return text + `Dashed red: weak at or below ${t.rssi} dBm, poor at or below ${t.snr} dB. ` +
      'Drag to zoom, double-click to reset.';
  }

  let loadCount = 0;
  async function showHistory(query) {
    const mine = ++loadCount;
    const state = document.getElementById('history-state');
    Q.showState(state, 'loading', 'Loading readings…');
    let history;
    try {
      history = await Q.api('GET', `/api/clients/${encodeURIComponent(mac)}/history?${query}`);
    } catch (e) {
      if (mine === loadCount) Q.showState(state, 'error', e.message);
      return;
    }
    if (mine !== loadCount) return;  // a newer choice of range is on its way
    clear(state);
    const t = history.thresholds;
    if (!history.points.length) {
      Q.showState(state, 'empty', `No readings between ${Q.formatTime(history.from)} and ${Q.formatTime(history.to)}.`);
    }
    drawChart('rssi-chart', history, 'rssi', 'RSSI', t.rssi, 'dBm', '#1f5fa8');
    drawChart('snr-chart', history, 'snr', 'SNR', t.snr, 'dB', '#1b7f4b');
    document.getElementById('history-summary').textContent = summaryText(history);
    showLocations(history);
    return history;
  }

  // --- range choice --------------------------------------------------

  function toLocalInput(seconds) {
    const d = new Date(seconds * 1000 - new Date(seconds * 1000).getTimezoneOffset() * 60000);
    return d.toISOString().slice(0, 16);
  }

  function chooseRange(range) {
    for (const b of document.querySelectorAll('#ranges button')) {
      b.classList.toggle('current', b.dataset.range === range);
    }
    const custom = document.getElementById('custom-range');
    custom.hidden = range !== 'custom';
    if (range === 'custom') {
      const now = Math.floor(Date.now() / 1000);
      const from = document.getElementById('range-from'), to = document.getElementById('range-to');
      if (!from.value) from.value = toLocalInput(now - 2 * 86400);
      if (!to.value) to.value = toLocalInput(now);
      return;
    }
    const p = new URLSearchParams(location.search);
    p.set('range', range);
    history.replaceState(null, '', location.pathname + '?' + p.toString());
    return showHistory('range=' + range);
  }

  function wireRanges() {
    for (const b of document.querySelectorAll('#ranges button')) {
      b.addEventListener('click', () => chooseRange(b.dataset.range));
    }
    document.getElementById('custom-range').addEventListener('submit', event => {
      event.preventDefault();
      const error = document.getElementById('range-error');
      const from = Date.parse(document.getElementById('range-from').value) / 1000;
      const to = Date.parse(document.getElementById('range-to').value) / 1000;
      if (!Number.isFinite(from) || !Number.isFinite(to)) {
        error.textContent = 'Please give both ends of the range.';
      } else if (from >= to) {
        error.textContent = 'The range must end after it starts.';
      } else if (to - from > 400 * 86400) {
        error.textContent = 'A range covers at most 400 days.';
      } else {
        error.textContent = '';
        showHistory(`from=${Math.floor(from)}&to=${Math.ceil(to)}`);
      }
    });
  }

  async function start() {
    await Q.startPage('clients');
    document.getElementById('client-mac').textContent = mac;
    if (!/^([0-9A-F]{2}:){5}[0-9A-F]{2}$/.test(mac)) {
      pageError('This address names no client: a client is given by its MAC, as in 00:1A:2B:3C:4D:5E.');
      return;
    }
    wireRanges();
    const asked = RANGES[params.get('range')] ? params.get('range') : null;
    const [, day] = await Promise.all([showFacts(), chooseRange(asked || 'day')]);
    // A client seen only within the last hour shows as a few dots at the
    // edge of a day: without a range asked for, show that hour instead.
    if (!asked && day && day.points.length && day.points[0].t >= day.to - RANGES.hour) {
      await chooseRange('hour');
    }
    document.body.dataset.loaded = String(Date.now());
  }

  start();
})();
