// The members panel, the member menu and notes, the role editor and role assignment, with the
// owner and members in browser contexts of their own on one server.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownerSession, memberSession, openMainPage } from './support/session.mjs';
import { registerAccount } from './support/accounts.mjs';
import { createRole, assignRoles, directory, memberRoles, openPanel, openSettings, scrollToMember, withNotice } from './support/members.mjs';
import { png, iconPixels } from './support/images.mjs';
import { screenshot } from './support/fixture.mjs';
import { chooseFromMenu } from './support/menus.mjs';

// Headings and member names of the panel, in order: ["Владелец · 1", "Владелец", ...].
function panelText(page) {
  return page.$$eval('[data-live-roster-results] .role-heading, [data-live-roster-results] .live-member-name',
    (nodes) => nodes.map((node) => node.textContent.trim()));
}

test('the panel groups owner, hoisted roles, online and offline members, styled by the first role', async (t) => {
  const s = await ownerSession(t);
  const mods = await createRole(s.server, s.account, 'Модераторы', { style: 'gradient', color: '#ff0000', secondary: '#00ff00' });
  const quiet = await createRole(s.server, s.account, 'Тихие', { hoist: false, color: '#123456' });
  const late = await createRole(s.server, s.account, 'Поздние', { style: 'holographic' });
  const online = await memberSession(t, s, 'Алиса');
  const offline = await registerAccount(s.server, 'Борис'); // never opened a page: offline
  const plain = await memberSession(t, s, 'Вера');
  // Борис holds a non-hoisted role of lower id and a hoisted one: grouped by the hoisted one, coloured by the first.
  await assignRoles(s.server, s.account, offline.id, [late.id, quiet.id]);
  await assignRoles(s.server, s.account, online.account.id, [mods.id, late.id]);

  await openPanel(s.page);
  await s.page.waitForFunction(() => document.querySelectorAll('.live-server-member').length === 4);
  assert.deepEqual(await panelText(s.page), [
    'Владелец · 1', 'Владелец', 'Модераторы · 1', 'Алиса', 'Поздние · 1', 'Борис', 'В сети · 1', 'Вера',
  ]);
  const style = (name) => s.page.$eval(`.live-server-member:has-text("${name}") .live-member-name`,
    (node) => [node.dataset.roleStyle ?? null, node.style.getPropertyValue('--role-color')]);
  assert.deepEqual(await style('Алиса'), ['gradient', '#ff0000']);
  assert.deepEqual(await style('Борис'), ['solid', '#123456']);
  assert.deepEqual(await style('Вера'), [null, '']);
  assert.equal(await s.page.$eval('.live-server-member:has-text("Борис")', (node) => node.dataset.online), 'false');
  // Rendered gradient text keeps its fill in the page: the colour comes from the background, not from `color`.
  assert.match(await s.page.$eval('.live-server-member:has-text("Алиса") .live-member-name',
    (node) => getComputedStyle(node).backgroundImage), /linear-gradient/);
  await screenshot(s.page, 'members-panel');

  const cases = [
    ['u-' + offline.id, ['Борис']],
    ['модер', ['Алиса']],
    ['  ТИХИЕ ', ['Борис']],
    ['владелец', ['Владелец']],
    ['в', ['Владелец', 'Вера']],
  ];
  for (const [query, names] of cases) {
    await s.page.fill('.live-member-search', query);
    assert.deepEqual(await s.page.$$eval('.live-member-name', (nodes) => nodes.map((n) => n.textContent)), names, query);
  }
  await s.page.fill('.live-member-search', 'никто-такой');
  assert.equal(await s.page.textContent('[data-live-roster-results]'), 'Никого не нашли.');
  await s.page.fill('.live-member-search', '');
  // The query survives a full redraw of the app.
  await s.page.fill('.live-member-search', 'али');
  await s.page.evaluate(() => render());
  assert.deepEqual(await s.page.$$eval('.live-member-name', (nodes) => nodes.map((n) => n.textContent)), ['Алиса']);
  s.assertClean();
  online.assertClean();
  plain.assertClean();
});

