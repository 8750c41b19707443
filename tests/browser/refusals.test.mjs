// What a person sees when the server or the form says no.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { session, screenshot } from './support/fixture.mjs';
import { gif, png } from './support/images.mjs';
import { registerAccount, signInBrowser } from './support/accounts.mjs';
import { ownerSession, openMainPage } from './support/session.mjs';
import { createRole, directory, openSettings, scrollToMember } from './support/members.mjs';
import { chatLoaded, typeAndSend } from './support/chat.mjs';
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

// Whether a person can read `element`: its whole box inside the window and inside the settings window's scroll box,
// with nothing (a sticky bar, the window's edge) drawn over its middle.
function inSight(element) {
  return element.evaluate((node) => {
    const box = node.getBoundingClientRect();
    const port = node.closest('.server-settings-content').getBoundingClientRect();
    const inside = box.height > 0 && box.top >= Math.max(0, port.top) && box.bottom <= Math.min(innerHeight, port.bottom) &&
      box.left >= Math.max(0, port.left) && box.right <= Math.min(innerWidth, port.right);
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { inside, onTop: node.contains(hit), top: Math.round(box.top), bottom: Math.round(box.bottom) };
  });
}

const refusalWidths = [[1280, 800], [600, 800], [390, 844], [360, 740]];

test('a role or assignment refusal shows beside the pressed button, in sight at every width', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  for (let i = 1; i <= 15; i++) await createRole(s.server, s.account, `Роль ${String(i).padStart(2, '0')}`);
  for (let i = 1; i <= 30; i++) await registerAccount(s.server, `Участник ${String(i).padStart(2, '0')}`);
  const twentieth = (await directory(s.server, s.account)).members[19];
  // The server would take these: the refusals are the test's.
  const refuse = (pattern, status, error) => s.page.route(pattern, (route) => route.fulfill({
    status, contentType: 'application/json', body: JSON.stringify({ error }),
  }));
  await refuse('**/api/members/*/roles', 404, 'Участник не найден.');
  await refuse('**/api/roles/*/duplicate', 400, 'Достигнут лимит ролей.');
  await openMainPage(s.page, s.server.origin);

  // Place, how to reach and press its button (after the one before it), the refusal it shows.
  const places = [
    ['role-editor', async () => {
      await openSettings(s.page, 'roles');
      await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
      await s.page.fill('[name="role-name"]', '   ');
      const save = s.page.locator('[data-live-role-command="save"]');
      await save.click();
      return save;
    }, 'Введите название роли и выберите цвет.'],
    // The first of sixteen roles, from its menu, which closes as the request goes: its disclosure stays.
    ['role-list', async () => {
      await s.page.click('[data-live-role-command="back"]');
      const menu = s.page.locator('.live-role-row', { hasText: 'Модераторы' }).locator('summary');
      await menu.click();
      await s.page.click(`.live-role-menu[open] [data-live-role-command="duplicate"]`);
      return menu;
    }, 'Достигнут лимит ролей.'],
    ['assignment', async () => {
      await openSettings(s.page, 'members');
      // Rows are drawn as they come into view: the person scrolls down to the member.
      await scrollToMember(s.page, twentieth.id);
      const box = s.page.locator(`[data-live-role-member="${twentieth.id}"]`);
      await box.locator('summary').click();
      await box.locator(`input[value="${mods.id}"]`).check();
      const save = box.locator('[data-live-role-assign]');
      // At the foot of the scroll box, where a line under its row starts out of sight.
      await save.evaluate((node) => node.scrollIntoView({ block: 'end' }));
      await save.click();
      return save;
    }, 'Участник не найден.'],
  ];
  for (const [width, height] of refusalWidths) {
    await s.page.setViewportSize({ width, height });
    for (const [place, press, text] of places) {
      const pressed = await press();
      const line = s.page.locator(`[data-settings-error]:text-is("${text}")`);
      await line.waitFor();
      const where = `${place} at ${width}×${height}`;
      // Read once each: rows drawn as they come into view may still settle by a pixel.
      const [lineSeen, pressedSeen] = [await inSight(line), await inSight(pressed)];
      assert.deepEqual(lineSeen, { ...lineSeen, inside: true, onTop: true }, `${where}: the refusal`);
      assert.deepEqual(pressedSeen, { ...pressedSeen, inside: true, onTop: true }, `${where}: its button`);
      await screenshot(s.page, `refusal-${place}-${width}x${height}`);
    }
  }
  s.assertClean();
});

