// Clients: every stored client row, sortable by any column and filtered by
// SSID, access point, weak signal and a search text. Filters and sort live
// in the address, so a filtered view can be linked and reloaded.
'use strict';

(() => {
  const {el, clear, visible, textOrDash} = Q;
  const REFRESH_SECONDS = 30;

  // Column key, heading, value for sorting, cell.
  const COLUMNS = [
    ['name', 'Name', c => c.name || '', c => el('td', {class: 'text'}, Q.macLink(c.mac, textOrDash(c.name)))],
    ['mac', 'MAC', c => c.mac, c => el('td', {class: 'mono'}, c.mac)],
    ['ip', 'IP address', c => ipKey(c.ip), c => el('td', {class: 'mono'}, textOrDash(c.ip))],
    ['ssid', 'SSID', c => c.ssid || '', c => el('td', {class: 'text'}, textOrDash(c.ssid))],
    ['ap', 'Access point', c => (c.ap_name || '') + ' ' + c.ap_mac, c => el('td', {class: 'ap'}, Q.apOf(c))],
    ['radio', 'Radio', c => c.radio, c => el('td', {class: 'num'}, Q.formatNumber(c.radio))],
    ['rssi', 'RSSI', c => c.rssi, c => el('td', {class: 'num' + (c.weak_rssi ? ' weak' : ''),
      title: c.weak_rssi ? 'weak signal' : null}, Q.formatNumber(c.rssi, 'dBm'))],
    ['snr', 'SNR', c => c.snr, c => el('td', {class: 'num' + (c.weak_snr ? ' weak' : ''),
      title: c.weak_snr ? 'poor signal-to-noise ratio' : null}, Q.formatNumber(c.snr, 'dB'))],
    ['rate', 'Rate', c => c.rate, c => el('td', {class: 'num'}, Q.formatNumber(c.rate, 'Mb/s'))],
    ['dups', 'Dups', c => c.dups, c => el('td', {class: 'num'}, Q.formatNumber(c.dups))],
    ['retries', 'Retries', c => c.retries, c => el('td', {class: 'num'}, Q.formatNumber(c.retries))],
    ['fails', 'Fails', c => c.fails, c => el('td', {class: 'num'}, Q.formatNumber(c.fails))],
    ['seen', 'Last seen', c => c.seen_at, (c, now) => el('td', {title: Q.formatTime(c.seen_at)}, Q.formatAgo(now, c.seen_at))],
  ];

  // Columns a narrow screen leaves out (style.css), so that name, RSSI, SNR
  // and the last reading fit without scrolling sideways.
  const MINOR = new Set(['mac', 'ip', 'ssid', 'ap', 'radio', 'rate', 'dups', 'retries', 'fails']);
  const minor = key => MINOR.has(key) ? ' minor' : '';

  function ipKey(ip) {
    const parts = (ip || '').split('.').map(Number);
    return parts.length === 4 && parts.every(n => n >= 0 && n < 256)
      ? parts.reduce((k, n) => k * 256 + n, 0) : -1;
  }

  const params = new URLSearchParams(location.search);
  const view = {
    search: params.get('q') || '',
    ssid: params.get('ssid'),
    ap: params.get('ap') || '',
    weak: params.get('weak') === '1',
    sort: COLUMNS.some(c => c[0] === params.get('sort')) ? params.get('sort') : 'name',
    desc: params.get('order') === 'desc',
  };
  let data = null;

  function keepInAddress() {
    const p = new URLSearchParams();
    if (view.search) p.set('q', view.search);
    if (view.ssid !== null) p.set('ssid', view.ssid);
    if (view.ap) p.set('ap', view.ap);
    if (view.weak) p.set('weak', '1');
    if (view.sort !== 'name') p.set('sort', view.sort);
    if (view.desc) p.set('order', 'desc');
    const query = p.toString();
    history.replaceState(null, '', location.pathname + (query ? '?' + query : ''));
  }

  function fillSelect(select, values, current, label) {
    const keep = select.options[0];
    clear(select).append(keep);
    for (const value of values) {
      select.append(el('option', {value}, label ? label(value) : visible(value)));
    }
    // A filter from a link that matches no row still shows as chosen.
    if (current && !values.includes(current)) select.append(el('option', {value: current}, visible(current)));
    select.value = current === null ? '' : current;
  }

  function matches(c) {
    if (view.ssid !== null && view.ssid !== '' && c.ssid !== view.ssid) return false;
    if (view.ap && c.ap_mac !== view.ap) return false;
    if (view.weak && !c.weak_rssi && !c.weak_snr) return false;
    if (view.search) {
      const needle = view.search.toLowerCase();
      if (![c.name, c.mac, c.ip, c.ap_name, c.ap_location].some(v => (v || '').toLowerCase().includes(needle))) {
        return false;
      }
    }
    return true;
  }

  // Numbers within names in their numeric order: laptop-2 before laptop-10.
  const naturalOrder = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});

  function render() {
    const box = document.getElementById('clients');
    const rows = data.clients.filter(matches);
    const column = COLUMNS.find(c => c[0] === view.sort);
    rows.sort((a, b) => {
      const x = column[2](a), y = column[2](b);
      let order = x === null ? (y === null ? 0 : 1) : y === null ? -1
        : typeof x === 'string' ? naturalOrder.compare(x, y) : x - y;
      if (view.desc && x !== null && y !== null) order = -order;
      return order || a.mac.localeCompare(b.mac);
    });
    document.getElementById('count-line').textContent =
      `${rows.length} of ${data.clients.length} client rows · weak at or below ${data.thresholds.rssi} dBm ` +
      `or ${data.thresholds.snr} dB · rows of earlier places of a client are grey`;
    if (!data.clients.length) {
      Q.showState(box, 'empty', 'No clients yet: the agent stores them as it polls the access points.');
      return;
    }
    const sortBy = key => {
      if (view.sort === key) view.desc = !view.desc;
      else { view.sort = key; view.desc = false; }
      keepInAddress();
      render();
      const heading = document.querySelector(`th[data-sort="${key}"]`);
      if (heading) heading.focus();
    };
    // Headings sort on a click, or on Enter or Space for the keyboard.
    const head = COLUMNS.map(([key, title]) => el('th', {
      class: 'sortable' + (key === view.sort ? (view.desc ? ' sorted-desc' : ' sorted-asc') : '') +
             (['radio', 'rssi', 'snr', 'rate', 'dups', 'retries', 'fails'].includes(key) ? ' num' : '') + minor(key),
      dataset: {sort: key}, scope: 'col', tabindex: '0',
      'aria-sort': key === view.sort ? (view.desc ? 'descending' : 'ascending') : 'none',
      onclick: () => sortBy(key),
      onkeydown: event => {
        if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); sortBy(key); }
      }}, title));
    const body = rows.map(c => el('tr', {class: c.current ? null : 'stale', dataset: {mac: c.mac}},
                                   COLUMNS.map(col => {
                                     const cell = col[3](c, data.now);
                                     if (MINOR.has(col[0])) cell.classList.add('minor');
                                     return cell;
                                   })));
    clear(box).append(el('div', {class: 'table-wrap'}, el('table', {id: 'clients-table'},
      el('thead', {}, el('tr', {}, head)),
      el('tbody', {}, body.length ? body
        : el('tr', {}, el('td', {colspan: COLUMNS.length, class: 'state'}, 'No client matches these filters.'))))));
  }

  async function refresh() {
    try {
      data = await Q.api('GET', '/api/clients');
    } catch (e) {
      if (data === null) Q.showState(document.getElementById('clients'), 'error', e.message);
      else document.getElementById('refresh-error').textContent = `Refresh failed: ${e.message}`;
      return;
    }
    document.getElementById('refresh-error').textContent = '';
    const ssids = [...new Set(data.clients.map(c => c.ssid).filter(s => s !== null))].sort();
    const aps = [...new Set(data.clients.map(c => c.ap_mac))].sort();
    const apNames = new Map(data.clients.map(c => [c.ap_mac, c.ap_name]));
    fillSelect(document.getElementById('filter-ssid'), ssids, view.ssid);
    fillSelect(document.getElementById('filter-ap'), aps, view.ap,
               mac => apNames.get(mac) ? `${visible(apNames.get(mac))} (${mac})` : mac);
    render();
    document.getElementById('updated').textContent =
      `Updated ${Q.formatTime(data.now)} · refreshes every ${REFRESH_SECONDS} s`;
    document.body.dataset.loaded = String(data.now);
  }

  function wireFilters() {
    const search = document.getElementById('search');
    search.value = view.search;
    search.addEventListener('input', () => { view.search = search.value; keepInAddress(); if (data) render(); });
    document.getElementById('filters').addEventListener('submit', e => e.preventDefault());
    const ssid = document.getElementById('filter-ssid');
    ssid.addEventListener('change', () => { view.ssid = ssid.value === '' ? null : ssid.value; keepInAddress(); render(); });
    const ap = document.getElementById('filter-ap');
    ap.addEventListener('change', () => { view.ap = ap.value; keepInAddress(); render(); });
    const weak = document.getElementById('filter-weak');
    weak.checked = view.weak;
    weak.addEventListener('change', () => { view.weak = weak.checked; keepInAddress(); render(); });
  }

  wireFilters();
  Q.startPage('clients').then(() => Q.every(REFRESH_SECONDS, refresh));
})();
