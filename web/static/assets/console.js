// Shared helpers of the console's pages: the API client (session, CSRF
// token, errors), element building and the formats of times and values.
//
// Everything that comes from the database is put into the page as text
// (text nodes, textContent); no page builds markup from data.
//
// A viewer account sees everything and changes nothing: controls that
// change something carry the class "change" and are hidden for it, and a
// form with that class shows its values with every control disabled. The
// console refuses a viewer's changes either way.
'use strict';

const Q = (() => {
  let csrfToken = null;

  class ApiError extends Error {
    constructor(status, body) {
      super((body && body.error) || `The console answered with status ${status}.`);
      this.status = status;
      this.fields = (body && body.fields) || {};
      this.body = body || {};
    }
  }

  function goToLogin() {
    const here = location.pathname + location.search;
    location.assign('/login.html?next=' + encodeURIComponent(here));
  }

  // Calls the console's JSON API. Changes carry the CSRF token; a lost
  // session sends the person to the login page and never resolves.
  async function api(method, path, body) {
    const headers = {'Accept': 'application/json'};
    if (method !== 'GET' && path !== '/api/login') {
      if (csrfToken === null) await session();
      headers['X-CSRF-Token'] = csrfToken;
    }
    const init = {method, headers, credentials: 'same-origin', cache: 'no-store'};
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (e) {
      throw new ApiError(0, {error: 'The console cannot be reached. Is quorvaneweb running?'});
    }
    let data = null;
    const text = await response.text();
    if (text) {
      try { data = JSON.parse(text); } catch (e) { data = null; }
    }
    if (response.status === 401 && path !== '/api/login') {
      goToLogin();
      return new Promise(() => {});
    }
    if (!response.ok) {
      if (response.status === 503) {
        throw new ApiError(503, {error: 'The database is not reachable right now; the page retries by itself.'});
      }
      throw new ApiError(response.status, data);
    }
    return data;
  }

  // The signed-in user and the CSRF token; sends a visitor without a
  // session to the login page.
  async function session() {
    const s = await api('GET', '/api/session');
    csrfToken = s.csrf_token;
    return s;
  }

  // el('td', {class: 'num'}, 'text', child, ...): strings become text nodes.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key === 'dataset') Object.assign(node.dataset, value);
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (key in node && typeof value !== 'string') node[key] = value;
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children.flat(Infinity)) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    // A text cell shows one line, cut with an ellipsis where it is long
    // (style.css); the whole text is there on hover.
    if (tag === 'td' && node.classList.contains('text') && !node.title) node.title = node.textContent;
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  // Control characters of a stored text shown as escapes (\r, \n, \x01),
  // so that a name with a line break in it shows the break instead of
  // breaking the table.
  function visible(text) {
    if (text === null || text === undefined) return '';
    const names = {'\r': '\\r', '\n': '\\n', '\t': '\\t'};
    return String(text).replace(/[\u0000-\u001f\u007f]/g,
      c => names[c] || '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'));
  }

  // A text from the database, or a muted dash when there is none.
  function textOrDash(text) {
    if (text === null || text === undefined || text === '') return el('span', {class: 'muted-dash'}, '\u2013');
    return visible(text);
  }

  function pad(n) { return String(n).padStart(2, '0'); }

  function formatTime(seconds) {
    if (seconds === null || seconds === undefined) return '\u2013';
    const d = new Date(seconds * 1000);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
           `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  }

  function formatDuration(seconds) {
    if (seconds === null || seconds === undefined) return '\u2013';
    seconds = Math.max(0, Math.round(seconds));
    const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600);
    const m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
    if (d) return `${d} d ${h} h`;
    if (h) return `${h} h ${m} min`;
    if (m) return `${m} min ${s} s`;
    return `${s} s`;
  }

  function formatAgo(now, seconds) {
    if (seconds === null || seconds === undefined) return 'never';
    const age = now - seconds;
    if (age < 5) return 'just now';
    return formatDuration(age) + ' ago';
  }

  function formatNumber(value, unit) {
    if (value === null || value === undefined) return '\u2013';
    return unit ? `${value} ${unit}` : String(value);
  }

  // A loading, empty or error line in place of a container's content.
  function showState(container, kind, message) {
    clear(container).append(el('div', {class: 'state ' + kind, role: kind === 'error' ? 'alert' : null}, message));
  }

  function badge(kind, text) {
    return el('span', {class: 'badge ' + kind}, text);
  }

  function alertStatusBadge(status) {
    const kinds = {new: 'bad', acknowledged: 'warn', cleared: 'good'};
    return badge(kinds[status] || '', status);
  }

  // Fills the header: marks the current page, shows the user, wires logout.
  async function startPage(current) {
    for (const link of document.querySelectorAll('.topbar nav a')) {
      if (link.dataset.page === current) link.classList.add('current');
    }
    const s = await session();
    const user = document.getElementById('session-user');
    if (user) {
      // The name leads to the person's own password and the accounts.
      clear(user).append(
        el('a', {href: '/accounts.html', title: 'Your password and the console\'s accounts'}, visible(s.user)));
      user.after(el('span', {class: 'badge role', id: 'session-role'}, s.role));
    }
    if (s.role !== 'admin') {
      document.body.classList.add('viewer');
      for (const form of document.querySelectorAll('form.change')) {
        for (const control of form.elements) control.disabled = true;
      }
    }
    const logout = document.getElementById('logout');
    if (logout) {
      logout.addEventListener('click', async () => {
        logout.disabled = true;
        try { await api('POST', '/api/logout'); } catch (e) { /* the session is gone either way */ }
        location.assign('/login.html');
      });
    }
    return s;
  }

  // Runs refresh now and then every `seconds` while the page is open; a
  // failed refresh is retried at the next turn.
  function every(seconds, refresh) {
    let timer = null;
    const turn = async () => {
      try { await refresh(); } finally { timer = setTimeout(turn, seconds * 1000); }
    };
    turn();
    return () => clearTimeout(timer);
  }

  // An access point as people know it: its name (one line, cut where it is
  // long, whole with its location on hover) beside the MAC that identifies
  // it; the MAC alone while it has no name.
  function apLabel(mac, name, location) {
    if (!name) return el('span', {class: 'mono ap-mac'}, mac || '\u2013');
    const whole = visible(name) + (location ? ` \u00b7 ${visible(location)}` : '') + ` (${mac})`;
    return el('span', {class: 'ap-label', title: whole},
      el('span', {class: 'ap-name'}, visible(name)), ' ', el('span', {class: 'mono muted ap-mac'}, mac));
  }

  // The label of an object's access point: its ap_mac, ap_name, ap_location.
  function apOf(object) {
    return apLabel(object.ap_mac, object.ap_name, object.ap_location);
  }

  // Shows each field's message beside the control of that name in the form
  // (and marks it); returns the messages of fields the form does not show,
  // so that they still reach the person.
  function showFieldErrors(form, errors) {
    for (const span of form.querySelectorAll('.error[data-for]')) {
      const message = errors[span.dataset.for] || '';
      span.textContent = message;
      const input = form.querySelector(`[name="${span.dataset.for}"]`);
      if (input) {
        input.classList.toggle('invalid', Boolean(message));
        if (message) input.setAttribute('aria-invalid', 'true'); else input.removeAttribute('aria-invalid');
      }
    }
    const shown = new Set([...form.querySelectorAll('.error[data-for]')].map(s => s.dataset.for));
    return Object.entries(errors).filter(([name]) => !shown.has(name)).map(([, m]) => m);
  }

  // Whether the signed-in account may change things (known once startPage
  // has run).
  function mayChange() { return !document.body.classList.contains('viewer'); }

  function macLink(mac, label) {
    return el('a', {href: '/client.html?mac=' + encodeURIComponent(mac)}, label === undefined ? mac : label);
  }

  return {api, session, ApiError, el, clear, visible, textOrDash, formatTime, formatDuration, formatAgo,
          formatNumber, showState, badge, alertStatusBadge, startPage, every, macLink, apLabel, apOf,
          mayChange, showFieldErrors};
})();
