// Settings: the access point inventory with names, SNMP settings and
// desired levels, the alert thresholds, and alert mail.
//
// Communities and pass phrases are write-only: the console never sends them
// back, the page only says whether one is stored, and an empty field on
// edit keeps the stored one.
'use strict';

(() => {
  const {el, clear, visible} = Q;
  let LEVELS = [];  // the level names, in order, as the console lists them
  let LEVEL_RADIO = {};  // level name -> the radio whose power table it follows
  let probed = null;  // what "Ask the access point" read of the levels, for this form
  const LEVEL_WORDS = {1: 'no authentication', 2: 'authentication', 3: 'authentication and privacy'};
  const $ = id => document.getElementById(id);
  let levelCaptions = '';
  const POWER_TABLE_HINT = document.getElementById('power-table').textContent;
  let accessPoints = [];
  let editing = null;  // the stored entry being edited; null while adding

  // An access point in a sentence: its name with the MAC, or the MAC alone.
  function apText(ap) {
    return ap.name ? `${visible(ap.name)} (${ap.mac})` : ap.mac;
  }

  function notice(id, kind, message) {
    const box = $(id);
    box.className = 'notice ' + (message ? kind : '');
    box.textContent = message || '';
  }

  // --- field checks (the console checks again; these say it early) ----

  const MAC = /^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$/;
  const CONTROL = /[\u0000-\u001f\u007f]/;

  function addressProblem(text) {
    const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?::(\d{1,5}))?$/.exec(text);
    if (!text) return 'Please give the access point\u2019s IPv4 address.';
    if (!m || m.slice(1, 5).some(n => Number(n) > 255)) return 'An address has the form 10.0.0.2, optionally with a port: 10.0.0.2:161.';
    if (m[5] !== undefined && (Number(m[5]) < 1 || Number(m[5]) > 65535)) return 'A port lies between 1 and 65535.';
    if (text.length > 15) return 'An address with its port has at most 15 characters.';
    return null;
  }

  function textProblem(text, what, min, max) {
    if (CONTROL.test(text)) return `The ${what} must not contain control characters.`;
    if (text.length < min) return min === 1 ? `Please give the ${what}.` : `A ${what} has at least ${min} characters.`;
    if (text.length > max) return `A ${what} has at most ${max} characters.`;
    return null;
  }

  function secretProblem(value, stored, what, min) {
    if (value === '' && stored) return null;  // keeps the stored one
    return textProblem(value, what, min, 99);
  }

  function wholeNumber(input) {
    return input.value.trim() === '' || !/^-?\d+$/.test(input.value.trim()) ? null : Number(input.value);
  }

  function rangeProblem(value, low, high, what) {
    if (value === null) return `Please give ${what} as a whole number.`;
    if (value < low || value > high) return `${what[0].toUpperCase() + what.slice(1)} lies between ${low} and ${high}.`;
    return null;
  }

  const showFieldErrors = Q.showFieldErrors;

  // --- the access point list ------------------------------------------

  function snmpSummary(s) {
    if (s.version === '2c') {
      return ['v2c', el('div', {class: 'secret-state'}, s.community_set ? 'community stored' : 'no community stored')];
    }
    const parts = [`v3 \u00b7 user `, el('span', {class: 'mono'}, visible(s.user)), ` \u00b7 ${LEVEL_WORDS[s.level] || 'level ' + s.level}`];
    const secrets = [];
    if (s.level >= 2) secrets.push(`${s.auth_protocol}, pass phrase ${s.auth_passphrase_set ? 'stored' : 'missing'}`);
    if (s.level >= 3) secrets.push(`${s.priv_protocol}, pass phrase ${s.priv_passphrase_set ? 'stored' : 'missing'}`);
    return [parts, el('div', {class: 'secret-state'}, secrets.join(' \u00b7 '))];
  }

  function removeButton(ap) {
    const button = el('button', {type: 'button', class: 'small danger change', dataset: {action: 'remove'}}, 'Remove');
    button.addEventListener('click', async () => {
      if (!button.dataset.armed) {
        button.dataset.armed = '1';
        button.textContent = 'Really remove?';
        setTimeout(() => { if (button.isConnected) { delete button.dataset.armed; button.textContent = 'Remove'; } }, 5000);
        return;
      }
      button.disabled = true;
      try {
        await Q.api('DELETE', '/api/settings/access-points/' + encodeURIComponent(ap.mac));
        notice('ap-result', 'good', `Access point ${apText(ap)} removed. Its clients, readings and alerts stay.`);
        if (editing && editing.mac === ap.mac) closeEditor();
      } catch (e) {
        notice('ap-result', 'bad', e.message);
      }
      await loadAccessPoints();
    });
    return button;
  }

  // The newest apply-now request of the access point, in a word or two.
  function lastRequestLine(ap) {
    const r = ap.last_level_request;
    if (!r) return null;
    const words = {waiting: 'apply now: waiting', 'not taken': 'apply now: not taken by any agent',
                   applying: 'apply now: applying', expired: 'apply now: expired'};
    return el('div', {class: 'secret-state last-request'},
      words[r.state] || `applied ${Q.formatTime(r.finished_at)}: ${r.outcome}`);
  }

  function applyButton(ap) {
    const button = QL.button();
    button.addEventListener('click', () => {
      const box = $('apply-status');
      box.hidden = false;
      clear($('apply-title')).append('Applying the desired levels of ', Q.apLabel(ap.mac, ap.name, ap.location));
      box.scrollIntoView({block: 'nearest'});
      QL.applyNow(ap.mac, $('apply-outcome'), button, () => loadAccessPoints());
    });
    return button;
  }

  function renderAccessPoints() {
    const box = $('ap-list');
    if (!accessPoints.length) {
      Q.showState(box, 'empty', 'No access points yet. Add the first one with its address and SNMP settings.');
      return;
    }
    // Each cell names its column, which a phone's width shows beside it in
    // place of the header row.
    const cell = (label, attributes, ...content) =>
      el('td', Object.assign({dataset: {label}}, attributes), ...content);
    const rows = accessPoints.map(ap => el('tr', {dataset: {mac: ap.mac}},
      cell('Access point', {class: 'ap'}, Q.apLabel(ap.mac, ap.name, ap.location)),
      cell('Location', {class: 'text'}, Q.textOrDash(ap.location)),
      cell('Address', {class: 'mono'}, visible(ap.address)),
      cell('SNMP', {}, snmpSummary(ap.snmp)),
      cell('Desired levels', {}, ap.desired_levels
        ? el('span', {class: 'mono', title: levelCaptions}, LEVELS.map(k => ap.desired_levels[k]).join(' \u00b7 '))
        : ap.monitor_only ? Q.badge('', 'monitor only') : Q.badge('', 'not polled'),
        lastRequestLine(ap)),
      cell('', {class: 'row-actions'},
        ap.desired_levels ? applyButton(ap) : null,
        el('button', {type: 'button', class: 'small change', dataset: {action: 'edit'}, onclick: () => openEditor(ap)}, 'Edit'),
        removeButton(ap))));
    // The levels' order goes under their header, wrapped as the width needs.
    const levelsHead = el('th', {class: 'levels-head'}, 'Desired levels',
      el('span', {class: 'level-order'}, levelCaptions));
    clear(box).append(el('div', {class: 'table-wrap'}, el('table', {id: 'ap-table'},
      el('thead', {}, el('tr', {}, ...['Access point', 'Location', 'Address', 'SNMP'].map(h => el('th', {}, h)),
                         levelsHead, el('th', {}, ''))),
      el('tbody', {}, rows))));
    if (accessPoints.filter(ap => ap.polled).length > 2) {
      box.append(el('p', {class: 'notice warn'},
        'The agent polls at most two access points per cycle; more than two are listed.'));
    }
  }

  // The editor's level fields, made once from the levels the console lists.
  function buildLevelFields(levels) {
    if (LEVELS.length) return;
    LEVELS = levels.map(level => level.name);
    LEVEL_RADIO = Object.fromEntries(levels.map(level => [level.name, level.radio]));
    const capital = text => text.charAt(0).toUpperCase() + text.slice(1);
    $('levels').append(...levels.map(level => el('label', {class: 'field'},
      el('span', {}, capital(level.caption)),
      el('input', {id: 'level-' + level.name, name: 'desired_levels.' + level.name,
                   type: 'number', min: '1', max: '8', step: '1'}),
      el('span', {class: 'hint level-meaning', dataset: {level: level.name}}),
      el('span', {class: 'error', dataset: {for: 'desired_levels.' + level.name}}))));
    for (const input of $('levels').querySelectorAll('input')) input.addEventListener('input', showLevelMeanings);
    levelCaptions = levels.map(level => level.caption).join(' \u00b7 ');
  }

  async function loadAccessPoints() {
    try {
      const answer = await Q.api('GET', '/api/settings/access-points');
      buildLevelFields(answer.levels);
      accessPoints = answer.access_points;
    } catch (e) {
      Q.showState($('ap-list'), 'error', e.message);
      return;
    }
    renderAccessPoints();
  }

  // --- what the levels mean on this access point ------------------------

  // "3 \u2014 25 mW", or the bare level where the power table does not say.
  function levelChoice(radio, level) {
    const table = probed && probed.power_table[radio - 1];
    const mw = table && level >= 1 && level <= 8 ? table.milliwatts[level - 1] : null;
    return mw === null || mw === undefined ? String(level) : `${level} \u2014 ${mw} mW`;
  }

  // Beside each level: what the typed level means and the level in effect.
  function showLevelMeanings() {
    for (const hint of $('levels').querySelectorAll('.level-meaning')) {
      const name = hint.dataset.level;
      if (!probed) { hint.textContent = ''; continue; }
      const radio = LEVEL_RADIO[name];
      const table = probed.power_table[radio - 1];
      const typed = wholeNumber($('level-' + name));
      const parts = [];
      if (typed !== null && table && table.supported !== null && (typed < 1 || typed > table.supported)) {
        parts.push(`radio ${radio} has levels 1 to ${table.supported} only`);
      } else if (typed !== null) {
        parts.push(levelChoice(radio, typed));
      }
      const now = probed.levels_in_effect[name];
      if (now !== null && now !== undefined) parts.push(`in effect: ${levelChoice(radio, now)}`);
      hint.textContent = parts.join(' \u00b7 ');
    }
  }

  // Each radio's choices as the access point described them.
  function showPowerTable() {
    const box = $('power-table');
    if (!probed) return;
    const lines = [1, 2].map(radio => {
      const table = probed.power_table[radio - 1];
      if (!table) {
        return el('div', {dataset: {radio: String(radio)}},
          `Radio ${radio}: the access point does not describe its levels (no power-level table).`);
      }
      const count = table.supported !== null ? table.supported : table.milliwatts.filter(m => m !== null).length;
      const choices = [];
      for (let level = 1; level <= Math.max(count, 1); ++level) choices.push(levelChoice(radio, level));
      return el('div', {dataset: {radio: String(radio)}},
        el('strong', {}, `Radio ${radio}`), ` supports ${count} level${count === 1 ? '' : 's'}: `,
        el('span', {class: 'choices'}, choices.join(' \u00b7 ')));
    });
    clear(box).append(...lines);
    showLevelMeanings();
  }

  // --- the editor ------------------------------------------------------

  function showSnmpFields() {
    const v3 = $('snmp-version').value === '3';
    const level = Number($('snmp-level').value);
    for (const f of document.querySelectorAll('.v2c-only')) f.hidden = v3;
    for (const f of document.querySelectorAll('.v3-only')) f.hidden = !v3;
    for (const f of document.querySelectorAll('.auth-only')) f.hidden = !v3 || level < 2;
    for (const f of document.querySelectorAll('.priv-only')) f.hidden = !v3 || level < 3;
    const monitor = $('levels-mode').value === 'monitor';
    for (const input of $('levels').querySelectorAll('input')) input.disabled = monitor;
  }

  // Which secrets are stored and may be left empty. A stored secret goes
  // only to the address it was stored for: once the address changes, the
  // console wants it typed again.
  function secretHints(snmp) {
    const moved = Boolean(editing) && $('ap-address').value.trim() !== (editing.address || '');
    const hints = {};
    const stored = {};
    for (const name of ['community', 'auth_passphrase', 'priv_passphrase']) {
      const set = Boolean(snmp && snmp[name + '_set']);
      stored[name] = set && !moved;
      hints[name] = !set ? (editing ? 'None stored.' : '')
        : moved ? 'The address changed: type it again (a stored value goes only to its own address).'
        : 'A value is stored; leave empty to keep it.';
    }
    for (const hint of document.querySelectorAll('[data-secret]')) hint.textContent = hints[hint.dataset.secret];
    return stored;
  }

  function openEditor(ap) {
    editing = ap || null;
    const form = $('ap-form');
    form.reset();
    showFieldErrors(form, {});
    notice('ap-form-error', 'bad', '');
    notice('probe-result', '', '');
    $('ap-editor-title').textContent = ap
      ? `Edit access point ${apText(ap)}` : 'Add access point';
    $('ap-mac').readOnly = Boolean(ap);
    if (ap) {
      $('ap-mac').value = ap.mac;
      $('ap-address').value = ap.address || '';
      $('ap-name').value = ap.name || '';
      $('ap-location').value = ap.location || '';
      $('snmp-version').value = ap.snmp.version;
      $('snmp-user').value = ap.snmp.user || '';
      $('snmp-level').value = String(ap.snmp.level || 3);
      if (ap.snmp.auth_protocol) $('snmp-auth-protocol').value = ap.snmp.auth_protocol;
      if (ap.snmp.priv_protocol) $('snmp-priv-protocol').value = ap.snmp.priv_protocol;
      $('levels-mode').value = ap.desired_levels ? 'apply' : 'monitor';
      for (const k of LEVELS) $('level-' + k).value = ap.desired_levels ? ap.desired_levels[k] : '';
    } else {
      $('snmp-level').value = '3';
      $('levels-mode').value = 'monitor';
      for (const k of LEVELS) $('level-' + k).value = '';
    }
    probed = null;
    $('power-table').textContent = POWER_TABLE_HINT;
    showLevelMeanings();
    secretHints(ap && ap.snmp);
    showSnmpFields();
    $('ap-editor').hidden = false;
    $('ap-editor').scrollIntoView({block: 'start'});
    (ap ? $('ap-address') : $('ap-address')).focus();
  }

  function closeEditor() {
    editing = null;
    $('ap-editor').hidden = true;
  }

  // What the form says, as the console takes it, and the problems found.
  function readForm(forProbe) {
    const errors = {};
    const stored = secretHints(editing && editing.snmp);
    const address = $('ap-address').value.trim();
    const name = $('ap-name').value.trim();
    const location = $('ap-location').value.trim();
    for (const [key, value] of [['name', name], ['location', location]]) {
      const p = value ? textProblem(value, key, 0, 100) : null;
      if (p) errors[key] = p;
    }
    const mac = $('ap-mac').value.trim().toUpperCase();
    const version = $('snmp-version').value;
    const level = Number($('snmp-level').value);
    const snmp = {version};
    const problem = addressProblem(address);
    if (problem) errors.address = problem;
    if (!forProbe && !MAC.test(mac)) {
      errors.mac = mac ? 'A MAC address has the form 00:3A:99:A1:00:03 (six pairs of hex digits).'
        : 'Please give the MAC, or let \u201cAsk the access point\u201d fill it in.';
    }
    if (version === '2c') {
      snmp.community = $('snmp-community').value;
      const p = secretProblem(snmp.community, stored.community, 'community', 1);
      if (p) errors['snmp.community'] = p;
    } else {
      snmp.user = $('snmp-user').value;
      snmp.level = level;
      const p = textProblem(snmp.user, 'user name', 1, 99);
      if (p) errors['snmp.user'] = p;
      if (level >= 2) {
        snmp.auth_protocol = $('snmp-auth-protocol').value;
        snmp.auth_passphrase = $('snmp-auth-passphrase').value;
        const q = secretProblem(snmp.auth_passphrase, stored.auth_passphrase, 'pass phrase', 8);
        if (q) errors['snmp.auth_passphrase'] = q;
      }
      if (level >= 3) {
        snmp.priv_protocol = $('snmp-priv-protocol').value;
        snmp.priv_passphrase = $('snmp-priv-passphrase').value;
        const q = secretProblem(snmp.priv_passphrase, stored.priv_passphrase, 'pass phrase', 8);
        if (q) errors['snmp.priv_passphrase'] = q;
      }
    }
    let desired = null;
    if (!forProbe && $('levels-mode').value === 'apply') {
      desired = {};
      for (const k of LEVELS) {
        const value = wholeNumber($('level-' + k));
        const p = rangeProblem(value, 1, 8, 'a level');
        if (p) errors['desired_levels.' + k] = p;
        desired[k] = value;
      }
    }
    return {entry: {mac, name, location, address, snmp, desired_levels: desired}, errors};
  }

  async function probe() {
    const form = $('ap-form');
    const {entry, errors} = readForm(true);
    showFieldErrors(form, errors);
    if (Object.keys(errors).length) {
      notice('probe-result', 'bad', 'Please correct the marked fields first.');
      return;
    }
    const button = $('probe');
    button.disabled = true;
    notice('probe-result', 'warn', `Asking ${entry.address}\u2026`);
    try {
      const body = {address: entry.address, snmp: entry.snmp};
      if (editing) body.mac = editing.mac;
      const answer = await Q.api('POST', '/api/settings/probe', body);
      if (!answer.ok) {
        notice('probe-result', 'bad', answer.error);
      } else if (editing && answer.mac !== editing.mac) {
        notice('probe-result', 'warn', `The credentials work, but the access point reports the MAC ${answer.mac}, ` +
               `not ${editing.mac}: the agent would not match it. Remove this entry and add it again.`);
      } else {
        if (!editing) $('ap-mac').value = answer.mac;
        showFieldErrors(form, {});
        probed = {levels_in_effect: answer.levels_in_effect, power_table: answer.power_table};
        // The levels in effect fill the fields, so that choosing levels
        // starts from what the radios use now.
        const inEffect = LEVELS.filter(k => answer.levels_in_effect[k] !== null);
        for (const k of inEffect) $('level-' + k).value = answer.levels_in_effect[k];
        showPowerTable();
        notice('probe-result', 'good', `The credentials work. The access point reports the MAC ${answer.mac}` +
               (inEffect.length ? '; its levels in effect are filled in below.' : '.'));
      }
    } catch (e) {
      notice('probe-result', 'bad', e.message);
      if (e.fields) showFieldErrors(form, e.fields);
    } finally {
      button.disabled = false;
    }
  }

  async function saveAccessPoint(event) {
    event.preventDefault();
    const form = $('ap-form');
    const {entry, errors} = readForm(false);
    const others = showFieldErrors(form, errors);
    if (Object.keys(errors).length) {
      notice('ap-form-error', 'bad', ['Please correct the marked fields.', ...others].join(' '));
      return;
    }
    if (!editing && accessPoints.some(ap => ap.mac === entry.mac)) {
      showFieldErrors(form, {mac: 'An access point with this MAC is already in the inventory.'});
      notice('ap-form-error', 'bad', 'Please correct the marked fields.');
      return;
    }
    $('ap-save').disabled = true;
    try {
      if (editing) {
        await Q.api('PUT', '/api/settings/access-points/' + encodeURIComponent(editing.mac), entry);
      } else {
        await Q.api('POST', '/api/settings/access-points', entry);
      }
      notice('ap-result', 'good', `Access point ${entry.name ? entry.name + ' (' + entry.mac + ')' : entry.mac} saved. ` +
             'The agent uses it from its next cycle on.');
      closeEditor();
      await loadAccessPoints();
    } catch (e) {
      const rest = showFieldErrors(form, e.fields || {});
      notice('ap-form-error', 'bad', [e.message, ...rest].join(' '));
    } finally {
      $('ap-save').disabled = false;
    }
  }

  // --- thresholds --------------------------------------------------------

  const THRESHOLD_FIELDS = {rssi: 'th-rssi', snr: 'th-snr', consecutive_count: 'th-consecutive',
                            window_length: 'th-window-length', window_count: 'th-window-count'};

  async function loadThresholds() {
    try {
      const t = await Q.api('GET', '/api/settings/thresholds');
      for (const [key, id] of Object.entries(THRESHOLD_FIELDS)) $(id).value = t[key];
    } catch (e) {
      notice('thresholds-result', 'bad', e.message);
    }
  }

  async function saveThresholds(event) {
    event.preventDefault();
    const form = $('thresholds-form');
    const t = {};
    for (const [key, id] of Object.entries(THRESHOLD_FIELDS)) t[key] = wholeNumber($(id));
    const errors = {};
    const check = (key, low, high, what) => { const p = rangeProblem(t[key], low, high, what); if (p) errors[key] = p; };
    check('rssi', -120, 0, 'the signal threshold');
    check('snr', 0, 100, 'the SNR threshold');
    check('consecutive_count', 1, 1000, 'the count in a row');
    check('window_length', 1, 1000, 'the window length');
    check('window_count', 1, errors.window_length ? 1000 : t.window_length, 'the count in the window');
    const others = showFieldErrors(form, errors);
    if (Object.keys(errors).length) {
      notice('thresholds-result', 'bad', ['Please correct the marked fields.', ...others].join(' '));
      return;
    }
    $('thresholds-save').disabled = true;
    try {
      const stored = await Q.api('PUT', '/api/settings/thresholds', t);
      for (const [key, id] of Object.entries(THRESHOLD_FIELDS)) $(id).value = stored[key];
      notice('thresholds-result', 'good', 'Thresholds saved. The agent applies them from its next cycle on.');
    } catch (e) {
      const rest = showFieldErrors(form, e.fields || {});
      notice('thresholds-result', 'bad', [e.message, ...rest].join(' '));
    } finally {
      $('thresholds-save').disabled = false;
    }
  }

  // --- alert mail -------------------------------------------------------

  const MAIL_FIELDS = {to: 'mail-to', cc: 'mail-cc', sender: 'mail-sender', server: 'mail-server', port: 'mail-port'};

  function showMail(mail) {
    for (const [key, id] of Object.entries(MAIL_FIELDS)) {
      const value = mail.console[key];
      $(id).value = value === null || value === undefined ? '' : String(value);
    }
    for (const hint of document.querySelectorAll('[data-effect]')) {
      const effect = mail.in_effect[hint.dataset.effect];
      const shown = effect.value === '' ? 'none' : `\u201c${visible(effect.value)}\u201d`;
      const where = {
        'environment': `the environment (${effect.variable}), which wins over this page`,
        'settings file': `${mail.settings_file} (${effect.key}), which wins over this page`,
        'console': 'this page',
        'default': 'the default',
      }[effect.source] || effect.source;
      hint.textContent = `In effect: ${shown}, from ${where}.`;
      hint.dataset.source = effect.source;
      hint.classList.toggle('overridden', effect.source === 'environment' || effect.source === 'settings file');
    }
    if (!mail.on) notice('mail-problem', 'warn', 'Alert mail is off: no recipient is set.');
    else if (mail.problem) notice('mail-problem', 'bad', `Alert mail cannot go: ${mail.problem}.`);
    else notice('mail-problem', 'good', 'Alert mail is on.');
  }

  async function loadMail() {
    try {
      showMail(await Q.api('GET', '/api/settings/mail'));
    } catch (e) {
      notice('mail-result', 'bad', e.message);
    }
  }

  async function saveMail(event) {
    event.preventDefault();
    const form = $('mail-form');
    const errors = {};
    const entry = {};
    for (const [key, id] of Object.entries(MAIL_FIELDS)) entry[key] = $(id).value.trim() || null;
    if (entry.port !== null) {
      entry.port = wholeNumber($('mail-port'));
      const p = rangeProblem(entry.port, 1, 65535, 'the port');
      if (p) errors.port = p;
    }
    const others = showFieldErrors(form, errors);
    if (Object.keys(errors).length) {
      notice('mail-result', 'bad', ['Please correct the marked fields.', ...others].join(' '));
      return;
    }
    $('mail-save').disabled = true;
    try {
      showMail(await Q.api('PUT', '/api/settings/mail', entry));
      showFieldErrors(form, {});
      notice('mail-result', 'good', 'Mail settings saved. The agent uses them from its next cycle on.');
    } catch (e) {
      const rest = showFieldErrors(form, e.fields || {});
      notice('mail-result', 'bad', [e.message, ...rest].join(' '));
    } finally {
      $('mail-save').disabled = false;
    }
  }

  // Sends with the settings in effect (saved ones: unsaved edits do not
  // count) and shows what the server answered.
  async function testMail() {
    const button = $('mail-test');
    button.disabled = true;
    notice('mail-test-result', 'warn', 'Sending a test message\u2026');
    try {
      const answer = await Q.api('POST', '/api/settings/mail/test', {});
      const to = answer.recipients.join(', ');
      if (answer.ok) {
        notice('mail-test-result', 'good', `${answer.server} accepted the test message for ${to}: ` +
               `\u201c${answer.reply || 'no reply text'}\u201d`);
      } else {
        notice('mail-test-result', 'bad', `The test message to ${to} through ${answer.server} failed ` +
               `(${answer.error})` + (answer.reply ? `: the server answered \u201c${answer.reply}\u201d` : '.'));
      }
    } catch (e) {
      notice('mail-test-result', 'bad', e.message);
    } finally {
      button.disabled = false;
    }
  }

  function wire() {
    $('add-ap').addEventListener('click', () => openEditor(null));
    $('ap-cancel').addEventListener('click', closeEditor);
    $('ap-form').addEventListener('submit', saveAccessPoint);
    $('probe').addEventListener('click', probe);
    $('ap-address').addEventListener('input', () => secretHints(editing && editing.snmp));
    for (const id of ['snmp-version', 'snmp-level', 'levels-mode']) $(id).addEventListener('change', showSnmpFields);
    $('thresholds-form').addEventListener('submit', saveThresholds);
    $('mail-form').addEventListener('submit', saveMail);
    $('mail-test').addEventListener('click', testMail);
  }

  wire();
  Q.startPage('settings').then(async () => {
    await Promise.all([loadAccessPoints(), loadThresholds(), loadMail()]);
    document.body.dataset.loaded = String(Date.now());
  });
})();
