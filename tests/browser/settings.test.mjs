// The server settings window: the sections stored in this browser, uploads and their storage
// limits, sounds, invites, the audit log, the template download and the reset.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { ownerSession, openMainPage, waitForMainPage } from './support/session.mjs';
import { png } from './support/images.mjs';
import { toneWav } from './support/sounds.mjs';
import { createRole, assignRoles, openSettings, withNotice } from './support/members.mjs';
import { registerAccount } from './support/accounts.mjs';
import { screenshot } from './support/fixture.mjs';

async function submitSection(page, notice = 'Изменения сохранены') {
  const submit = () => page.click('.server-settings-form [type="submit"]');
  if (notice) await withNotice(page, notice, submit);
  else await submit();
}

async function reload(page) {
  await page.reload();
  await waitForMainPage(page);
}

// Each local section: what to fill in, and what the form must show after a reload.
const sections = [
  ['profile', async (p) => {
    await p.fill('[name="server-description"]', 'Чат <b>ночной</b> смены');
    await p.check('[aria-label="Цвет баннера 7"]');
  }, { 'server-description': 'Чат <b>ночной</b> смены', 'server-banner:checked': '#2389bd' }],
  ['tag', async (p) => {
    await p.fill('[name="tag-name"]', ' НС ');
    await p.selectOption('[name="tag-icon"]', '★');
    await p.fill('[name="tag-color"]', '#33cc99');
  }, { 'tag-name': 'НС', 'tag-icon': '★', 'tag-color': '#33cc99' }],
  ['access', async (p) => {
    await p.selectOption('[name="access-mode"]', 'application');
    await p.check('[name="rules-required"]');
    await p.fill('[name="access-rules"]', 'Не спамить\nБыть вежливым');
  }, { 'access-mode': 'application', 'rules-required': true, 'age-limit': false, 'access-rules': 'Не спамить\nБыть вежливым' }],
  ['safety', async (p) => {
    await p.selectOption('[name="verify"]', 'high');
    await p.check('[name="admin-kick"]');
    await p.selectOption('[name="content-filter"]', 'all');
  }, { verify: 'high', 'admin-kick': true, 'moderator-2fa': false, 'content-filter': 'all' }],
  ['automod', async (p) => {
    await p.check('[name="automod-on"]');
    await p.fill('[name="automod-words"]', 'спам\nреклама');
    await p.fill('[name="automod-limit"]', '3');
    await p.fill('[name="automod-response"]', 'Нельзя');
  }, { 'automod-on': true, 'automod-words': 'спам\nреклама', 'automod-limit': '3', 'automod-response': 'Нельзя' }],
];

async function formValues(page, wanted) {
  return page.evaluate((names) => Object.fromEntries(names.map((key) => {
    const [name, checked] = key.split(':');
    const form = document.querySelector('.server-settings-form');
    if (checked) return [key, form.querySelector(`[name="${name}"]:checked`)?.value];
    const field = form.elements[name];
    return [key, field.type === 'checkbox' ? field.checked : field.value];
  })), Object.keys(wanted));
}