test('a send, a role save or an assignment that fails or times out says so in Russian before the browser\'s words', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  const member = await registerAccount(s.server, 'Алиса');
  await openMainPage(s.page, s.server.origin);
  await chatLoaded(s.page);
  const unanswered = [];
  const failures = {
    lost: (route) => route.abort(),
    // Held past the page's 5 s time-out, and let go when the test ends.
    silent: (route) => { unanswered.push(route); },
  };
  const send = async () => {
    await s.page.waitForFunction(() => !liveChat('general').sending);
    await typeAndSend(s.page, 'Привет');
  };
  const save = async () => {
    await openSettings(s.page, 'roles');
    await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
    await s.page.click('[data-live-role-command="save"]');
  };
  const assign = async () => {
    await openSettings(s.page, 'members');
    const box = s.page.locator(`[data-live-role-member="${member.id}"]`);
    await box.locator('summary').click();
    await box.locator(`input[value="${mods.id}"]`).check();
    await box.locator('[data-live-role-assign]').click();
  };
  // Request, how it fails, the press that sends it, where the person reads it, the line shown. A send that timed
  // out may still have been stored, and its notice says so instead.
  const cases = [
    ['**/api/messages', 'lost', send, '.notice', 'Нет связи с сервером: Failed to fetch'],
    ['**/api/messages', 'silent', send, '.notice', 'Сервер не подтвердил отправку. Проверьте историю.'],
    ['**/api/roles', 'lost', save, '[data-settings-error]', 'Нет связи с сервером: Failed to fetch'],
    ['**/api/roles', 'silent', save, '[data-settings-error]', 'Сервер не ответил вовремя: signal timed out'],
    ['**/api/members/*/roles', 'lost', assign, '[data-settings-error]', 'Нет связи с сервером: Failed to fetch'],
    ['**/api/members/*/roles', 'silent', assign, '[data-settings-error]', 'Сервер не ответил вовремя: signal timed out'],
  ];
  for (const [pattern, failure, press, where, text] of cases) {
    await s.page.route(pattern, (route) => (route.request().method() === 'GET' ? route.continue() : failures[failure](route)));
    await press();
    await s.page.waitForSelector(`${where}:text-is("${text}")`, { timeout: 10000 });
    await s.page.unroute(pattern);
  }
  for (const route of unanswered) await route.abort().catch(() => {});
  s.assertClean();
});

// A save pressed from the keyboard and refused, or left unanswered past the page's time-out: the person is still on
// its button, and Enter there sends it again.
test('a refused or timed-out save gives the focus back to its button, where Enter sends it again', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  await createRole(s.server, s.account, 'Стражи');
  const member = await registerAccount(s.server, 'Алиса');
  await openMainPage(s.page, s.server.origin);
  const editor = async () => {
    await openSettings(s.page, 'roles');
    await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
  };
  const saveRole = async () => {
    await editor();
    return s.page.locator('[data-live-role-command="save"]');
  };
  const copyBox = async () => {
    await editor();
    await s.page.click('.live-role-title .live-role-menu summary');
    await s.page.click('.live-role-menu[open] [data-live-role-command="copy"]');
    return s.page.locator('[data-live-role-command="apply-copy"]');
  };
  const assign = async () => {
    await openSettings(s.page, 'members');
    const box = s.page.locator(`[data-live-role-member="${member.id}"]`);
    await box.locator('summary').click();
    await box.locator(`input[value="${mods.id}"]`).check();
    return box.locator('[data-live-role-assign]');
  };
  const unanswered = [];
  const answers = {
    refused: (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'Сервер против.' }) }),
    // Held past the 5 s time-out, and let go when the test ends.
    silent: (route) => { unanswered.push(route); },
  };
  const cases = [
    // the button, its request, how the server answers, the line the page shows, and where the focus goes when not
    // back to the button: a refused role draft is refused for its name, whose field takes the focus
    ['"Сохранить роль"', saveRole, '**/api/roles', 'refused', 'Сервер против.', '[name="role-name"]'],
    ['"Сохранить роль"', saveRole, '**/api/roles', 'silent', 'Сервер не ответил вовремя: signal timed out'],
    ['"Копировать" of the copy box', copyBox, `**/api/roles/${mods.id}/copy`, 'refused', 'Сервер против.'],
    ['"Сохранить роли"', assign, '**/api/members/*/roles', 'refused', 'Сервер против.'],
  ];
  for (const [name, reach, pattern, answer, text, field] of cases) {
    let sent = 0;
    await s.page.route(pattern, (route) => {
      if (route.request().method() === 'GET') return route.continue();
      sent += 1;
      return answers[answer](route);
    });
    const button = await reach();
    await button.focus();
    await s.page.keyboard.press('Enter');
    const line = s.page.locator(`[data-settings-error]:text-is("${text}")`);
    await line.waitFor({ timeout: 10000 });
    await s.page.waitForFunction((b) => !b.disabled, await button.elementHandle());
    const where = `${name}, ${answer}`;
    const focused = field ? s.page.locator(`#settings ${field}`) : button;
    assert.ok(await focused.evaluate((b) => b === document.activeElement), `${where}: the focus is back on ${field ? 'the field' : 'the button'}`);
    await s.page.evaluate(() => document.querySelector('[data-settings-error]').textContent = '');
    // From the named field the person goes back to the button.
    if (field) await button.focus();
    await s.page.keyboard.press('Enter');
    await line.waitFor({ timeout: 10000 });
    assert.equal(sent, 2, `${where}: Enter sends it again`);
    await s.page.unroute(pattern);
    await s.page.keyboard.press('Escape');
  }
  for (const route of unanswered) await route.abort().catch(() => {});
  s.assertClean();
});
