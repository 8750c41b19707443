// A person's way in: register, set the server up with an icon, reach the main page, sign out
// and in again.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { session, screenshot } from './support/fixture.mjs';
import { png, iconPixels } from './support/images.mjs';
import { registerAccount, setUpServer, signInBrowser } from './support/accounts.mjs';

const red = [220, 30, 30];
const green = [20, 200, 60];
const white = [255, 255, 255];
const blue = [30, 40, 220];

// 300 by 100: red left, blue right, and a middle square green above and white below, so both
// the crop and its orientation show in the icon.
const wideIcon = png(300, 100, (x, y) => (x < 100 ? red : x >= 200 ? blue : y < 50 ? green : white));

async function stage(page) {
  return page.evaluate(() => ({
    stage: document.documentElement.dataset.stage,
    configured: document.documentElement.hasAttribute('data-configured'),
  }));
}

async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

// The main page's root element as the client reads it.
async function rootValues(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    return {
      live: root.hasAttribute('data-local-server'),
      hasIcon: root.hasAttribute('data-server-icon'),
      accountName: root.dataset.accountName,
      accountId: root.dataset.accountId,
      serverName: root.dataset.serverName,
      serverIcon: root.dataset.serverIcon,
    };
  });
}

function near(actual, expected, label) {
  const off = actual.some((v, i) => Math.abs(v - expected[i]) > 12);
  assert.ok(!off, `${label}: ${actual} is not ${expected}`);
}

