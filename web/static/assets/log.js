// The log: the agent's log rows and its gap records, newest first, filtered
// by access point, kind and time, a page at a time. The filters and the
// page live in the address, so that a link (from an access point's card)
// opens the log as it was meant.
'use strict';

(() => {
  const {el, clear, visible} = Q;
  const PAGE_SIZE = 50;
  // Longer messages show cut, with the whole text on hover and on a click.
  const SHORT = 160;

  const params = new URLSearchParams(location.search);
  const filter = {ap: params.get('ap') || '', kind: params.get('kind') || '',
                  from: params.get('from') || '', to: params.get('to') || ''};
  // The cursors of the pages before this one (for "Newer") and this one's.
  let newer = [];
  let before = params.get('before') || '';
  let kindLabels = {};
  let apAddress = {};

  // datetime-local speaks local wall time; the API whole seconds since 1970.
  function toInput(seconds) {
    if (!seconds) return '';
    const d = new Date(Number(seconds) * 1000);
    const pad = n => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:` +
           `${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  }
  function fromInput(text) {
    if (!text) return '';
    const ms = new Date(text).getTime();
    return Number.isNaN(ms) ? '' : String(Math.floor(ms / 1000));
  }

  function keepInAddress() {
    const p = new URLSearchParams();
    for (const key of ['ap', 'kind', 'from', 'to']) if (filter[key]) p.set(key, filter[key]);
    if (before) p.set('before', before);
    const query = p.toString();
    history.replaceState(null, '', location.pathname + (query ? '?' + query : ''));
  }

  function fillSelect(select, options, chosen) {
    const first = select.options[0];
    clear(select).append(first);
    for (const [value, label] of options) select.append(el('option', {value}, label));
    select.value = chosen;
    // A filter for something no longer listed (a removed access point) stays chosen.
    if (select.value !== chosen) {
      select.append(el('option', {value: chosen}, chosen));
      select.value = chosen;
    }
  }

  function message(entry) {
    const text = visible(entry.message);
    if (text.length <= SHORT) return el('td', {class: 'message'}, text);
    const cell = el('td', {class: 'message long', title: text});
    const cut = el('span', {class: 'cut'}, text.slice(0, SHORT) + '\u2026');
    const whole = el('span', {class: 'whole', hidden: true}, text);
    const toggle = el('button', {type: 'button', class: 'small link', 'aria-expanded': 'false'}, 'whole text');
    toggle.addEventListener('click', () => {
      const open = whole.hidden;
      whole.hidden = !open;
      cut.hidden = open;
      toggle.textContent = open ? 'less' : 'whole text';
      toggle.setAttribute('aria-expanded', String(open));
    });
    cell.append(cut, whole, ' ', toggle);
    return cell;
  }

  function row(entry) {
    const kind = kindLabels[entry.kind] || entry.kind;
    const gap = entry.source === 'gap';
    const span = gap && entry.from !== null && entry.from !== entry.at
      ? el('div', {class: 'muted'}, `from ${Q.formatTime(entry.from)}` +
           (entry.cycles ? ` \u00b7 ${entry.cycles} ${entry.kind === 'mail_not_sent' ? 'alert' : 'cycle'}` +
            `${entry.cycles === 1 ? '' : 's'}` : ''))
      : null;
    const ap = entry.ap_mac
      ? [el('a', {href: '/log.html?ap=' + encodeURIComponent(entry.ap_mac)}, entry.ap_mac),
         apAddress[entry.ap_mac] ? el('div', {class: 'mono muted'}, apAddress[entry.ap_mac]) : null]
      : el('span', {class: 'muted-dash'}, '\u2013');
    return el('tr', {dataset: {source: entry.source, kind: entry.kind}},
      el('td', {class: 'time'}, Q.formatTime(entry.at), span),
      el('td', {}, Q.badge(gap ? 'warn' : '', kind)),
      el('td', {class: 'mono'}, ap),
      message(entry));
  }

  function pager(data) {
    const older = data.next_before;
    return el('nav', {class: 'pager', id: 'log-pager', 'aria-label': 'Pages of the log'},
      el('button', {type: 'button', class: 'small', id: 'newer', disabled: !newer.length,
        onclick: () => { before = newer.pop(); refresh(); }}, 'Newer'),
      el('span', {id: 'page-of'}, `Page ${newer.length + 1}`),
      el('button', {type: 'button', class: 'small', id: 'older', disabled: older === null,
        onclick: () => { newer.push(before); before = String(older); refresh(); }}, 'Older'));
  }

  async function refresh() {
    const box = document.getElementById('log');
    keepInAddress();
    const p = new URLSearchParams({limit: String(PAGE_SIZE)});
    for (const key of ['ap', 'kind', 'from', 'to']) if (filter[key]) p.set(key, filter[key]);
    if (before) p.set('before', before);
    let data;
    try {
      data = await Q.api('GET', '/api/log?' + p.toString());
    } catch (e) {
      Q.showState(box, 'error', e.message);
      return;
    }
    kindLabels = Object.fromEntries(data.kinds.map(k => [k.id, k.label]));
    apAddress = Object.fromEntries(data.access_points.map(a => [a.mac, a.address]));
    fillSelect(document.getElementById('filter-ap'),
      data.access_points.map(a => [a.mac, a.address ? `${a.mac} (${a.address})` : a.mac]), filter.ap);
    fillSelect(document.getElementById('filter-kind'),
      data.kinds.map(k => [k.id, k.source === 'gap' ? `Gap: ${k.label}` : k.label]), filter.kind);
    if (!data.entries.length) {
      const filtered = filter.ap || filter.kind || filter.from || filter.to;
      Q.showState(box, 'empty', before ? 'No older entries.'
        : filtered ? 'No entries match these filters.' : 'The log is empty: the agent has reported nothing.');
      if (newer.length) box.append(pager(data));
    } else {
      clear(box).append(...[
        data.second_cut ? el('div', {class: 'notice bad'},
          'More entries share one second than a page shows; only the first ' + data.entries.length + ' are listed.') : null,
        el('div', {class: 'table-wrap'}, el('table', {id: 'log-table'},
          el('thead', {}, el('tr', {}, ['Time', 'Kind', 'Access point', 'Message'].map(h => el('th', {}, h)))),
          el('tbody', {}, data.entries.map(row)))),
        pager(data)].filter(Boolean));
    }
    const now = Math.floor(Date.now() / 1000);
    document.getElementById('updated').textContent =
      `${data.entries.length} entr${data.entries.length === 1 ? 'y' : 'ies'} on this page \u00b7 read ${Q.formatTime(now)}`;
    document.body.dataset.loaded = String(Date.now());
  }

  const form = document.getElementById('log-filter');
  document.getElementById('filter-from').value = toInput(filter.from);
  document.getElementById('filter-to').value = toInput(filter.to);
  form.addEventListener('submit', e => {
    e.preventDefault();
    filter.ap = document.getElementById('filter-ap').value;
    filter.kind = document.getElementById('filter-kind').value;
    filter.from = fromInput(document.getElementById('filter-from').value);
    filter.to = fromInput(document.getElementById('filter-to').value);
    newer = [];
    before = '';
    refresh();
  });
  document.getElementById('filter-reset').addEventListener('click', () => {
    for (const key of Object.keys(filter)) filter[key] = '';
    document.getElementById('filter-from').value = '';
    document.getElementById('filter-to').value = '';
    newer = [];
    before = '';
    refresh();
  });
  Q.startPage('log').then(refresh);
})();
