// Accounts made over the API, for tests whose subject is a later stage of the page.

import assert from 'node:assert/strict';

export async function registerAccount(server, name, password = 'пароль-надёжный') {
  const response = await fetch(server.origin + '/api/account/register', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, password }),
  });
  assert.equal(response.status, 200, await response.clone().text());
  const account = await response.json();
  const cookie = response.headers.getSetCookie()[0].split(';')[0];
  const eq = cookie.indexOf('=');
  return { ...account, password, cookie: { name: cookie.slice(0, eq), value: cookie.slice(eq + 1) } };
}

// The browser of this session signed in as that account.
export async function signInBrowser(s, account) {
  await s.context.addCookies([{ ...account.cookie, url: s.server.origin }]);
}

export async function setUpServer(server, account, name, icon = null) {
  const response = await fetch(server.origin + '/api/server/setup', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Cookie: `${account.cookie.name}=${account.cookie.value}` },
    body: JSON.stringify({ name, icon }),
  });
  assert.equal(response.status, 201, await response.clone().text());
}