test('every local section is saved and read back after reload, with its audit entry', async (t) => {
  const s = await ownerSession(t);
  for (const [section, fill] of sections) {
    await openSettings(s.page, section);
    await fill(s.page);
    await submitSection(s.page);
  }
  await reload(s.page);
  for (const [section, , wanted] of sections) {
    await openSettings(s.page, section);
    assert.deepEqual(await formValues(s.page, wanted), wanted, section);
    if (section === 'profile') {
      assert.equal(await s.page.textContent('[data-server-card-description]'), 'Чат <b>ночной</b> смены');
      await screenshot(s.page, 'settings-profile');
    }
  }
  await s.page.keyboard.press('Escape');
  assert.equal(await s.page.textContent('.paper-serverbar .server-tag'), '★ НС');

  await openSettings(s.page, 'audit');
  const details = await s.page.$$eval('.server-audit-row span', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(details, ['Автомод', 'Настройка безопасности', 'Доступ', 'Тег сервера', 'Профиль сервера']);
  await screenshot(s.page, 'settings-audit');
  s.assertClean();
});

test('refusals in the form: a wrong reset name, a missing template name', async (t) => {
  const s = await ownerSession(t);
  const cases = [
    ['template', (p) => p.fill('[name="template-name"]', ''), 'Введите название шаблона.'],
    ['delete', (p) => p.fill('[name="delete-confirm"]', 'Другой сервер'), 'Название сервера не совпадает.'],
    ['stickers', (p) => p.setInputFiles('[name="media-file"]', { name: 'a.png', mimeType: 'image/png', buffer: Buffer.alloc(524289) }),
      'Выберите файл поддерживаемого формата до 512 КБ.'],
    ['sounds', (p) => p.setInputFiles('[name="media-file"]', { name: 'a.png', mimeType: 'image/png', buffer: png(4, 4, () => [0, 0, 0]) }),
      'Выберите файл поддерживаемого формата до 512 КБ.'],
  ];
  for (const [section, fill, message] of cases) {
    await openSettings(s.page, section);
    await fill(s.page);
    await submitSection(s.page, null);
    await s.page.waitForSelector(`[data-settings-error]:text-is("${message}")`);
  }
  assert.equal(await s.page.evaluate(() => localStorage.getItem(adminStorageKey)), null);
  s.assertClean();
});

test('uploads: emoji previews, the twelve-file limit, and a sound that plays through Web Audio', async (t) => {
  const s = await ownerSession(t, { open: false });
  await s.context.addInitScript(() => {
    window.__played = 0;
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      window.__played += 1;
      return start.apply(this, args);
    };
  });
  await openMainPage(s.page, s.server.origin);

  await openSettings(s.page, 'emoji');
  const picture = png(8, 8, () => [200, 80, 40]);
  for (let i = 1; i <= 12; i++) {
    await s.page.setInputFiles('[name="media-file"]', { name: `smile-${i}.png`, mimeType: 'image/png', buffer: picture });
    await submitSection(s.page, null);
    await s.page.waitForFunction((n) => document.querySelectorAll('.server-media-preview').length === n, i);
  }
  assert.equal(await s.page.textContent('.server-row b'), 'smile-1');
  await s.page.setInputFiles('[name="media-file"]', { name: 'extra.png', mimeType: 'image/png', buffer: picture });
  await submitSection(s.page, null);
  await s.page.waitForSelector('[data-settings-error]:text-is("В прототипе доступно до 12 файлов на раздел.")');

  await openSettings(s.page, 'sounds');
  await s.page.setInputFiles('[name="media-file"]', { name: 'bell.wav', mimeType: 'audio/wav', buffer: toneWav({ seconds: 0.1, rate: 8000, amplitude: 0.25 }) });
  await s.page.fill('[name="media-name"]', 'Колокол');
  await submitSection(s.page);
  await s.page.click('[data-server-setting-action="media-play"]');
  await s.page.waitForFunction(() => window.__played === 1);
  assert.equal(await s.page.isVisible('.notice:text-is("Не удалось воспроизвести звук")'), false);
  await s.page.click('[data-server-setting-action="media-remove"]');
  await s.page.waitForSelector('.server-empty:text-is("Файлов пока нет")');
  s.assertClean();
});

test('an upload that does not fit in storage is taken back out, and later changes still save', async (t) => {
  const s = await ownerSession(t);
  // Storage that takes small values only, as a nearly full origin would.
  await s.page.evaluate(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (String(value).length > 20000) throw new DOMException('full', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  });
  await openSettings(s.page, 'stickers');
  const noisy = png(120, 120, (x, y) => [(x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) & 255]);
  await s.page.setInputFiles('[name="media-file"]', { name: 'big.png', mimeType: 'image/png', buffer: noisy });
  await submitSection(s.page, null);
  await s.page.waitForSelector('.notice:text-is("Файл не поместился в хранилище браузера и не сохранён.")');
  assert.equal(await s.page.isVisible('.server-empty:text-is("Файлов пока нет")'), true);

  await openSettings(s.page, 'tag');
  await s.page.fill('[name="tag-name"]', 'НС');
  await submitSection(s.page);
  await reload(s.page);
  const stored = await s.page.evaluate(() => adminServers[0].settings);
  assert.equal(stored.tag.name, 'НС');
  assert.deepEqual(stored.media.stickers, []);
  s.assertClean();
});