test('the owner creates, edits, duplicates, copies, assigns and deletes roles; a member follows', async (t) => {
  const s = await ownerSession(t, { open: false });
  const plain = await createRole(s.server, s.account, 'Гости', { color: '#00aa00' });
  await openMainPage(s.page, s.server.origin);
  const member = await memberSession(t, s, 'Алиса');
  await openPanel(member.page);
  s.page.on('dialog', (d) => d.accept());

  await openSettings(s.page, 'roles');
  await s.page.click('[data-live-role-command="new"]');
  await s.page.fill('[name="role-name"]', '  Модераторы  ');
  await s.page.check('[name="role-style"][value="holographic"]');
  assert.equal(await s.page.isVisible('[name="role-secondary"]'), true);
  assert.equal(await s.page.getAttribute('.live-role-preview-name', 'data-role-style'), 'holographic');
  await screenshot(s.page, 'members-role-editor');
  await s.page.click('[data-live-role-tab="rights"]');
  await s.page.check('[name="role-right"][value="move_members"]');
  await s.page.click('[data-live-role-command="save"]');
  // Saving a new role switches the editor to it.
  await s.page.waitForSelector('.live-role-title h3:text-is("Модераторы")');
  let roles = (await directory(s.server, s.account)).roles;
  const mods = roles.find((role) => role.name === 'Модераторы');
  assert.equal(mods.config.style, 'holographic');
  assert.deepEqual(Object.entries(mods.config.rights).filter(([, on]) => on).map(([key]) => key), ['move_members']);
  assert.equal(await s.page.getAttribute('[data-live-role-editor]', 'data-live-role-editor'), String(mods.id));

  // Assign from the editor's members tab.
  await s.page.click('[data-live-role-tab^="members"]');
  await s.page.click(`[data-live-role-command="member-add"][data-value="${member.account.id}"]`);
  await s.page.waitForSelector(`[data-live-role-command="member-remove"][data-value="${member.account.id}"]`);
  assert.deepEqual(await memberRoles(s.server, s.account, member.account.id), [mods.id]);
  // The other browser follows at its next directory read.
  await member.page.waitForSelector('.role-heading:has-text("Модераторы · 1")', { timeout: 15000 });

  // Duplicate, then copy the original's settings onto a third role.
  await s.page.click('.live-role-title .live-role-menu summary');
  await s.page.click('.live-role-title [data-live-role-command="duplicate"]');
  await s.page.waitForSelector('.live-role-side-item:has-text("Модераторы (копия)")');
  await s.page.click('[data-live-role-command="back"]');
  const row = s.page.locator('.live-role-row', { hasText: 'Модераторы' }).first();
  await row.locator('summary').click();
  await row.locator('[data-live-role-command="copy"]').click();
  await s.page.waitForSelector('[data-live-role-copy]:not([hidden])');
  await s.page.selectOption('[name="role-copy-target"]', { label: 'Гости' });
  await withNotice(s.page, 'Изменения сохранены', () => s.page.click('[data-live-role-command="apply-copy"]'));
  roles = (await directory(s.server, s.account)).roles;
  const guests = roles.find((role) => role.id === plain.id);
  assert.equal(guests.name, 'Гости');
  assert.equal(guests.color, mods.color);
  assert.deepEqual(guests.config, mods.config);

  // Delete the open role: back to the list, and the member loses the role on both pages.
  assert.equal(await s.page.getAttribute('[data-live-role-editor]', 'data-live-role-editor'), String(mods.id));
  await s.page.click('.live-role-title .live-role-menu summary');
  await s.page.click('.live-role-title [data-live-role-command="delete"]');
  await s.page.waitForSelector('[data-live-role-command="new"]');
  assert.equal((await directory(s.server, s.account)).roles.some((role) => role.id === mods.id), false);
  await member.page.waitForSelector('.role-heading:has-text("Модераторы · 1")', { state: 'detached', timeout: 15000 });
  s.assertClean();
  member.assertClean();
});

test('a role change is not undone by a directory answer that was asked for before it', async (t) => {
  const s = await ownerSession(t, { open: false });
  const first = await createRole(s.server, s.account, 'Первая');
  const second = await createRole(s.server, s.account, 'Вторая');
  const member = await registerAccount(s.server, 'Алиса');
  await openMainPage(s.page, s.server.origin);
  let held = null;
  await s.page.route('**/api/members', async (route) => {
    if (route.request().method() === 'GET' && held === 'wanted') {
      // Read the directory now, before the change, and answer it only after the change.
      const stale = await route.fetch();
      held = { route, stale, body: await stale.text() };
      return;
    }
    await route.continue();
  });
  await openSettings(s.page, 'roles');
  await s.page.click(`[data-live-role-command="edit"][data-value="${first.id}"]`);
  await s.page.click('[data-live-role-tab^="members"]');

  held = 'wanted';
  await s.page.evaluate(() => { pollLiveDirectory(); });
  while (held === 'wanted') await new Promise((resolve) => setImmediate(resolve));
  await s.page.click(`[data-live-role-command="member-add"][data-value="${member.id}"]`);
  await s.page.waitForSelector(`[data-live-role-command="member-remove"][data-value="${member.id}"]`);
  await held.route.fulfill({ response: held.stale, body: held.body });
  await s.page.waitForFunction(() => !liveDirectoryLoading);
  assert.equal(await s.page.isVisible(`[data-live-role-command="member-remove"][data-value="${member.id}"]`), true);

  // The next change is built from what the first one left.
  await s.page.click(`[data-live-role-command="edit"][data-value="${second.id}"]`);
  await s.page.click('[data-live-role-tab^="members"]');
  await s.page.click(`[data-live-role-command="member-add"][data-value="${member.id}"]`);
  await s.page.waitForSelector(`[data-live-role-command="member-remove"][data-value="${member.id}"]`);
  assert.deepEqual(await memberRoles(s.server, s.account, member.id), [first.id, second.id]);
  s.assertClean();
});

