// What a person sees when the network fails or an answer is not what the page expects.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { session } from './support/fixture.mjs';
import { registerAccount, signInBrowser } from './support/accounts.mjs';
import { accountError, errorText, fieldsetDisabled, submitAccount } from './support/account-form.mjs';

test('a stopped server shows the browser\'s own failure text, and the form can be used again', async (t) => {
  const s = await session(t);
  const { page } = s;
  await page.goto(s.url('/'));
  await s.server.stop();

  await submitAccount(page, { name: 'Ада', password: 'пароль-надёжный' });
  assert.equal(await errorText(page, accountError), 'Failed to fetch');
  assert.equal(await fieldsetDisabled(page, '#account-form'), false);
  s.assertClean();
});

// The page's clock is the test's: it stands still until moved, so the limit is checked to the
// millisecond however slowly the machine runs.
test('a request without an answer is given up after 10 seconds, the form disabled until then', async (t) => {
  const s = await session(t);
  const { page } = s;
  await page.clock.install();
  await page.goto(s.url('/'));
  await page.clock.pauseAt(Date.now() + 60000);
  let sent;
  const arrived = new Promise((resolve) => {
    sent = resolve;
  });
  await page.route('**/api/account/login', () => sent()); // and never answered

  await submitAccount(page, { name: 'Ада', password: 'пароль-надёжный' });
  await arrived;
  await page.clock.runFor(9999);
  assert.ok(await fieldsetDisabled(page, '#account-form'));
  assert.ok(!(await page.locator(accountError).isVisible()), 'still waiting 1 ms before the limit');
  await page.clock.runFor(1);
  await page.waitForSelector(`${accountError}:visible`);
  assert.equal(await page.locator(accountError).textContent(), 'signal timed out');
  assert.equal(await fieldsetDisabled(page, '#account-form'), false);
  s.assertClean();
});

test('refusals without an error text fall back to the page\'s own words', async (t) => {
  const s = await session(t);
  const { page } = s;
  await page.goto(s.url('/'));
  const cases = [
    { body: '{}', text: 'Не удалось выполнить запрос.' },
    { body: '{"error":null}', text: 'Не удалось выполнить запрос.' },
    { body: 'Failed to parse the request body as JSON', text: 'Не удалось выполнить запрос.' },
    { body: 'null', text: 'Не удалось выполнить запрос.' },
    { body: '{"error":""}', text: 'Проверь подключение к серверу.' },
  ];
  for (const { body, text } of cases) {
    await page.route('**/api/account/login', (route) => route.fulfill({ status: 400, body }));
    await submitAccount(page, { name: 'Ада', password: 'пароль-надёжный' });
    assert.equal(await errorText(page, accountError), text, body);
    await page.unroute('**/api/account/login');
  }
  s.assertClean();
});

test('a failed sign-out says so and leaves the page as it was', async (t) => {
  const s = await session(t);
  await signInBrowser(s, await registerAccount(s.server, 'Ада'));
  const { page } = s;
  await page.goto(s.url('/'));
  await page.route('**/api/account/logout', (route) => route.fulfill({ status: 500, body: '{}' }));
  const alerted = new Promise((resolve) => page.once('dialog', (d) => d.dismiss().then(() => resolve(d.message()))));
  await page.click('#logout');
  assert.equal(await alerted, 'Не удалось завершить сеанс.');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.stage), 'setup');
  s.assertClean();
});