test('invites: created, listed until they expire, paused; the link is copied', async (t) => {
  const s = await ownerSession(t);
  await openSettings(s.page, 'invites');
  await s.page.click('[data-server-setting-action="invite-new"]');
  await s.page.selectOption('[name="invite-expires"]', 'Никогда');
  await s.page.selectOption('[name="invite-uses"]', '10');
  await s.page.click('.invite-roles summary');
  await s.page.check('[name="invite-role"][value="Модераторы"]');
  assert.equal(await s.page.textContent('[data-invite-roles-summary]'), 'Модераторы');
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('[data-invite-status]:text-is("Ссылка для предварительного просмотра.")');
  const link = await s.page.inputValue('[name="invite-link"]');
  assert.match(link, /\/invite\/[0-9a-f]{12}$/);
  await s.page.click('[data-action="copyInvite"]');
  await s.page.waitForSelector('[data-invite-status]:text-is("Ссылка скопирована.")');

  await s.page.click('.server-settings-nested .back-button');
  const code = link.slice(-12);
  assert.equal(await s.page.textContent('.server-row b'), code);
  assert.match(await s.page.textContent('.server-row small'), /^Владелец · 0 \/ 10 · Бессрочно · Модераторы$/);
  await screenshot(s.page, 'settings-invites');
  // An expired invite stays stored but is no longer listed.
  await s.page.evaluate(() => { adminServers[0].invites[0].expires = Date.now() - 1; renderServerSettings(); });
  await s.page.waitForSelector('.server-empty:text-is("Активных приглашений пока нет")');
  assert.equal(await s.page.evaluate(() => adminServers[0].invites.length), 1);

  await s.page.click('[data-server-setting-action="invite-pause"]');
  await s.page.waitForSelector('[data-server-setting-action="invite-pause"]:text-is("Возобновить приглашения")');
  assert.equal(await s.page.locator('[data-server-setting-action="invite-new"]').count(), 0);
  await s.page.evaluate(() => openDialog('inviteServer'));
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('[data-invite-status]:text-is("Приглашения приостановлены.")');
  assert.equal(await s.page.inputValue('[name="invite-link"]'), '');
  s.assertClean();
});

test('leaving a nested dialog by "← Назад", Escape or "Отмена" puts the focus on its section\'s button', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await openSettings(page, 'invites');
  const nested = '.server-settings-nested';
  const ways = [
    ['← Назад', async () => {
      await page.focus(`${nested} .back-button`);
      await page.keyboard.press('Enter');
    }],
    ['Escape', () => page.keyboard.press('Escape')],
    ['Отмена', () => page.click(`${nested} .dialog-foot [data-action=closeDialog]`)],
  ];
  for (const [way, leave] of ways) {
    await page.focus('[data-server-setting-action="invite-new"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector(nested);
    await leave();
    await page.waitForSelector(nested, { state: 'detached' });
    assert.deepEqual(await page.evaluate(() => ({
      open: dialog.open,
      focus: document.activeElement.matches('.server-settings-nav [data-value="invites"][aria-current="page"]'),
    })), { open: true, focus: true }, way);
  }
  s.assertClean();
});

test('the template is downloaded without personal overrides; the reset starts the server over', async (t) => {
  const s = await ownerSession(t);
  await s.page.evaluate(() => {
    adminServer().rooms.find((room) => room.id === 'news').acl = { everyone: { view: 'deny' }, 'user-2': { send: 'allow' } };
    adminServer().rooms.find((room) => room.id === 'news').forumLastPost = 5;
    adminServer().categories.push({ id: 'extra', name: 'Лишняя', acl: {} });
    saveProfileData(adminStorageKey, adminServers);
    localStorage.setItem('marovale.messages.v1', JSON.stringify({ '0:general': [1], '1:general': [2] }));
  });
  await openSettings(s.page, 'template');
  await s.page.fill('[name="template-name"]', 'Ночной шаблон');
  await submitSection(s.page);
  const download = s.page.waitForEvent('download');
  await s.page.click('[data-server-setting-action="template-export"]');
  const file = await download;
  assert.equal(file.suggestedFilename(), 'marovale-template.json');
  const text = await readFile(await file.path(), 'utf8');
  const template = JSON.parse(text);
  assert.equal(text, JSON.stringify(template, null, 2));
  assert.equal(template.name, 'Ночной шаблон');
  const news = template.channels.find((room) => room.id === 'news');
  assert.deepEqual(news.acl, { everyone: { view: 'deny' } });
  assert.equal('forumLastPost' in news, false);
  assert.equal(template.channels.find((room) => room.id === 'general').acl, null);
  assert.deepEqual(template.categories.map((c) => c.name), ['Текстовые', 'Голосовые', 'Лишняя']);
  assert.deepEqual(template.roles.map((r) => r.id), ['everyone', 'moderator', 'member']);

  await s.page.evaluate(() => { state.channel = 'games'; render(); });
  await openSettings(s.page, 'delete');
  await s.page.fill('[name="delete-confirm"]', '  Ночная смена ');
  await submitSection(s.page);
  await reload(s.page);
  const after = await s.page.evaluate(() => ({
    categories: adminServers[0].categories.map((c) => c.name),
    template: adminServers[0].settings?.template ?? null,
    audit: adminServers[0].audit.map((entry) => entry.detail),
    messages: JSON.parse(localStorage.getItem('marovale.messages.v1')),
  }));
  assert.deepEqual(after, {
    categories: ['Текстовые', 'Голосовые'],
    template: null,
    audit: ['Удалить сервер'],
    messages: { '1:general': [2] },
  });
  s.assertClean();
});