test('the rights preview joins @everyone\'s rights with the role\'s, in the table\'s order', async (t) => {
  const s = await ownerSession(t, { open: false });
  const quiet = await createRole(s.server, s.account, 'Тихие');
  const streamers = await createRole(s.server, s.account, 'Стримеры', { rights: { stream: true, view_channels: true } });
  const preview = async (role) => {
    await openSettings(s.page, 'roles');
    const row = s.page.locator('.live-role-row', { hasText: role.name });
    await row.locator('summary').click();
    await row.locator('[data-live-role-command="preview"]').click();
    await s.page.waitForSelector(`[data-live-role-editor="${role.id}"] [data-live-role-summary]:not([hidden])`);
    assert.equal(await s.page.locator('.live-role-menu[open]').count(), 0, 'the role menus close');
    const shown = await s.page.$eval('[data-live-role-summary]', (box) => [...box.querySelectorAll('b, li, p')].map((n) => n.textContent));
    await s.page.click('[data-live-role-command="back"]');
    return shown;
  };
  const withEveryone = async (rights) => {
    const everyone = (await directory(s.server, s.account)).roles[0];
    await createRole(s.server, s.account, '@everyone', { id: 0, color: everyone.color, hoist: false, rights });
    await openMainPage(s.page, s.server.origin);
    await s.page.waitForFunction(() => liveDirectoryReady);
  };
  const head = 'Действующие права с учётом @everyone';
  const cases = [
    [{}, quiet, [head, 'Нет активных прав.']],
    [{}, streamers, [head, 'Читать текстовые каналы', 'Показывать экран']],
    [{ send_messages: true }, quiet, [head, 'Отправлять сообщения']],
    [{ send_messages: true, connect_voice: true }, streamers, [head, 'Читать текстовые каналы', 'Отправлять сообщения', 'Подключаться', 'Показывать экран']],
  ];
  for (const [everyone, role, expected] of cases) {
    await withEveryone(everyone);
    assert.deepEqual(await preview(role), expected, `${role.name} with @everyone ${JSON.stringify(everyone)}`);
  }
  s.assertClean();
});

test('role assignment page, role icon and refusals in the form', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  const guests = await createRole(s.server, s.account, 'Гости');
  const member = await registerAccount(s.server, 'Алиса');
  await assignRoles(s.server, s.account, member.id, [guests.id]);
  await openMainPage(s.page, s.server.origin);

  await openSettings(s.page, 'members');
  const box = s.page.locator(`[data-live-role-member="${member.id}"]`);
  await box.locator('summary').click();
  await box.locator(`input[value="${mods.id}"]`).check();
  await box.locator(`input[value="${guests.id}"]`).uncheck();
  await withNotice(s.page, 'Изменения сохранены', () => box.locator('[data-live-role-assign]').click());
  assert.deepEqual(await memberRoles(s.server, s.account, member.id), [mods.id]);
  // Removing the only role sends an empty list; the disclosure stayed open over the save.
  await box.locator(`input[value="${mods.id}"]`).uncheck();
  const sent = s.page.waitForRequest((request) => request.method() === 'PUT');
  await box.locator('[data-live-role-assign]').click();
  assert.equal((await sent).postData(), '{"roles":[]}');
  await s.page.waitForFunction((id) => liveDirectory.members.find((m) => m.id === id)?.roles.length === 0, member.id);

  // An icon is cut to the centred square and scaled to 64 by 64.
  await openSettings(s.page, 'roles');
  await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
  const wide = png(192, 96, (x) => (x < 48 || x >= 144 ? [255, 0, 0] : [0, 0, 255]));
  await s.page.setInputFiles('[name="role-icon"]', { name: 'wide.png', mimeType: 'image/png', buffer: wide });
  await withNotice(s.page, 'Изменения сохранены', () => s.page.click('[data-live-role-command="save"]'));
  const iconUrl = (await directory(s.server, s.account)).roles.find((role) => role.id === mods.id).config.icon;
  assert.deepEqual(await iconPixels(s.page, iconUrl, [[1, 32], [62, 32]]), { width: 64, height: 64, colours: [[0, 0, 255], [0, 0, 255]] });
  assert.equal(await s.page.isVisible('[name="role-remove-icon"]'), true);

  const refusals = [
    [{ name: 'a.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') }, 'Выбери PNG, JPEG или WebP размером до 4 МБ.'],
    [{ name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(4 * 1024 * 1024 + 1) }, 'Выбери PNG, JPEG или WebP размером до 4 МБ.'],
    [{ name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') }, 'Не удалось обработать значок.'],
  ];
  const saves = () => s.requests.filter((request) => request === 'POST /api/roles').length;
  const savesBefore = saves();
  for (const [file, message] of refusals) {
    // Two cases share a text: the line is emptied, so each must show its own.
    await s.page.$eval('[data-settings-error]', (line) => {
      line.textContent = '';
      line.hidden = true;
    });
    await s.page.setInputFiles('[name="role-icon"]', file);
    await s.page.click('[data-live-role-command="save"]');
    await s.page.waitForSelector(`[data-settings-error]:text-is("${message}")`);
  }
  await s.page.setInputFiles('[name="role-icon"]', []);
  // The server's refusal shows as it comes.
  await s.page.fill('[name="role-name"]', '   ');
  const refused = s.page.waitForResponse((response) => response.url().endsWith('/api/roles') && response.request().method() === 'POST');
  await s.page.click('[data-live-role-command="save"]');
  await s.page.waitForSelector('[data-settings-error]:text-is("Введите название роли и выберите цвет.")');
  // Requests are seen in the order they are sent: a save the icon refusals let out would be counted before this one.
  await refused;
  assert.equal(saves() - savesBefore, 1, 'a refused icon sends nothing');
  // A change that is stored but whose re-read fails says so.
  await s.page.route('**/api/members', (route) => route.abort());
  await s.page.fill('[name="role-name"]', 'Стража');
  await s.page.click('[data-live-role-command="save"]');
  await s.page.waitForSelector('[data-settings-error]:text-is("Изменения сохранены. Открой раздел заново, чтобы обновить список.")');
  assert.equal((await directory(s.server, s.account)).roles.find((role) => role.id === mods.id).name, 'Стража');
  s.assertClean();
});