test('register, set the server up with a picked icon, land on the main page, sign out and in again', async (t) => {
  const s = await session(t);
  const { page } = s;

  await page.goto(s.url('/'));
  assert.deepEqual(await stage(page), { stage: 'account', configured: false });
  assert.equal(await page.title(), 'Marovale');
  assert.ok(await visible(page, '#account'));
  assert.ok(!(await visible(page, '#setup')));
  assert.equal(await page.locator('#sign-in').getAttribute('aria-pressed'), 'true');
  await screenshot(page, 'account');

  // Register.
  await page.click('#sign-up');
  assert.equal(await page.locator('#sign-up').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#sign-in').getAttribute('aria-pressed'), 'false');
  assert.equal(await page.locator('#account-form [type=submit]').textContent(), 'Создать аккаунт');
  assert.equal(await page.locator('#account-form [name=password]').getAttribute('autocomplete'), 'new-password');
  await page.fill('#account-form [name=name]', '  Ада  ');
  await page.fill('#account-form [name=password]', 'пароль-надёжный');
  // The answer is read on its way through: the page moves on before it could be asked for.
  const registered = new Promise((resolve) =>
    page.route('**/api/account/register', async (route) => {
      const response = await route.fetch();
      resolve(await response.json());
      await route.fulfill({ response });
    }),
  );
  await page.click('#account-form [type=submit]');
  const account = await registered;
  assert.equal(account.name, 'Ада');

  // The setup stage: create or connect, nothing to open yet.
  await page.waitForSelector('html[data-stage="setup"]');
  assert.deepEqual(await stage(page), { stage: 'setup', configured: false });
  assert.ok(!(await visible(page, '#account')));
  assert.ok(await visible(page, '[data-choice=create]'));
  assert.ok(await visible(page, '[data-choice=connect]'));
  assert.ok(!(await visible(page, 'text=Открыть мой сервер')));
  assert.ok(!(await visible(page, '#setup-form')));
  assert.ok(await visible(page, '#logout'));

  await page.click('[data-choice=create]');
  assert.ok(await visible(page, '#setup-form'));
  assert.ok(!(await visible(page, '#connect-form')));
  assert.equal(await page.locator('[data-choice=create]').getAttribute('aria-expanded'), 'true');
  assert.equal(await page.locator('[data-choice=connect]').getAttribute('aria-expanded'), 'false');
  assert.ok(await page.locator('#setup-form [name=name]').evaluate((el) => el === document.activeElement));

  await page.fill('#setup-form [name=name]', 'Ночная смена');
  await page.setInputFiles('#setup-form [name=icon]', { name: 'wide.png', mimeType: 'image/png', buffer: wideIcon });
  await page.waitForSelector('#setup-form .preview:visible');
  assert.match(await page.locator('#setup-form .preview').getAttribute('src'), /^blob:/);
  await screenshot(page, 'setup');

  const setup = page.waitForResponse((r) => r.url().endsWith('/api/server/setup'));
  await page.click('#setup-form [type=submit]');
  assert.equal((await setup).status(), 201);

  // The main page, with this account's and this server's values in its root element.
  await page.waitForSelector('html[data-local-server]');
  const values = await rootValues(page);
  assert.deepEqual(
    { ...values, serverIcon: undefined },
    { live: true, hasIcon: true, accountName: 'Ада', accountId: String(account.id), serverName: 'Ночная смена', serverIcon: undefined },
  );
  assert.match(values.serverIcon, /^data:image\/png;base64,/);
  const icon = await iconPixels(page, values.serverIcon, [[64, 10], [64, 117], [4, 10], [123, 10], [4, 117], [123, 117]]);
  assert.equal(icon.width, 128);
  assert.equal(icon.height, 128);
  near(icon.colours[0], green, 'top middle');
  near(icon.colours[1], white, 'bottom middle');
  near(icon.colours[2], green, 'top left');
  near(icon.colours[3], green, 'top right');
  near(icon.colours[4], white, 'bottom left');
  near(icon.colours[5], white, 'bottom right');
  assert.equal(await page.locator('body').getAttribute('data-layout'), '4');
  assert.equal(await page.locator('#chat-view').count(), 1);

  // Choosing again: open my server, connect, but no second "create".
  await page.goto(s.url('/?choose=1'));
  assert.deepEqual(await stage(page), { stage: 'setup', configured: true });
  assert.ok(await visible(page, 'text=Открыть мой сервер'));
  assert.ok(await visible(page, '[data-choice=connect]'));
  assert.ok(!(await visible(page, '[data-choice=create]')));
  await screenshot(page, 'configured');
  await page.click('text=Открыть мой сервер');
  await page.waitForSelector('html[data-local-server]');
  assert.equal(new URL(page.url()).pathname, '/');

  // Sign out from the choosing stage: the account stage again, and "/" stays there.
  await page.goto(s.url('/?choose=1'));
  const loggedOut = page.waitForResponse((r) => r.url().endsWith('/api/account/logout'));
  await page.click('#logout');
  assert.equal((await loggedOut).status(), 204);
  await page.waitForSelector('html[data-stage="account"]');
  await page.goto(s.url('/'));
  assert.deepEqual(await stage(page), { stage: 'account', configured: false });

  // Sign in by the name in other letter case: the stored name comes back.
  await page.fill('#account-form [name=name]', 'АДА');
  await page.fill('#account-form [name=password]', 'пароль-надёжный');
  await page.click('#account-form [type=submit]');
  await page.waitForSelector('html[data-local-server]');
  const again = await rootValues(page);
  assert.equal(again.accountName, 'Ада');
  assert.equal(again.accountId, String(account.id));
  assert.equal(again.serverIcon, values.serverIcon);

  s.assertClean();
});

test('the main page gives back names with markup characters as stored, and an empty icon', async (t) => {
  const s = await session(t);
  const name = `<b>"Том" & 'Джерри'</b>`;
  const serverName = `Ночь & <день> "1" '2'`;
  const account = await registerAccount(s.server, name);
  await setUpServer(s.server, account, serverName);
  await signInBrowser(s, account);

  await s.page.goto(s.url('/'));
  const values = await rootValues(s.page);
  assert.deepEqual(values, {
    live: true,
    hasIcon: true,
    accountName: name,
    accountId: String(account.id),
    serverName,
    serverIcon: '',
  });
  // The markup stayed one element: nothing leaked into the body.
  assert.equal(await s.page.locator('b').count(), 0);
  s.assertClean();
});

test('a second account on a set-up server gets the main page with its own name', async (t) => {
  const s = await session(t);
  const owner = await registerAccount(s.server, 'Владелец');
  await setUpServer(s.server, owner, 'Общий');
  const guest = await registerAccount(s.server, 'Гость');
  await signInBrowser(s, guest);

  await s.page.goto(s.url('/'));
  const values = await rootValues(s.page);
  assert.equal(values.accountName, 'Гость');
  assert.equal(values.accountId, String(guest.id));
  assert.equal(values.serverName, 'Общий');
  s.assertClean();
});

test('the page cancels the browser context menu', async (t) => {
  const s = await session(t);
  await s.page.goto(s.url('/'));
  const cancelled = await s.page.evaluate(() => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return !document.querySelector('#account-form').dispatchEvent(event);
  });
  assert.ok(cancelled);
  s.assertClean();
});

test('the account page wears the main page\'s icon, so no visit asks for /favicon.ico', async (t) => {
  const s = await session(t);
  const asked = [];
  s.page.on('console', (message) => {
    if (message.location().url.endsWith('/favicon.ico')) asked.push(message.text());
  });
  const iconOf = () => s.page.evaluate(() => document.querySelector('link[rel="icon"]')?.getAttribute('href') ?? null);
  await s.page.goto(s.url('/'));
  assert.equal((await stage(s.page)).stage, 'account');
  const accountIcon = await iconOf();

  const owner = await registerAccount(s.server, 'Ада');
  await setUpServer(s.server, owner, 'Ночная смена');
  await signInBrowser(s, owner);
  await s.page.goto(s.url('/'));
  await s.page.waitForSelector('html[data-local-server]');
  assert.match(await iconOf(), /^data:image\/svg\+xml,/);
  assert.equal(accountIcon, await iconOf());
  assert.deepEqual(asked, []);
  s.assertClean();
});