test('the automatic moderation rule and the audit limit', async (t) => {
  const s = await ownerSession(t);
  const results = await s.page.evaluate(() => {
    const out = [];
    out.push(['no settings', testServerAutoMod('спам @a @b @c')]);
    serverSettingsData().automod = { enabled: true, words: ' Спам \n\n реклама', limit: 2, response: '' };
    for (const text of ['ничего такого', 'Это СПАМ', '@a @b @c', 'mail@host @a @b', '@a\t@b\n@c']) out.push([text, testServerAutoMod(text)]);
    serverSettingsData().automod = { enabled: false, words: 'спам', limit: 0, response: 'Стоп' };
    out.push(['off', testServerAutoMod('спам @a @b @c @d')]);
    for (let i = 0; i < 151; i++) recordServerAction('Проверка', String(i));
    out.push(['audit', adminServer().audit.length, adminServer().audit.at(-1).detail, adminServer().audit[0].detail]);
    return out;
  });
  const blocked = 'Сообщение заблокировано правилом автомодерации.';
  assert.deepEqual(results, [
    ['no settings', ''],
    ['ничего такого', ''],
    ['Это СПАМ', blocked],
    ['@a @b @c', blocked],
    ['mail@host @a @b', ''],
    ['@a\t@b\n@c', blocked],
    ['off', ''],
    ['audit', 150, '1', '150'],
  ]);
  s.assertClean();
});

test('the profile shows the server\'s own name and icon read-only; description and banner are saved', async (t) => {
  const icon = 'data:image/png;base64,' + png(128, 128, (x) => (x < 64 ? [200, 40, 90] : [40, 90, 200])).toString('base64');
  const s = await ownerSession(t, { icon });
  // A name and picture stored by an earlier page stay stored, and are not what the form offers.
  const earlier = 'data:image/png;base64,' + png(4, 4, () => [0, 200, 0]).toString('base64');
  await s.page.evaluate((image) => {
    serverSettingsData().profile = { name: 'Старое имя', description: '', banner: '#7752aa', image };
  }, earlier);
  await openSettings(s.page, 'profile');
  const form = s.page.locator('.server-settings-form');
  const identity = async () => ({
    name: await form.locator('.server-identity b').textContent(),
    icon: await form.locator('.server-identity img').getAttribute('src'),
    line: await form.locator('.server-identity small').textContent(),
    fields: await form.evaluate((node) => [...node.elements].map((field) => field.name).filter(Boolean)),
  });
  const shown = {
    name: 'Ночная смена',
    icon,
    line: 'Имя и значок задаются при создании сервера.',
    fields: ['server-description', ...Array(10).fill('server-banner')],
  };
  assert.deepEqual(await identity(), shown);

  await s.page.fill('[name="server-description"]', 'Ночные разговоры');
  await s.page.check('[aria-label="Цвет баннера 3"]');
  await submitSection(s.page);
  assert.deepEqual(await identity(), shown);
  assert.equal(await s.page.textContent('[data-server-card-name]'), 'Ночная смена');
  assert.equal(await s.page.textContent('[data-server-card-description]'), 'Ночные разговоры');
  assert.equal(await s.page.$eval('[data-server-cover]', (node) => node.style.background), 'rgb(203, 69, 77)');
  assert.deepEqual(await s.page.evaluate(() => adminServers[0].settings.profile),
    { name: 'Ночная смена', description: 'Ночные разговоры', banner: '#cb454d', image: earlier });
  s.assertClean();
});