test('a member sees the role list and assignment page without controls', async (t) => {
  const s = await ownerSession(t);
  const mods = await createRole(s.server, s.account, 'Модераторы');
  const member = await memberSession(t, s, 'Алиса', { open: false });
  const guards = await createRole(s.server, s.account, 'Стража');
  const everyone = await createRole(s.server, s.account, 'Все');
  await assignRoles(s.server, s.account, member.account.id, [guards.id, everyone.id]);
  await assignRoles(s.server, s.account, s.account.id, [everyone.id]);
  await openMainPage(member.page, s.server.origin);
  await openSettings(member.page, 'roles');
  await member.page.waitForSelector('.live-role-row:has-text("Модераторы")');
  assert.equal(await member.page.locator('[data-live-role-command]').count(), 0);
  // Each count with its noun in the form Russian gives that number.
  assert.deepEqual(await member.page.locator('.live-role-row small').allTextContents(), ['0 участников', '1 участник', '2 участника']);
  // Commands are refused even when a page calls them.
  await member.page.evaluate((id) => {
    const button = document.createElement('button');
    button.dataset.liveRoleCommand = 'edit';
    button.dataset.value = String(id);
    document.querySelector('.server-settings-form').append(button);
    button.click();
  }, mods.id);
  assert.equal(await member.page.locator('[data-live-role-editor]').count(), 0);
  await member.page.click('.server-settings-nav [data-value="members"]');
  await member.page.waitForSelector('.live-member-row');
  assert.equal(await member.page.locator('[data-live-role-assign], .live-role-assign').count(), 0);
  member.assertClean();
  s.assertClean();
});

test('the member menu: profile, mention, private note and role assignment', async (t) => {
  const s = await ownerSession(t, { open: false });
  await createRole(s.server, s.account, 'Модераторы');
  await openMainPage(s.page, s.server.origin);
  const member = await memberSession(t, s, 'Алиса');
  await openPanel(s.page);
  const row = s.page.locator(`.live-server-member[data-live-member="${member.account.id}"]`);
  await row.waitFor();

  await row.click({ button: 'right' });
  const items = () => s.page.$$eval('#live-member-context button', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(await items(), ['Профиль', 'Упомянуть', 'Добавить заметку', 'Назначить роли', 'Копировать ID пользователя']);
  await s.page.keyboard.press('Escape');
  assert.equal(await s.page.isHidden('#live-member-context'), true);
  assert.equal(await row.evaluate((node) => node === document.activeElement), true);

  await chooseFromMenu(s.page, row, '#live-member-context', 'Добавить заметку');
  await s.page.fill('[name="note"]', '  любит кофе  ');
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('.notice:text-is("Заметка сохранена")');
  assert.equal(await s.page.evaluate((id) => localStorage.getItem(`marovale.localMemberNote:${liveAccountId}:${id}`), member.account.id), '"любит кофе"');
  await chooseFromMenu(s.page, row, '#live-member-context', 'Редактировать заметку');
  assert.equal(await s.page.inputValue('[name="note"]'), 'любит кофе');
  await s.page.fill('[name="note"]', '');
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('.notice:text-is("Заметка удалена")');
  // Storage that refuses the note keeps the dialog open with the text in it.
  await s.page.evaluate(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key.startsWith('marovale.localMemberNote:')) throw new DOMException('full', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  });
  await chooseFromMenu(s.page, row, '#live-member-context', 'Добавить заметку');
  await s.page.fill('[name="note"]', 'не влезет');
  await withNotice(s.page, 'Не удалось сохранить заметку', () => s.page.click('#settings [type="submit"]'));
  assert.equal(await s.page.inputValue('#settings [name="note"]'), 'не влезет');
  await s.page.keyboard.press('Escape');

  await chooseFromMenu(s.page, row, '#live-member-context', 'Упомянуть');
  const composer = s.page.locator('.concept-composer input');
  assert.equal(await composer.inputValue(), '@Алиса ');
  assert.equal(await composer.evaluate((node) => node === document.activeElement), true);

  await chooseFromMenu(s.page, row, '#live-member-context', 'Назначить роли');
  await s.page.waitForSelector(`[data-live-role-member="${member.account.id}"][open]`);
  assert.equal(await s.page.evaluate(() => document.activeElement.closest('[data-live-role-member]') !== null), true);
  await s.page.keyboard.press('Escape');

  // Own row: no mention item; "Профиль" opens the own card.
  await s.page.locator(`.live-server-member[data-live-member="${s.account.id}"]`).click({ button: 'right' });
  assert.deepEqual(await items(), ['Профиль', 'Добавить заметку', 'Назначить роли', 'Копировать ID пользователя']);
  await s.page.click('#live-member-context >> text=Профиль');
  await s.page.waitForSelector('.public-profile.is-own');
  s.assertClean();
  member.assertClean();
});

