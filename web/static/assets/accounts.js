// The accounts page: every person changes their own password; admins add
// accounts, change roles, reset passwords and remove accounts. Passwords
// are sent once and never shown or sent back.
'use strict';

(() => {
  const {el, clear, visible} = Q;
  const $ = id => document.getElementById(id);
  let me = null;  // the signed-in user's name

  function notice(id, kind, message) {
    const box = $(id);
    box.className = 'notice ' + (kind || '');
    box.textContent = message || '';
  }

  // --- your password -------------------------------------------------------

  async function changeOwnPassword(event) {
    event.preventDefault();
    const form = $('own-form');
    const current = $('own-current').value, wanted = $('own-new').value, again = $('own-again').value;
    const errors = {};
    if (!current) errors.current_password = 'Please give your current password.';
    if (wanted.length < 8) errors.new_password = 'A password has at least 8 characters.';
    else if (wanted !== again) errors.again = 'The two new passwords differ.';
    Q.showFieldErrors(form, errors);
    if (Object.keys(errors).length) {
      notice('own-result', 'bad', 'Please correct the marked fields.');
      return;
    }
    $('own-save').disabled = true;
    try {
      await Q.api('POST', '/api/session/password', {current_password: current, new_password: wanted});
      // The console started a new session for this page: take its token.
      await Q.session();
      form.reset();
      notice('own-result', 'good', 'Your password is changed. Your other sessions have ended.');
    } catch (e) {
      const rest = Q.showFieldErrors(form, e.fields || {});
      notice('own-result', 'bad', e.status === 429 ? e.message : [e.message, ...rest].join(' '));
    } finally {
      $('own-save').disabled = false;
    }
  }

  // --- the accounts ----------------------------------------------------------

  // One account's row; an admin's has the role to choose, a password reset
  // and removal.
  function accountRow(account) {
    const self = account.name === me;
    const name = el('td', {class: 'text'}, visible(account.name), self ? el('span', {class: 'muted'}, ' (you)') : null);
    if (!Q.mayChange()) {
      return el('tr', {dataset: {name: account.name}}, name,
        el('td', {}, Q.badge(account.role === 'admin' ? 'good' : '', account.role)));
    }
    const role = el('select', {class: 'role-choice', 'aria-label': 'Role of ' + account.name},
      el('option', {value: 'admin', selected: account.role === 'admin'}, 'admin'),
      el('option', {value: 'viewer', selected: account.role === 'viewer'}, 'viewer'));
    role.addEventListener('change', () => change(account, {role: role.value}, role,
      `${account.name} is now ${role.value === 'admin' ? 'an admin' : 'a viewer'}.`));
    return el('tr', {dataset: {name: account.name}}, name, el('td', {}, role),
      el('td', {class: 'row-actions'}, self ? null : resetControl(account), removeButton(account)));
  }

  // "Reset password" opens a field for the new one in the row.
  function resetControl(account) {
    const box = el('span', {class: 'reset-box'});
    const open = el('button', {type: 'button', class: 'small', dataset: {action: 'reset'}}, 'Reset password');
    open.addEventListener('click', () => {
      const input = el('input', {type: 'password', autocomplete: 'new-password', class: 'reset-password',
                                 placeholder: 'new password', 'aria-label': 'New password of ' + account.name});
      const save = el('button', {type: 'button', class: 'small primary', dataset: {action: 'reset-save'}}, 'Set');
      const cancel = el('button', {type: 'button', class: 'small'}, 'Cancel');
      const done = () => clear(box).append(open);
      save.addEventListener('click', async () => {
        if (input.value.length < 8) {
          notice('accounts-result', 'bad', 'A password has at least 8 characters.');
          input.focus();
          return;
        }
        await change(account, {password: input.value}, save,
          `The password of ${account.name} is set; the account's open sessions have ended.`);
      });
      cancel.addEventListener('click', done);
      clear(box).append(input, ' ', save, ' ', cancel);
      input.focus();
    });
    box.append(open);
    return box;
  }

  // Removing asks once more in place: the same button then confirms.
  function removeButton(account) {
    const button = el('button', {type: 'button', class: 'small danger', dataset: {action: 'remove'}}, 'Remove');
    button.addEventListener('click', async () => {
      if (!button.dataset.armed) {
        button.dataset.armed = '1';
        button.textContent = 'Really remove?';
        setTimeout(() => { if (button.isConnected) { delete button.dataset.armed; button.textContent = 'Remove'; } }, 5000);
        return;
      }
      button.disabled = true;
      try {
        await Q.api('DELETE', '/api/accounts/' + encodeURIComponent(account.name));
        notice('accounts-result', 'good', `The account ${account.name} is removed; its sessions have ended.`);
      } catch (e) {
        notice('accounts-result', 'bad', e.message);
      }
      await loadAccounts();
    });
    return button;
  }

  async function change(account, body, control, success) {
    control.disabled = true;
    try {
      await Q.api('PUT', '/api/accounts/' + encodeURIComponent(account.name), body);
      notice('accounts-result', 'good', success);
    } catch (e) {
      notice('accounts-result', 'bad', [e.message, ...Object.values(e.fields)].join(' '));
    }
    await loadAccounts();
  }

  async function loadAccounts() {
    const box = $('accounts');
    try {
      const data = await Q.api('GET', '/api/accounts');
      me = data.you;
      $('own-user').value = me;
      if (!data.accounts.length) {
        Q.showState(box, 'empty', 'No accounts.');
        return;
      }
      const head = el('tr', {}, el('th', {}, 'User'), el('th', {}, 'Role'),
        Q.mayChange() ? el('th', {}, '') : null);
      clear(box).append(el('div', {class: 'table-wrap'},
        el('table', {id: 'accounts-table'}, el('thead', {}, head), el('tbody', {}, data.accounts.map(accountRow)))));
    } catch (e) {
      Q.showState(box, 'error', e.message);
    }
  }

  async function addAccount(event) {
    event.preventDefault();
    const form = $('add-form');
    const account = {name: $('add-name').value.trim(), role: $('add-role').value, password: $('add-password').value};
    const errors = {};
    if (!account.name) errors.name = 'Please give a user name.';
    if (account.password.length < 8) errors.password = 'A password has at least 8 characters.';
    Q.showFieldErrors(form, errors);
    if (Object.keys(errors).length) {
      notice('add-result', 'bad', 'Please correct the marked fields.');
      return;
    }
    $('add-save').disabled = true;
    try {
      await Q.api('POST', '/api/accounts', account);
      form.reset();
      notice('add-result', 'good', `The account ${account.name} is added as ${account.role === 'admin' ? 'an admin' : 'a viewer'}.`);
      await loadAccounts();
    } catch (e) {
      const fields = Object.assign({}, e.fields);
      if (e.status === 409) fields.name = 'An account of that name exists already.';
      const rest = Q.showFieldErrors(form, fields);
      notice('add-result', 'bad', [e.message, ...rest].join(' '));
    } finally {
      $('add-save').disabled = false;
    }
  }

  $('own-form').addEventListener('submit', changeOwnPassword);
  $('add-form').addEventListener('submit', addAccount);
  Q.startPage('accounts').then(async () => {
    await loadAccounts();
    document.body.dataset.loaded = String(Date.now());
  });
})();
