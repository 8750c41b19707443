// What a person sees when the server or the form says no.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { session } from './support/fixture.mjs';
import { gif, png } from './support/images.mjs';
import { registerAccount, signInBrowser } from './support/accounts.mjs';
import { accountError, errorText, fieldsetDisabled, submitAccount } from './support/account-form.mjs';

const setupError = '#setup-form .error';

function posts(s, path) {
  return s.requests.filter((r) => r === `POST ${path}`).length;
}

test('registering shows the server refusals and lets the form stop a short password', async (t) => {
  const s = await session(t);
  await registerAccount(s.server, 'Ада');
  const { page } = s;
  await page.goto(s.url('/'));
  await page.click('#sign-up');

  // A taken name, in other letter case.
  await submitAccount(page, { name: 'ада', password: 'пароль-надёжный' });
  assert.equal(await errorText(page, accountError), 'Этот ник уже занят.');
  assert.equal(await fieldsetDisabled(page, '#account-form'), false);

  // 65 Cyrillic letters: within maxlength, but 130 bytes.
  await submitAccount(page, { name: 'Борис', password: 'я'.repeat(65) });
  assert.equal(await errorText(page, accountError), 'Пароль должен быть не короче 8 символов и не длиннее 128 байт.');

  // Switching the mode hides the old refusal.
  await page.click('#sign-in');
  assert.ok(!(await page.locator(accountError).isVisible()));
  await page.click('#sign-up');

  // Seven characters never leave the browser: the form refuses them on the spot, its invalid
  // event the sign that the submission has been dealt with, and no request has gone by then.
  const before = posts(s, '/api/account/register');
  await page.locator('#account-form [name=password]').evaluate((el) => {
    window.passwordRefused = new Promise((resolve) => el.addEventListener('invalid', () => resolve(true), { once: true }));
  });
  await submitAccount(page, { name: 'Борис', password: '1234567' });
  const refused = await page.evaluate(() =>
    Promise.race([window.passwordRefused, new Promise((resolve) => setTimeout(() => resolve(false), 10000))]),
  );
  assert.ok(refused, 'the form did not refuse the short password');
  assert.ok(await page.locator('#account-form [name=password]').evaluate((el) => el.validity.tooShort));
  assert.equal(posts(s, '/api/account/register'), before);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.stage), 'account');
  s.assertClean();
});

test('signing in shows the refusal for a wrong password and sends a one-character one', async (t) => {
  const s = await session(t);
  await registerAccount(s.server, 'Ада', 'пароль-надёжный');
  const { page } = s;
  await page.goto(s.url('/'));

  await submitAccount(page, { name: 'Ада', password: 'пароль-чужой' });
  assert.equal(await errorText(page, accountError), 'Неверный ник или пароль.');

  const before = posts(s, '/api/account/login');
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/account/login'));
  await submitAccount(page, { name: 'Ада', password: 'x' });
  assert.equal((await answered).status(), 401);
  assert.equal(posts(s, '/api/account/login'), before + 1);
  assert.equal(await errorText(page, accountError), 'Неверный ник или пароль.');
  s.assertClean();
});

// A valid PNG followed by filler up to the wanted size (decoders stop at the end chunk).
function pngOfSize(bytes) {
  const image = png(8, 8, () => [40, 120, 200]);
  return Buffer.concat([image, Buffer.alloc(bytes - image.length)]);
}

test('the icon picker takes PNG, JPEG or WebP up to 5 MB and says so otherwise, before any request', async (t) => {
  const s = await session(t);
  await signInBrowser(s, await registerAccount(s.server, 'Ада'));
  const { page } = s;
  await page.goto(s.url('/'));
  await page.click('[data-choice=create]');
  await page.fill('#setup-form [name=name]', 'Сервер');

  const refused = 'Выбери PNG, JPEG или WebP размером до 5 МБ.';
  const cases = [
    { file: { name: 'moving.gif', mimeType: 'image/gif', buffer: gif }, previewed: false, text: refused },
    { file: { name: 'huge.png', mimeType: 'image/png', buffer: pngOfSize(5 * 1024 * 1024 + 1) }, previewed: false, text: refused },
    { file: { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture at all') }, previewed: true, text: 'Не удалось прочитать иконку.' },
  ];
  for (const { file, previewed, text } of cases) {
    await page.setInputFiles('#setup-form [name=icon]', file);
    const preview = page.locator('#setup-form .preview');
    assert.equal(await preview.isVisible(), previewed, file.name);
    if (!previewed) assert.equal(await preview.getAttribute('src'), null, file.name);
    await page.click('#setup-form [type=submit]');
    assert.equal(await errorText(page, setupError), text, file.name);
    assert.equal(await fieldsetDisabled(page, '#setup-form'), false);
  }
  assert.equal(posts(s, '/api/server/setup'), 0);

  // Exactly 5 MB is still taken.
  await page.setInputFiles('#setup-form [name=icon]', { name: 'big.png', mimeType: 'image/png', buffer: pngOfSize(5 * 1024 * 1024) });
  await page.waitForSelector('#setup-form .preview:visible');
  const created = page.waitForResponse((r) => r.url().endsWith('/api/server/setup'));
  await page.click('#setup-form [type=submit]');
  assert.equal((await created).status(), 201);
  await page.waitForSelector('html[data-local-server]');
  s.assertClean();
});

test('the setup form shows the server refusal of a blank name', async (t) => {
  const s = await session(t);
  await signInBrowser(s, await registerAccount(s.server, 'Ада'));
  const { page } = s;
  await page.goto(s.url('/'));
  await page.click('[data-choice=create]');
  await page.fill('#setup-form [name=name]', '    ');
  await page.click('#setup-form [type=submit]');
  assert.equal(await errorText(page, setupError), 'Введите название длиной от 1 до 48 символов.');
  s.assertClean();
});