test('a long member list scrolls to its last rows and keeps focus on a row across a refresh', async (t) => {
  const s = await ownerSession(t, { open: false });
  const big = (renamed) => ({
    owner_id: s.account.id,
    roles: [{ id: 0, name: '@everyone', color: '#a2a4b3', config: { style: 'solid', secondary: '#8ab7ff', icon: null, hoist: false, rights: {} } }],
    rights: {},
    members: Array.from({ length: 400 }, (_, i) => ({
      id: i === 0 ? s.account.id : 1000 + i,
      name: i === 397 && renamed ? 'Переименованный' : `Участник ${String(i).padStart(3, '0')}`,
      online: i % 2 === 0,
      roles: [],
    })),
  });
  let answer = big(false);
  await s.page.route('**/api/members', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) }));
  await openMainPage(s.page, s.server.origin);
  await openPanel(s.page);
  const results = s.page.locator('[data-live-roster-results]');
  // The block is as tall as all rows, though only those in view are in the page.
  const [scrollHeight, rows] = await results.evaluate((node) => [node.scrollHeight, node.querySelectorAll('.live-server-member').length]);
  assert.ok(scrollHeight > 400 * 42, `scroll height ${scrollHeight}`);
  assert.ok(rows < 100, `${rows} rows drawn`);
  await results.evaluate((node) => { node.scrollTop = node.scrollHeight; });
  await s.page.waitForSelector('.live-member-name:text-is("Участник 399")');
  assert.equal(await s.page.isVisible('.live-member-name:text-is("Участник 399")'), true);

  const last = s.page.locator('.live-server-member[data-live-member="1399"]');
  await last.focus();
  answer = big(true);
  await s.page.evaluate(() => pollLiveDirectory());
  await s.page.waitForSelector('.live-member-name:text-is("Переименованный")');
  assert.equal(await s.page.evaluate(() => document.activeElement.dataset.liveMember), '1399');

  await s.page.fill('.live-member-search', 'участник 395');
  assert.deepEqual(await s.page.$$eval('.live-member-name', (nodes) => nodes.map((n) => n.textContent)), ['Участник 395']);
  s.assertClean();
});

test('a right granted while a member\'s page is open becomes usable without a reload', async (t) => {
  const s = await ownerSession(t, { open: false });
  const everyone = (await directory(s.server, s.account)).roles[0];
  await createRole(s.server, s.account, '@everyone', { id: 0, color: everyone.color, hoist: false,
    rights: { view_channels: true } });
  const member = await memberSession(t, s, 'Алиса', { open: false });
  // The page's own timers run on a clock the test moves: the half-minute rights read comes at once.
  await member.page.clock.install();
  await openMainPage(member.page, s.server.origin);
  const submit = member.page.locator('.concept-composer [type="submit"]');
  await member.page.waitForFunction(() => liveDirectoryReady);
  await member.page.waitForSelector('.concept-composer [type="submit"][title="Нет права отправлять сообщения"]:disabled');

  const writers = await createRole(s.server, s.account, 'Пишущие', { rights: { send_messages: true } });
  await assignRoles(s.server, s.account, member.account.id, [writers.id]);
  // No reload, no panel and no settings window: the page reads the rights again on its own.
  await member.page.clock.runFor(30000);
  await member.page.waitForSelector('.concept-composer [type="submit"]:not([disabled])');
  assert.equal(await submit.getAttribute('title'), '');
  await member.page.fill('.concept-composer input', 'теперь можно');
  await submit.click();
  await member.page.waitForSelector('text=теперь можно');
  member.assertClean();
  s.assertClean();
});