test('Enter in a search field only filters: the query, open disclosures and unsaved ticks stay', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  await createRole(s.server, s.account, 'Гости');
  const member = await registerAccount(s.server, 'Алиса');
  await assignRoles(s.server, s.account, member.id, [mods.id]);
  await openMainPage(s.page, s.server.origin);
  const visible = () => s.page.$$eval('.server-settings-form [data-settings-search-row]:not([hidden]) b', (nodes) => nodes.map((n) => n.textContent));
  const box = s.page.locator(`[data-live-role-member="${member.id}"]`);
  const tick = box.locator(`input[value="${mods.id}"]`);
  // Section, field, query, what is listed after Enter; on the assignment page a member's roles
  // disclosure is open with a role unticked, and stays so.
  const cases = [
    ['roles', 'Поиск роли', 'гост', ['Гости']],
    ['members', 'Поиск по имени, роли или ID', 'али', ['Алиса']],
    ['bans', 'Поиск по имени или ID', 'кто-то', []],
  ];
  for (const [section, label, query, listed] of cases) {
    await openSettings(s.page, section);
    if (section === 'members') {
      await box.locator('summary').click();
      await tick.uncheck();
    }
    const field = s.page.getByPlaceholder(label);
    await field.fill(query);
    await field.press('Enter');
    // A submitted form is drawn again within the task that submitted it: let the page draw.
    await s.page.evaluate(() => new Promise(requestAnimationFrame));
    assert.equal(await field.inputValue(), query, section);
    assert.deepEqual(await visible(), listed, section);
    if (section === 'members') assert.deepEqual([await box.evaluate((node) => node.open), await tick.isChecked()], [true, false]);
  }
  s.assertClean();
});

test('the profile\'s counts follow a directory that answers after the section was drawn', async (t) => {
  const s = await ownerSession(t, { open: false });
  await createRole(s.server, s.account, 'Модераторы');
  await createRole(s.server, s.account, 'Гости');
  await registerAccount(s.server, 'Алиса');
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await s.page.route('**/api/members', async (route) => {
    await held;
    await route.continue();
  });
  await openMainPage(s.page, s.server.origin);
  await openSettings(s.page, 'profile');
  const counts = async () => [
    ...(await s.page.locator('.server-shortcut b').allTextContents()),
    (await s.page.textContent('.server-profile-card small')).split(' ')[0],
  ];
  assert.deepEqual(await counts(), ['—', '—', '0', '—']);
  const description = s.page.locator('[name="server-description"]');
  await description.fill('Ночные');
  release();
  await s.page.waitForFunction(() => liveDirectoryReady);
  assert.deepEqual(await counts(), ['2', '2', '0', '2']);
  // Written in place: what is being typed stays, with its focus.
  assert.equal(await description.inputValue(), 'Ночные');
  assert.equal(await description.evaluate((node) => node === document.activeElement), true);
  s.assertClean();
});

test('a settings search that hides every row says that nothing was found', async (t) => {
  const s = await ownerSession(t, { open: false });
  const mods = await createRole(s.server, s.account, 'Модераторы');
  await registerAccount(s.server, 'Алиса');
  await openMainPage(s.page, s.server.origin);
  const shown = () => s.page.locator('.server-settings-form .server-empty:visible').allTextContents();
  const editor = async (tab) => {
    await openSettings(s.page, 'roles');
    await s.page.click(`[data-live-role-command="edit"][data-value="${mods.id}"]`);
    await s.page.click(`[data-live-role-tab^="${tab}"]`);
  };
  // How to reach the field, its label, a query that finds someone or something, one that finds nothing, the line.
  const cases = [
    [() => openSettings(s.page, 'members'), 'Поиск по имени, роли или ID', 'али', 'никто', 'Никого не нашли.'],
    [() => openSettings(s.page, 'roles'), 'Поиск роли', 'модер', 'нет такой', 'Ничего не нашли.'],
    [() => editor('rights'), 'Поиск по правам', 'экран', 'нет такого', 'Ничего не нашли.'],
    [() => editor('members'), 'Поиск участников', 'али', 'никто', 'Никого не нашли.'],
  ];
  for (const [open, label, some, none, line] of cases) {
    await open();
    const field = s.page.getByPlaceholder(label);
    await field.fill(none);
    assert.deepEqual(await shown(), [line], `${label}: ${none}`);
    await field.fill(some);
    assert.deepEqual(await shown(), [], `${label}: ${some}`);
    await field.fill(none);
    await field.fill('');
    assert.deepEqual(await shown(), [], `${label}: empty`);
  }
  // The rights are grouped: a group none of whose rights is listed loses its heading too.
  await editor('rights');
  const groups = () => s.page.locator('.live-role-rights:visible legend').allTextContents();
  for (const [query, listed] of [['экран', ['Голосовые каналы · демо']], ['нет такого', []], ['', ['Основные права сервера', 'Права текстовых каналов', 'Голосовые каналы · демо']]]) {
    await s.page.getByPlaceholder('Поиск по правам').fill(query);
    assert.deepEqual(await groups(), listed, query);
  }
  s.assertClean();
});

