// The connect form: a bare server address is opened, anything else is refused.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { session } from './support/fixture.mjs';
import { registerAccount, signInBrowser } from './support/accounts.mjs';

const refusal = 'Введи адрес сервера, например 127.0.0.1:7447.';

async function openConnectForm(s) {
  await signInBrowser(s, await registerAccount(s.server, 'Ада'));
  await s.page.goto(s.url('/'));
  await s.page.click('[data-choice=connect]');
}

async function connect(page, address) {
  await page.fill('#connect-form [name=address]', address);
  await page.click('#connect-form [type=submit]');
}

test('the connect form refuses what is not a bare address, and names an example', async (t) => {
  const s = await session(t);
  await openConnectForm(s);
  const { page } = s;
  assert.ok(await page.locator('#connect-form').isVisible());
  assert.ok(!(await page.locator('#setup-form').isVisible()));
  assert.equal(await page.locator('[data-choice=connect]').getAttribute('aria-expanded'), 'true');
  assert.ok(await page.locator('#connect-form [name=address]').evaluate((el) => el === document.activeElement));

  for (const address of [
    '   ',
    '127.0.0.1:7447/chat',
    '127.0.0.1:7447/?',
    '127.0.0.1:7447?room=1',
    '127.0.0.1:7447#top',
    'user@127.0.0.1:7447',
    'user:secret@127.0.0.1:7447',
    'ftp://127.0.0.1:7447',
    'http://',
    '127.0.0.1:99999',
  ]) {
    await connect(page, address);
    await page.waitForSelector('#connect-form .error:visible');
    assert.equal(await page.locator('#connect-form .error').textContent(), refusal, address);
    assert.equal(new URL(page.url()).origin, s.server.origin, address);
  }
  s.assertClean();
});

test('an accepted address is opened with the http scheme, or with its own', async (t) => {
  const s = await session(t);
  await openConnectForm(s);
  const { page } = s;
  // Stand-ins for the other servers, so nothing leaves the machine.
  await s.context.route(/^https?:\/\/(127\.0\.0\.1:7447|chat\.example\.test:8443)\//, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<title>other</title>' }),
  );

  for (const [address, opened] of [
    ['  127.0.0.1:7447  ', 'http://127.0.0.1:7447/'],
    ['HTTPS://Chat.Example.test:8443/', 'https://chat.example.test:8443/'],
  ]) {
    await connect(page, address);
    await page.waitForURL(opened);
    await page.goto(s.url('/'));
    await page.click('[data-choice=connect]');
  }
  s.assertClean();
});

test('inside a host web view the address goes to the host instead', async (t) => {
  const s = await session(t);
  await s.context.addInitScript(() => {
    window.posted = [];
    window.ipc = { postMessage: (text) => window.posted.push(text) };
  });
  await openConnectForm(s);
  const { page } = s;
  await connect(page, '127.0.0.1:7447');
  assert.deepEqual(await page.evaluate(() => window.posted), ['{"connect":"http://127.0.0.1:7447/"}']);
  assert.equal(new URL(page.url()).origin, s.server.origin);
  s.assertClean();
});