test('settings searches match the names they promise, not the words of the rows\' buttons and menus', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  const guests = await createRole(s.server, s.account, 'Гости');
  const alice = await registerAccount(s.server, 'Алиса');
  const boris = await registerAccount(s.server, 'Борис');
  await assignRoles(s.server, s.account, alice.id, [mods.id]);
  await assignRoles(s.server, s.account, boris.id, [guests.id]);
  await openMainPage(s.page, s.server.origin);
  const search = async (label, query) => {
    await s.page.getByPlaceholder(label).fill(query);
    return s.page.locator('.server-settings-form [data-settings-search-row]:visible b').allTextContents();
  };
  // Each page: how to reach it, its field, and queries with the names listed for them.
  const pages = [
    [() => openSettings(s.page, 'members'), 'Поиск по имени, роли или ID', [
      ['модер', ['Алиса']],
      ['  ГОСТИ ', ['Борис']],
      ['u-' + boris.id, ['Борис']],
      ['бор', ['Борис']],
      ['сохранить', []],
      ['', ['Алиса', 'Борис', 'Владелец']],
    ]],
    [() => openSettings(s.page, 'roles'), 'Поиск роли', [
      ['гост', ['Гости']],
      ['копир', []],
      ['изменить', []],
      ['участник', []],
    ]],
    [async () => {
      await s.page.getByPlaceholder('Поиск роли').fill('');
      await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
      await s.page.click('[data-live-role-tab^="members"]');
    }, 'Поиск участников', [
      ['али', ['Алиса']],
      ['u-' + boris.id, ['Борис']],
      ['добав', []],
      ['убрать', []],
    ]],
  ];
  for (const [open, label, cases] of pages) {
    await open();
    for (const [query, names] of cases) assert.deepEqual(await search(label, query), names, `${label}: ${query}`);
  }
  s.assertClean();
});

test('the role menu closes on a press elsewhere, and Escape closes it before the settings window', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  const guests = await createRole(s.server, s.account, 'Гости');
  await openMainPage(s.page, s.server.origin);
  await openSettings(s.page, 'roles');
  const menu = (id) => s.page.locator(`.live-role-row:has([data-value="${id}"]) .live-role-menu`);
  const open = () => s.page.$$eval('.live-role-menu[open] [data-live-role-command="id"]', (nodes) => nodes.map((n) => Number(n.dataset.value)));

  await menu(mods.id).locator('summary').click();
  assert.deepEqual(await open(), [mods.id]);
  await s.page.click('#dialog-title');
  assert.deepEqual(await open(), []);
  // Another row's menu: the first one closes as the second opens.
  await menu(guests.id).locator('summary').click();
  await menu(mods.id).locator('summary').click();
  assert.deepEqual(await open(), [mods.id]);

  await s.page.keyboard.press('Escape');
  assert.deepEqual(await open(), []);
  assert.equal(await s.page.$eval('#settings', (node) => node.open), true);
  assert.equal(await menu(mods.id).locator('summary').evaluate((node) => node === document.activeElement), true);
  await s.page.keyboard.press('Escape');
  await s.page.waitForFunction(() => !document.querySelector('#settings').open);
  s.assertClean();
});

test('a role menu opens inside the window, upward where there is no room below, and closes as the focus leaves it', async (t) => {
  const s = await ownerSession(t, { open: false });
  const roles = [];
  for (const letter of 'АБВГДЕЖЗ') roles.push(await createRole(s.server, s.account, `Роль ${letter}`));
  await openMainPage(s.page, s.server.origin);
  const { page } = s;
  const summary = (role) => page.locator(`.live-role-row:has([data-value="${role.id}"]) .live-role-menu summary`);
  // Where the open menu stands against its disclosure and the window, and what holds the focus.
  const placement = () => page.evaluate(() => {
    const menu = document.querySelector('.live-role-menu[open]');
    const list = menu.querySelector('.live-role-menu-list').getBoundingClientRect();
    const anchor = menu.querySelector('summary').getBoundingClientRect();
    return {
      side: list.top >= anchor.bottom ? 'below' : list.bottom <= anchor.top ? 'above' : 'over',
      inside: list.left >= 4 && list.top >= 4 && list.right <= innerWidth - 4 && list.bottom <= innerHeight - 4,
      focus: document.activeElement.textContent,
    };
  });
  // [window, the row, the side its menu opens to]
  const cases = [
    [{ width: 1280, height: 800 }, roles[0], 'below'],
    [{ width: 390, height: 844 }, roles[0], 'below'],
    [{ width: 390, height: 844 }, roles.at(-1), 'above'],
  ];
  for (const [viewport, role, side] of cases) {
    await page.setViewportSize(viewport);
    await openSettings(page, 'roles');
    await summary(role).focus();
    await page.keyboard.press('Enter');
    assert.deepEqual(await placement(), { side, inside: true, focus: 'Дублировать роль' }, `${viewport.width} px, ${role.name}`);
    await screenshot(page, `role-menu-${viewport.width}-${side}`);
    await page.keyboard.press('Escape');
  }

  // Tab past the last item, or Shift+Tab past the disclosure: the menu closes behind the focus.
  const edit = (role) => `[data-live-role-command="edit"][data-value="${role.id}"]`;
  for (const [key, next] of [['Tab', edit(roles[2])], ['Shift+Tab', edit(roles[1])]]) {
    await summary(roles[1]).focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.live-role-menu[open]');
    for (let i = 0; i < 8 && (await page.evaluate(() => Boolean(document.activeElement.closest('.live-role-menu')))); i++) {
      await page.keyboard.press(key);
    }
    assert.ok(await page.evaluate((wanted) => document.activeElement.matches(wanted), next), `${key}: on ${next}`);
    assert.equal(await page.locator('.live-role-menu[open]').count(), 0, `${key}: the menu closed`);
  }
  s.assertClean();
});

