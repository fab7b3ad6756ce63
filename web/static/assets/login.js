// The login page: sends user and password, then goes back to the page that
// asked for a login (only a path of this console, never another site).
'use strict';

(() => {
  const form = document.getElementById('login-form');
  const error = document.getElementById('login-error');
  const button = document.getElementById('sign-in');

  // Where `next` leads, resolved as the browser will resolve it, when that is
  // a page of this console other than the login itself; else the overview.
  // A pattern on the text is not enough: the browser drops tabs and line
  // breaks and reads "\\" as "/", so "/\t/evil.example" goes to another site.
  function nextPage() {
    const next = new URLSearchParams(location.search).get('next');
    if (!next || !next.startsWith('/')) return '/';
    let target;
    try {
      target = new URL(next, location.origin);
    } catch (e) {
      return '/';
    }
    if (target.origin !== location.origin || target.pathname === '/login.html') return '/';
    return target.pathname + target.search + target.hash;
  }

  let waitTimer = null;
  function waitBeforeRetry(seconds) {
    clearInterval(waitTimer);
    button.disabled = true;
    let left = seconds;
    const show = () => {
      error.textContent = `Too many failed sign-ins. Try again in ${left} s.`;
      if (left-- <= 0) {
        clearInterval(waitTimer);
        error.textContent = '';
        button.disabled = false;
      }
    };
    show();
    waitTimer = setInterval(show, 1000);
  }

  form.addEventListener('submit', async event => {
    event.preventDefault();
    const user = document.getElementById('user').value;
    const password = document.getElementById('password').value;
    if (!user || !password) {
      error.textContent = 'Please enter user and password.';
      return;
    }
    error.textContent = '';
    button.disabled = true;
    try {
      await Q.api('POST', '/api/login', {user, password});
      location.assign(nextPage());
    } catch (e) {
      document.getElementById('password').value = '';
      if (e.status === 429) {
        waitBeforeRetry(e.body.retry_after || 1);
        return;
      }
      error.textContent = e.status === 401 ? 'Wrong user or password.' : e.message;
      button.disabled = false;
    }
  });
})();
