// Transmit power on the settings page and the overview: "Apply levels now"
// and the outcome of such a request, per radio and with its time, followed
// until the agent has stored it.
'use strict';

const QL = (() => {
  const {el, clear} = Q;
  const POLL_SECONDS = 2;
  // A request is followed this long at most; the page says where it stands.
  const FOLLOW_SECONDS = 600;
  const RESULT_KIND = {applied: 'good', fallback: 'warn', refused: 'bad', 'no answer': 'bad',
                       failed: 'bad', 'not sent': ''};
  const RESULT_WORDS = {applied: 'applied', fallback: 'refused; fallback applied', refused: 'refused',
                        'no answer': 'no answer', failed: 'failed', 'not sent': 'not sent'};

  // One sentence on where the request stands.
  function stateLine(request) {
    const asked = `Asked ${Q.formatTime(request.requested_at)}` +
      (request.requested_by ? ` by ${request.requested_by}` : '');
    switch (request.state) {
      case 'waiting': return `${asked}; waiting for the agent to take it (it looks between its cycles)\u2026`;
      case 'not taken':
        return `${asked}; no agent has taken the request yet. Is quorvaneagent running as a daemon? ` +
               'It is applied as soon as an agent takes it.';
      case 'applying': return `${asked}; the agent is applying the levels since ${Q.formatTime(request.started_at)}\u2026`;
      case 'expired': return `${asked}; no agent took it in time, so it was not applied.`;
      default: return `Applied ${Q.formatTime(request.finished_at)}: ${request.outcome}.`;
    }
  }

  function stateKind(request) {
    if (request.state === 'done') {
      return request.results.length && request.results.every(r => r.result === 'applied') ? 'good' : 'warn';
    }
    return request.state === 'waiting' || request.state === 'applying' ? 'warn' : 'bad';
  }

  // The request's line and, once done, a row per level: desired, sent,
  // what the access point said, and what it reports afterwards.
  function render(box, request) {
    box.dataset.state = request.state;
    box.dataset.request = String(request.id);
    const rows = request.results.map(r => el('tr', {dataset: {level: r.name}},
      el('th', {scope: 'row'}, r.caption),
      el('td', {class: 'num'}, Q.formatNumber(r.desired)),
      el('td', {class: 'num'}, Q.formatNumber(r.sent)),
      el('td', {}, Q.badge(RESULT_KIND[r.result] || '', RESULT_WORDS[r.result] || r.result)),
      el('td', {class: 'num' + (r.read_back !== null && r.read_back !== r.desired ? ' differs' : '')},
         Q.formatNumber(r.read_back))));
    clear(box).append(el('p', {class: 'notice ' + stateKind(request), role: 'status'}, stateLine(request)));
    if (rows.length) {
      box.append(el('div', {class: 'table-wrap'}, el('table', {class: 'level-results'},
        el('thead', {}, el('tr', {}, ['Level', 'Desired', 'Sent', 'Access point', 'Read back']
          .map(h => el('th', {}, h)))),
        el('tbody', {}, rows))));
    }
  }

  // Follows the request in the box until it is done or expired.
  async function follow(box, request, onDone) {
    render(box, request);
    const until = Date.now() + FOLLOW_SECONDS * 1000;
    let current = request;
    while (current.state !== 'done' && current.state !== 'expired' && Date.now() < until && box.isConnected) {
      await new Promise(resolve => setTimeout(resolve, POLL_SECONDS * 1000));
      try {
        current = await Q.api('GET', '/api/settings/level-requests/' + current.id);
      } catch (e) {
        box.append(el('p', {class: 'notice bad'}, e.message));
        continue;
      }
      render(box, current);
    }
    if (onDone) onDone(current);
    return current;
  }

  // Asks for the access point's desired levels to be applied now and
  // follows the request in the box.
  async function applyNow(mac, box, button, onDone) {
    if (button) button.disabled = true;
    try {
      const request = await Q.api('POST', '/api/settings/access-points/' + encodeURIComponent(mac) + '/apply-levels');
      await follow(box, request, onDone);
    } catch (e) {
      clear(box).append(el('p', {class: 'notice bad', role: 'alert'}, e.message));
    } finally {
      if (button) button.disabled = false;
    }
  }

  function button(label) {
    return el('button', {type: 'button', class: 'small change', dataset: {action: 'apply-levels'}}, label || 'Apply levels now');
  }

  return {applyNow, follow, render, button};
})();