test('a saved role change keeps the search, the place, the open disclosures and the focus', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  const guests = await createRole(s.server, s.account, 'Гости');
  for (let i = 1; i <= 30; i++) await registerAccount(s.server, `Участник ${String(i).padStart(2, '0')}`);
  const people = (await directory(s.server, s.account)).members;
  await openMainPage(s.page, s.server.origin);
  const focusedOn = (selector) => s.page.evaluate((wanted) => document.activeElement.matches(wanted), selector);

  // The editor's members pane: "Добавить" under a search.
  await openSettings(s.page, 'roles');
  await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
  await s.page.click('[data-live-role-tab^="members"]');
  const search = s.page.getByPlaceholder('Поиск участников');
  await search.fill('участник 1');
  const listed = () => s.page.locator('[data-live-role-pane="members"] [data-settings-search-row]:visible b').allTextContents();
  const found = await listed();
  assert.equal(found.length, 10);
  const added = people.find((member) => member.name === 'Участник 14');
  await withNotice(s.page, 'Изменения сохранены', () => s.page.click(`[data-live-role-command="member-add"][data-value="${added.id}"]`));
  assert.equal(await search.inputValue(), 'участник 1');
  assert.deepEqual(await listed(), found);
  assert.equal(await focusedOn(`[data-live-role-command="member-remove"][data-value="${added.id}"]`), true);

  // The assignment page, scrolled down to the twentieth member, with another member's roles open and ticked.
  await openSettings(s.page, 'members');
  const [other, saved] = [people[18], people[19]];
  const box = (member) => s.page.locator(`[data-live-role-member="${member.id}"]`);
  await scrollToMember(s.page, other.id);
  await box(other).locator('summary').click();
  await box(other).locator(`input[value="${guests.id}"]`).check();
  await box(saved).locator('summary').click();
  await box(saved).locator(`input[value="${mods.id}"]`).check();
  const button = box(saved).locator('[data-live-role-assign]');
  await button.scrollIntoViewIfNeeded();
  const scrolled = () => s.page.$eval('.server-settings-content', (node) => node.scrollTop);
  const place = await scrolled();
  assert.ok(place > 0, 'the page is scrolled');
  await withNotice(s.page, 'Изменения сохранены', () => button.click());
  assert.deepEqual(await memberRoles(s.server, s.account, saved.id), [mods.id]);
  assert.equal(await scrolled(), place);
  assert.deepEqual(await Promise.all([box(other), box(saved)].map((node) => node.evaluate((details) => details.open))), [true, true]);
  assert.equal(await box(other).locator(`input[value="${guests.id}"]`).isChecked(), true, 'an unsaved tick stays');
  assert.equal(await focusedOn(`[data-live-role-assign="${saved.id}"]`), true);
  s.assertClean();
});

// Each cause shows in the role editor what the server holds; the person's unsaved fields stay over it, and only
// "Сохранить роль" stores them or "← К списку ролей" drops them.
const editorRedraws = [
  ['Добавить', (page, member) => page.click(`[data-live-role-command="member-add"][data-value="${member.id}"]`)],
  ['Убрать', (page, member) => page.click(`[data-live-role-command="member-remove"][data-value="${member.id}"]`)],
  ['Дублировать роль', async (page) => {
    await page.click('.live-role-title .live-role-menu summary');
    await page.click('.live-role-title [data-live-role-command="duplicate"]');
  }],
];