test('a refused clipboard offers the id or link to select, inside the settings window and outside; Enter keeps it', async (t) => {
  const s = await ownerSession(t, { open: false });
  await s.context.addInitScript(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
  });
  const role = await createRole(s.server, s.account, 'Модераторы');
  await openMainPage(s.page, s.server.origin);
  const { page } = s;
  await openSettings(page, 'invites');
  await page.click('[data-server-setting-action="invite-new"]');
  await page.click('#settings [type="submit"]');
  await page.waitForSelector('[data-invite-status]:text-is("Ссылка для предварительного просмотра.")');
  const link = await page.inputValue('[name="invite-link"]');
  await page.click('.server-settings-nested .back-button');

  const box = page.locator('#settings[open] [name="public-id"]');
  const shown = () => box.evaluate((el) => ({ value: el.value, selected: el.value.slice(el.selectionStart, el.selectionEnd),
    focused: el === document.activeElement }));
  const cases = [
    ['an invite row in the window', link, () => page.click('[data-server-setting-action="invite-copy"]')],
    ['the role menu in the window', `role-${role.id}`, async () => {
      await openSettings(page, 'roles');
      const row = page.locator(`.live-role-row:has([data-value="${role.id}"])`);
      await row.locator('.live-role-menu summary').click();
      await row.locator('[data-live-role-command="id"]').click();
    }],
    ['the channel menu outside the window', 'ch-1-general', async () => {
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !dialog.open);
      await page.click('.paper-row[data-value=general]', { button: 'right' });
      await page.click('#paper-channel-menu [data-menu-item=copyId]');
    }],
  ];
  for (const [place, value, copy] of cases) {
    await copy();
    await box.waitFor();
    assert.deepEqual(await shown(), { value, selected: value, focused: true }, `${place}: the value stands selected`);
    // Enter in the read-only field is no submit: the window stays, and the value is selected again.
    await box.evaluate((el) => el.setSelectionRange(0, 0));
    await page.keyboard.press('Enter');
    assert.ok(await page.locator('.notice').isHidden(), `${place}: no notice (${await page.locator('.notice').textContent()})`);
    assert.equal(await box.count(), 1, `${place}: Enter leaves the field in its window`);
    assert.deepEqual(await shown(), { value, selected: value, focused: true }, `${place}: Enter selects the value again`);
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
  }
  s.assertClean();
});

// The made link stands in a read-only field of the invite form, whose submit makes another.
test('Enter in the invite dialog\'s link field selects the link and makes no new one', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  const field = page.locator('#settings[open] [name="invite-link"]');
  const ways = [
    ['inside the settings window', () => openSettings(page, 'invites').then(() => page.click('[data-server-setting-action="invite-new"]'))],
    ['from the server menu', async () => {
      await page.click('#chat-view .current-server');
      await page.click('#chat-view .concept-picker [data-action="inviteServer"]');
    }],
  ];
  for (const [way, open] of ways) {
    await open();
    await page.click('#settings [type="submit"]');
    await field.waitFor();
    const link = await field.inputValue();
    const made = await page.evaluate(() => adminServer().invites.length);
    await field.evaluate((el) => el.setSelectionRange(0, 0));
    await page.keyboard.press('Enter');
    assert.equal(await field.inputValue(), link, `${way}: the link stays`);
    assert.equal(await page.evaluate(() => adminServer().invites.length), made, `${way}: no new invite`);
    assert.deepEqual(await field.evaluate((el) => [el === document.activeElement, el.value.slice(el.selectionStart, el.selectionEnd)]),
      [true, link], `${way}: the link stands selected`);
    while (await page.locator('#settings[open]').count()) await page.keyboard.press('Escape');
  }
  s.assertClean();
});
