// Alerts: every alert with its kind in words; acknowledge, clear, or delete
// one (deleted, it may be raised again by the agent).
'use strict';

(() => {
  const {el, clear, visible} = Q;
  const REFRESH_SECONDS = 15;
  const STATUSES = ['open', 'new', 'acknowledged', 'cleared', 'all'];
  const wanted = new URLSearchParams(location.search).get('status');
  let status = STATUSES.includes(wanted) ? wanted : 'open';
  const PAGE_SIZE = 20;
  let page = Math.max(1, parseInt(new URLSearchParams(location.search).get('page'), 10) || 1);
  let busy = false;
  let shown = [];  // the alerts listed now

  function result(kind, message) {
    const box = document.getElementById('action-result');
    box.className = 'notice ' + kind;
    box.textContent = message;
  }

  function alertKey(a) {
    return {kind_id: a.kind_id, station_mac: a.station_mac, ap_mac: a.ap_mac};
  }

  async function act(action, a, button) {
    busy = true;
    button.disabled = true;
    try {
      await Q.api('POST', `/api/alerts/${action}`, alertKey(a));
      const done = {acknowledge: 'acknowledged', clear: 'cleared', delete: 'deleted'}[action];
      result('good', `Alert \u201c${a.kind}\u201d for ${a.station_mac} ${done}.`);
    } catch (e) {
      result('bad', e.message);
    } finally {
      busy = false;
    }
    await refresh();
  }

  // Acknowledges or clears every listed alert that is not so yet, one
  // request each, and says how many changed.
  async function actOnAll(action, button) {
    const wanted = shown.filter(a => action === 'acknowledge' ? !a.acknowledged && !a.cleared : !a.cleared);
    if (!wanted.length) return;
    busy = true;
    button.disabled = true;
    let done = 0;
    const failures = [];
    for (const a of wanted) {
      try {
        await Q.api('POST', `/api/alerts/${action}`, alertKey(a));
        done++;
      } catch (e) {
        failures.push(e.message);
      }
    }
    busy = false;
    const verb = action === 'acknowledge' ? 'acknowledged' : 'cleared';
    if (failures.length) result('bad', `${done} of ${wanted.length} alerts ${verb}; ${failures[0]}`);
    else result('good', `${done} alert${done === 1 ? '' : 's'} ${verb}.`);
    await refresh();
  }

  // Deleting asks once more in place: the same button then confirms.
  function deleteButton(a) {
    const button = el('button', {type: 'button', class: 'small danger change', dataset: {action: 'delete'}}, 'Delete');
    button.addEventListener('click', () => {
      if (button.dataset.armed) {
        act('delete', a, button);
        return;
      }
      button.dataset.armed = '1';
      button.textContent = 'Really delete?';
      setTimeout(() => {
        if (button.isConnected) { delete button.dataset.armed; button.textContent = 'Delete'; }
      }, 5000);
    });
    return button;
  }

  function row(a, now) {
    const client = a.kind_id === 1005
      ? el('span', {class: 'muted'}, 'the access point itself')
      : [Q.macLink(a.station_mac, a.client_name ? visible(a.client_name) : a.station_mac),
         a.client_name ? el('div', {class: 'mono muted'}, a.station_mac) : null];
    const actions = el('td', {class: 'row-actions'},
      a.acknowledged || a.cleared ? null : el('button', {type: 'button', class: 'small change', dataset: {action: 'acknowledge'},
        onclick: e => act('acknowledge', a, e.currentTarget)}, 'Acknowledge'),
      a.cleared ? null : el('button', {type: 'button', class: 'small change', dataset: {action: 'clear'},
        onclick: e => act('clear', a, e.currentTarget)}, 'Clear'),
      deleteButton(a));
    return el('tr', {dataset: {kind: String(a.kind_id), station: a.station_mac, ap: a.ap_mac}},
      el('td', {}, el('span', {class: 'kind'}, a.kind)),
      el('td', {class: 'text'}, client),
      el('td', {class: 'ap'}, Q.apOf(a)),
      el('td', {class: 'time', title: Q.formatAgo(now, a.raised_at)}, Q.formatTime(a.raised_at)),
      el('td', {class: 'status'}, Q.alertStatusBadge(a.status)),
      el('td', {class: 'mailed'},
        a.mailed ? 'mailed' : a.mail_refused ? 'refused by the mail server' : 'not mailed'),
      actions);
  }

  async function refresh() {
    const box = document.getElementById('alerts');
    let data;
    try {
      data = await Q.api('GET', '/api/alerts?status=' + status);
    } catch (e) {
      Q.showState(box, 'error', e.message);
      return;
    }
    const now = Math.floor(Date.now() / 1000);
    shown = data.alerts;
    document.getElementById('acknowledge-all').disabled = !shown.some(a => !a.acknowledged && !a.cleared);
    document.getElementById('clear-all').disabled = !shown.some(a => !a.cleared);
    if (!data.alerts.length) {
      const words = {open: 'No open alerts.', new: 'No new alerts.', acknowledged: 'No acknowledged alerts.',
                     cleared: 'No cleared alerts.', all: 'No alerts. The agent raises them as it finds weak clients.'};
      Q.showState(box, 'empty', words[status]);
    } else {
      const pages = Math.ceil(data.alerts.length / PAGE_SIZE);
      page = Math.min(page, pages);
      const onPage = data.alerts.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);
      clear(box).append(el('div', {class: 'table-wrap'}, el('table', {id: 'alerts-table'},
        el('thead', {}, el('tr', {}, ['Kind', 'Client', 'Access point', 'Raised', 'Status', 'Mail', '']
          .map(h => el('th', {}, h)))),
        el('tbody', {}, onPage.map(a => row(a, now))))));
      // One page needs no pager (append would show a null as text).
      if (pages > 1) box.append(pager(pages));
    }
    document.getElementById('updated').textContent =
      `${data.alerts.length} alert${data.alerts.length === 1 ? '' : 's'} · updated ${Q.formatTime(now)}`;
    document.body.dataset.loaded = String(Date.now());
  }

  // Newest first, a page at a time: a long list of alerts would push the
  // actions and everything after them far down.
  function pager(pages) {
    const go = to => {
      page = to;
      keepInAddress();
      refresh();
    };
    return el('nav', {class: 'pager', id: 'alerts-pager', 'aria-label': 'Pages of alerts'},
      el('button', {type: 'button', class: 'small', disabled: page <= 1, onclick: () => go(page - 1)}, 'Newer'),
      el('span', {id: 'page-of'}, `Page ${page} of ${pages}`),
      el('button', {type: 'button', class: 'small', disabled: page >= pages, onclick: () => go(page + 1)}, 'Older'));
  }

  function keepInAddress() {
    const p = new URLSearchParams();
    if (status !== 'open') p.set('status', status);
    if (page > 1) p.set('page', String(page));
    const query = p.toString();
    history.replaceState(null, '', location.pathname + (query ? '?' + query : ''));
  }

  function chooseStatus(next) {
    if (next !== status) page = 1;
    status = next;
    for (const b of document.querySelectorAll('#status-filter button')) {
      b.classList.toggle('current', b.dataset.status === status);
    }
    keepInAddress();
    refresh();
  }

  for (const b of document.querySelectorAll('#status-filter button')) {
    b.addEventListener('click', () => chooseStatus(b.dataset.status));
  }
  const all = document.getElementById('acknowledge-all');
  all.addEventListener('click', () => actOnAll('acknowledge', all));
  const clearAll = document.getElementById('clear-all');
  clearAll.addEventListener('click', () => actOnAll('clear', clearAll));
  Q.startPage('alerts').then(() => {
    chooseStatus(status);
    // Periodic refresh, skipped while an action runs so rows do not move under the pointer.
    setInterval(() => { if (!busy && !document.querySelector('[data-armed]')) refresh(); }, REFRESH_SECONDS * 1000);
  });
})();