for (const [cause, press] of editorRedraws) {
  for (const end of ['Сохранить роль', '← К списку ролей']) {
    test(`unsaved role fields survive "${cause}" until "${end}"`, async (t) => {
      const s = await ownerSession(t, { open: false });
      const mods = await createRole(s.server, s.account, 'Модераторы', { color: '#c3a5ff' });
      const member = await registerAccount(s.server, 'Алиса');
      if (cause === 'Убрать') await assignRoles(s.server, s.account, member.id, [mods.id]);
      await openMainPage(s.page, s.server.origin);
      await openSettings(s.page, 'roles');
      await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);

      const unsaved = { name: 'Стража', style: 'gradient', color: '#11aa55', rights: ['send_messages'], hoist: false, icon: true };
      const saved = { name: 'Модераторы', style: 'solid', color: '#c3a5ff', rights: [], hoist: true, icon: false };
      const shown = () => s.page.evaluate(() => {
        const form = document.querySelector('#settings .server-settings-form');
        return {
          name: form.elements['role-name'].value,
          style: form.querySelector('[name="role-style"]:checked').value,
          color: form.elements['role-color'].value,
          rights: [...form.querySelectorAll('[name="role-right"]:checked')].map((box) => box.value),
          hoist: form.elements['role-hoist'].checked,
          icon: form.elements['role-icon'].files.length === 1,
        };
      });
      await s.page.fill('[name="role-name"]', unsaved.name);
      await s.page.check('[name="role-style"][value="gradient"]');
      await s.page.fill('[name="role-color"]', unsaved.color);
      await s.page.uncheck('[name="role-hoist"]');
      await s.page.setInputFiles('[name="role-icon"]', { name: 'icon.png', mimeType: 'image/png', buffer: png(64, 64, () => [0, 0, 255]) });
      await s.page.click('[data-live-role-tab="rights"]');
      await s.page.check('[name="role-right"][value="send_messages"]');
      await s.page.click('[data-live-role-tab^="members"]');

      const before = await s.page.locator('[data-live-role-editor]').elementHandle();
      await withNotice(s.page, 'Изменения сохранены', () => press(s.page, member));
      // A member added or taken out changes that member's row and the count alone: the editor stays as it is.
      const memberChange = cause !== 'Дублировать роль';
      assert.equal(await before.evaluate((node) => node.isConnected), memberChange, 'the editor was drawn again, or kept');
      if (memberChange) assert.equal(await s.page.textContent('[data-live-role-tab="members"]'), `Участники (${cause === 'Добавить' ? 1 : 0})`);
      assert.deepEqual(await shown(), unsaved, 'the unsaved fields stay');
      // The preview follows the kept fields, the second colour shows for the kept gradient.
      assert.equal(await s.page.getAttribute('.live-role-preview-name', 'data-role-style'), 'gradient');
      assert.equal(await s.page.$eval('[data-live-role-secondary]', (node) => node.hidden), false);
      assert.equal(await s.page.textContent('.live-role-title h3'), saved.name, 'the title shows the saved role');
      const roles = (await directory(s.server, s.account)).roles;
      assert.equal(roles.find((role) => role.id === mods.id).name, saved.name, 'nothing was saved by the redraw');
      if (cause === 'Дублировать роль') {
        // The copy is made of the role as it is saved.
        const copy = roles.find((role) => role.name === 'Модераторы (копия)');
        assert.deepEqual([copy.color, copy.config.style, copy.config.rights.send_messages], [saved.color, 'solid', false]);
      }

      if (end === 'Сохранить роль') {
        await withNotice(s.page, 'Изменения сохранены', () => s.page.click('[data-live-role-command="save"]'));
        const role = (await directory(s.server, s.account)).roles.find((entry) => entry.id === mods.id);
        assert.deepEqual([role.name, role.config.style, role.color, role.config.rights.send_messages ?? false, role.config.hoist,
          typeof role.config.icon], [unsaved.name, unsaved.style, unsaved.color, true, false, 'string']);
        await s.page.waitForSelector(`.live-role-title h3:text-is("${unsaved.name}")`);
        assert.deepEqual(await shown(), { ...unsaved, icon: false }, 'the editor shows what was saved');
      } else {
        await s.page.click('[data-live-role-command="back"]');
        await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
        assert.deepEqual(await shown(), saved, 'leaving the editor dropped the edits');
        assert.equal((await directory(s.server, s.account)).roles.find((role) => role.id === mods.id).name, saved.name);
      }
      s.assertClean();
    });
  }
}

test('the copy box stays open on the chosen role over every redraw of the editor, and copies into it', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы', { rights: { send_messages: true } });
  await createRole(s.server, s.account, 'Гости');
  await createRole(s.server, s.account, 'Стражи');
  const member = await registerAccount(s.server, 'Алиса');
  await openMainPage(s.page, s.server.origin);
  const { page } = s;
  await openSettings(page, 'roles');
  await page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
  await page.click('.live-role-title .live-role-menu summary');
  await page.click('.live-role-title [data-live-role-command="copy"]');
  const target = page.locator('#settings [name="role-copy-target"]');
  // Not the first of the list, which a box drawn anew would show.
  const chosen = await target.evaluate((select) => select.options[select.options.length - 1].value);
  await target.selectOption(chosen);
  await page.click('[data-live-role-tab^="members"]');
  for (const [cause, press] of editorRedraws) {
    const before = await page.locator('[data-live-role-editor]').elementHandle();
    await withNotice(page, 'Изменения сохранены', () => press(page, member));
    // A member added or taken out leaves the editor as it is; a duplicate draws it again.
    assert.equal(await before.evaluate((node) => node.isConnected), cause !== 'Дублировать роль', `${cause}: the editor was drawn again, or kept`);
    assert.ok(await target.isVisible(), `${cause}: the copy box stays open`);
    assert.equal(await target.inputValue(), chosen, `${cause}: on the chosen role`);
  }
  await withNotice(page, 'Изменения сохранены', () => page.click('[data-live-role-command="apply-copy"]'));
  const copied = (await directory(s.server, s.account)).roles.find((role) => String(role.id) === chosen);
  assert.equal(copied.config.rights.send_messages, true, 'the settings went to the chosen role');
  s.assertClean();
});
