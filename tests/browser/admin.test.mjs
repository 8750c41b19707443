// The browser-side channel model as a person edits it: categories and channels through the menus and
// dialogs, drag and drop, a permission override, storage across reloads and when storage refuses, and the
// voice channels that the server keeps for the owner.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ownerSession, memberSession, openMainPage, rowNames, waitForMainPage } from './support/session.mjs';
import { modelKey, refuseStorage, stored as storedItem } from './support/local-channels.mjs';
import { voiceSnapshot } from './support/voice.mjs';
import { withNotice } from './support/members.mjs';

const hostile = '<b>A&B "x"</b> &amp;';

const stored = async (page) => (await storedItem(page, modelKey))['0'];
const voiceChannels = async (s) => (await voiceSnapshot(s.server, s.account)).channels;
const dialogOpen = (page) => page.locator('#settings').evaluate((el) => el.open);

async function listMenu(page, target = '.admin-channel-tail') {
  await page.click(target, { button: 'right' });
  await page.waitForSelector('#admin-menu:not([hidden])');
}

async function channelMenu(page, id, item) {
  await page.click(`.paper-row[data-value="${id}"]`, { button: 'right' });
  await page.click(`#paper-channel-menu [data-menu-item=${item}]`);
}

async function submitDialog(page) {
  await page.click('#settings .dialog-foot [type=submit]');
}

// The voice dialogs close only once the server has answered; the notice of an earlier save may still be up.
async function savedOnServer(page) {
  await page.waitForFunction(() => !document.getElementById('settings').open);
  await notice(page, 'Изменения сохранены');
}

async function notice(page, text) {
  await page.waitForFunction((t) => {
    const box = document.querySelector('.notice');
    return !box.hidden && box.textContent === t;
  }, text);
}

test('a category and a channel with hostile names are created, renamed, kept after reload and deleted', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await listMenu(page);
  assert.deepEqual(await page.locator('#admin-menu button:visible').allTextContents(),
    ['Создать канал', 'Создать категорию', 'Управлять ролями']);
  await page.click('#admin-menu [data-menu-item=createCategory]');
  assert.equal(await page.locator('#dialog-title').textContent(), 'Создать категорию');
  await page.fill('[name=admin-name]', `  ${hostile}  `);
  await submitDialog(page);
  await notice(page, 'Изменения сохранены');
  assert.ok(!(await dialogOpen(page)));
  const heading = page.locator('.nav-heading .nav-toggle').nth(2);
  assert.equal(await heading.textContent(), hostile);
  const categoryId = await heading.getAttribute('data-value');
  assert.match(categoryId, /^item-[0-9a-f]{1,8}-[0-9a-f]{1,8}$/);

  await page.click(`.nav-add[data-value="${categoryId}"]`);
  await page.click('#admin-menu [data-menu-item=createChannel]');
  assert.equal(await page.locator('[name=kind]').inputValue(), 'text');
  assert.equal(await page.locator('[name=category]').inputValue(), categoryId);
  assert.equal(await page.locator('[name=category] option:checked').textContent(), hostile);
  await page.fill('[name=admin-name]', hostile);
  await submitDialog(page);
  const row = page.locator(`[data-admin-category="${categoryId}"] .paper-row`);
  assert.equal(await row.locator('.paper-row-name').textContent(), hostile);
  assert.equal(await row.getAttribute('aria-current'), 'page', 'the new channel is opened');
  assert.equal(await page.locator('.paper-head h1').getAttribute('title'), hostile);
  assert.equal(await page.locator('.paper-head h1').textContent(), `# ${hostile}`);
  assert.equal(await page.locator('.concept-composer input').getAttribute('placeholder'), `Сообщение в #${hostile}`);
  const channelId = await row.getAttribute('data-value');
  await channelMenu(page, channelId, 'access');
  assert.equal(await page.locator('#settings .note').first().textContent(),
    `Права взяты из категории «${hostile}». Редактирование создаст собственные права канала.`);
  await page.click('#settings .dialog-foot [data-action=closeDialog]');
  await page.locator('.paper-row[data-value=news]').dragTo(page.locator(`[data-admin-category="${categoryId}"] .nav-heading`));
  assert.equal(await page.locator('#settings .note').textContent(), `Категория: ${hostile}`);
  await page.click('#settings .dialog-foot [data-action=closeDialog]');
  assert.equal(await page.locator('[data-admin-category="0"] .paper-row[data-value=news]').count(), 1, 'cancelled: not moved');

  await row.click({ button: 'right' });
  assert.equal(await page.locator('#paper-channel-menu').getAttribute('aria-label'), `Действия с каналом ${hostile}`);
  await page.keyboard.press('Escape');
  assert.ok(await row.evaluate((el) => el === document.activeElement), 'Escape gives focus back to the row');

  await page.reload();
  await waitForMainPage(page);
  assert.equal(await page.locator(`.paper-row[data-value="${channelId}"] .paper-row-name`).textContent(), hostile);

  await channelMenu(page, channelId, 'settings');
  await page.fill('[name=admin-name]', 'разговоры');
  await page.fill('[name=topic]', '  о разном  ');
  await page.selectOption('[name=slow]', '30');
  await submitDialog(page);
  const room = (await stored(page)).rooms.find((entry) => entry.id === channelId);
  assert.deepEqual([room.name, room.topic, room.slow], ['разговоры', 'о разном', '30']);

  await page.click(`[data-admin-category="${categoryId}"] .nav-heading`, { button: 'right' });
  await page.click('#admin-menu [data-menu-item=edit]');
  await page.fill('[name=admin-name]', 'Разное');
  await submitDialog(page);
  assert.equal(await page.locator(`.nav-toggle[data-value="${categoryId}"]`).textContent(), 'Разное');

  await page.click(`[data-admin-category="${categoryId}"] .nav-heading`, { button: 'right' });
  await page.click('#admin-menu [data-menu-item=delete]');
  assert.equal(await page.locator('#settings .note').textContent(), 'Каналы будут перенесены в общий список и сохранят свои права.');
  await submitDialog(page);
  assert.equal(await page.locator(`[data-admin-category="${categoryId}"]`).count(), 0);
  assert.deepEqual(await page.locator('.paper-channel-list[aria-label="Каналы без категории"] .paper-row-name').allTextContents(), ['разговоры']);

  await channelMenu(page, channelId, 'delete');
  assert.equal(await page.locator('#settings .note').textContent(), 'Канал будет удалён из списка.');
  await submitDialog(page);
  assert.equal(await page.locator(`.paper-row[data-value="${channelId}"]`).count(), 0);
  assert.equal(await page.locator('.paper-row[aria-current="page"]').getAttribute('data-value'), 'general', 'the first channel opens');
  s.assertClean();
});

test('a name of blanks is refused in place and the dialog stays open', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await listMenu(page);
  await page.click('#admin-menu [data-menu-item=createChannel]');
  await page.fill('[name=admin-name]', '   ');
  await submitDialog(page);
  assert.ok(await dialogOpen(page));
  assert.equal(await page.locator('[name=admin-name]').evaluate((el) => el.validationMessage), 'Введите название.');
  await page.locator('[name=admin-name]').pressSequentially('x');
  assert.equal(await page.locator('[name=admin-name]').evaluate((el) => el.validationMessage), '');
  await page.click('#settings .dialog-head [data-action=closeDialog]');
  assert.deepEqual(await rowNames(page), ['общий', 'анонсы', 'поиск-игры', 'Лобби', 'Тактическая', 'AFK']);
  s.assertClean();
});

test('a permission override is edited, previewed, saved and read back; sync follows the edits', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await channelMenu(page, 'news', 'access');
  assert.equal(await page.locator('#settings .dialog-nav [aria-current=page]').textContent(), 'Права доступа');
  assert.ok(await page.locator('[name=sync]').isChecked(), 'a seeded channel takes its category\'s rights');
  assert.equal(await page.locator('#settings .note').first().textContent(),
    'Права взяты из категории «Текстовые». Редактирование создаст собственные права канала.');

  await page.click('[data-acl-subject=member]');
  assert.ok(await page.locator('[data-acl-panel=member]').isVisible());
  assert.ok(await page.locator('[data-acl-panel=everyone]').isHidden());
  await page.check('[data-acl-panel=member] input[name="acl:member:view"][value=deny]', { force: true });
  assert.ok(!(await page.locator('[name=sync]').isChecked()), 'an edit ends the synchronisation');
  await page.click('.acl-preview summary');
  assert.match(await page.locator('.acl-preview-body').textContent(), /Участники · Канал скрыт/);
  assert.match(await page.locator('.acl-preview-body').textContent(), /Модераторы · Видит канал, Отправлять сообщения, Подключаться к голосу, Транслировать экран/);

  await page.check('[name=private]');
  assert.ok(await page.locator('input[name="acl:everyone:view"][value=deny]').isChecked());
  assert.match(await page.locator('.acl-preview-body').textContent(), /@everyone · Канал скрыт/);
  assert.ok(await page.locator('.acl-preview').evaluate((el) => el.open), 'the preview stays open');

  // Copy the member role's rights onto the moderators.
  await page.click('[data-action=copyRoleAccess]');
  assert.deepEqual(await page.locator('[name=access-copy-target] option').allTextContents(), ['@everyone', 'Модераторы']);
  await page.selectOption('[name=access-copy-target]', 'moderator');
  await page.click('[data-action=applyRoleAccess]');
  assert.equal(await page.locator('[data-acl-subject=moderator]').getAttribute('aria-pressed'), 'true');
  assert.ok(await page.locator('input[name="acl:moderator:view"][value=deny]').isChecked());
  await submitDialog(page);
  await notice(page, 'Изменения сохранены');

  const news = (await stored(page)).rooms.find((room) => room.id === 'news');
  assert.deepEqual(news.acl, { everyone: { view: 'deny' }, member: { view: 'deny' }, moderator: { view: 'deny' } });
  await page.reload();
  await waitForMainPage(page);
  await channelMenu(page, 'news', 'access');
  assert.ok(!(await page.locator('[name=sync]').isChecked()));
  assert.ok(await page.locator('input[name="acl:member:view"][value=deny]').isChecked());
  assert.equal(await page.locator('#settings .note').first().textContent(),
    'У канала собственные права. Включение синхронизации заменит их правами категории «Текстовые».');
  await page.check('[name=sync]');
  assert.ok(await page.locator('input[name="acl:member:view"][value=inherit]').isChecked(), 'sync loads the category\'s rights');
  assert.ok(!(await page.locator('[name=private]').isChecked()), 'the private box follows the loaded rights');
  await submitDialog(page);
  assert.equal((await stored(page)).rooms.find((room) => room.id === 'news').acl, null);
  s.assertClean();
});

test('rows are reordered by drag and drop; a drop into another category asks, and no-op drops show nothing', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  // The lower half of the row just above leaves the channel where it is: no marker, no change.
  const news = await page.locator('li[data-channel-before=news]').boundingBox();
  await page.locator('.paper-row[data-value=games]').dragTo(page.locator('li[data-channel-before=news]'), {
    targetPosition: { x: 20, y: news.height - 6 },
  });
  assert.deepEqual((await rowNames(page)).slice(0, 3), ['общий', 'анонсы', 'поиск-игры']);
  assert.equal(await page.locator('[data-channel-insert]').count(), 0);

  await page.locator('.paper-row[data-value=games]').dragTo(page.locator('li[data-channel-before=general]'), {
    targetPosition: { x: 20, y: 6 },
  });
  await notice(page, 'Изменения сохранены');
  assert.deepEqual((await rowNames(page)).slice(0, 3), ['поиск-игры', 'общий', 'анонсы']);
  assert.deepEqual((await stored(page)).rooms.slice(0, 3).map((room) => room.id), ['games', 'general', 'news']);

  await page.locator('.paper-row[data-value=games]').dragTo(page.locator('[data-admin-category="1"] .nav-heading'));
  assert.equal(await page.locator('#dialog-title').textContent(), 'Переместить канал');
  assert.equal(await page.locator('#settings .note').textContent(), 'Категория: Голосовые');
  assert.ok(await page.locator('[name=sync]').isChecked());
  await submitDialog(page);
  assert.deepEqual(await page.locator('[data-admin-category="1"] .paper-row-name').allTextContents(),
    ['Лобби', 'Тактическая', 'AFK', 'поиск-игры']);

  // Out of every category: the channel keeps the rights it had as its own.
  await page.locator('.paper-row[data-value=games]').dragTo(page.locator('.admin-channel-tail'));
  const games = (await stored(page)).rooms.find((room) => room.id === 'games');
  assert.deepEqual([games.category, games.acl], [null, {}]);
  s.assertClean();
});

// A poll that redraws the list during a drag takes the dragged row out of the page; the drag must still end
// there, or the next thing dragged over the list would be taken for that channel.
test('a drag that ends after a redraw leaves no channel drag behind', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  const laterDragOver = await page.evaluate(() => {
    const row = document.querySelector('.paper-row[data-value=games]');
    const data = new DataTransfer();
    row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
    render();
    row.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));
    const target = document.querySelector('li[data-channel-before=general]');
    const box = target.getBoundingClientRect();
    const over = new DragEvent('dragover', {
      bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 3, dataTransfer: new DataTransfer(),
    });
    target.dispatchEvent(over);
    return { markers: document.querySelectorAll('[data-channel-insert]').length, accepted: over.defaultPrevented };
  });
  assert.deepEqual(laterDragOver, { markers: 0, accepted: false });
  s.assertClean();
});

test('moving through the menu keeps or copies the rights as asked', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.click('[data-admin-category="0"] .nav-heading', { button: 'right' });
  await page.click('#admin-menu [data-menu-item=access]');
  await page.check('[name=private]');
  await submitDialog(page);

  for (const [channel, sync, acl] of [['news', true, null], ['games', false, { everyone: { view: 'deny' } }]]) {
    await channelMenu(page, channel, 'move');
    await page.selectOption('[name=category]', '1');
    await page.setChecked('[name=sync]', sync);
    await submitDialog(page);
    const room = (await stored(page)).rooms.find((entry) => entry.id === channel);
    assert.deepEqual([room.category, room.acl], ['1', acl], channel);
  }
  // The same category again: nothing is stored.
  await page.evaluate((model) => {
    const setItem = Storage.prototype.setItem;
    window.modelWrites = 0;
    Storage.prototype.setItem = function noted(key, value) {
      if (key === model) window.modelWrites += 1;
      return setItem.call(this, key, value);
    };
  }, modelKey);
  await channelMenu(page, 'news', 'move');
  await submitDialog(page);
  assert.ok(!(await dialogOpen(page)));
  assert.equal(await page.evaluate(() => window.modelWrites), 0);
  s.assertClean();
});

test('unreadable stored model starts from the seed; refused storage keeps the change until the page closes', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  await page.addInitScript((key) => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem(key, '{"0": {broken');
    }
  }, modelKey);
  await openMainPage(page, s.server.origin);
  assert.deepEqual(await rowNames(page), ['общий', 'анонсы', 'поиск-игры', 'Лобби', 'Тактическая', 'AFK']);

  await refuseStorage(page);
  await listMenu(page);
  await page.click('#admin-menu [data-menu-item=createCategory]');
  await page.fill('[name=admin-name]', 'Временная');
  await submitDialog(page);
  await notice(page, 'Изменения действуют до закрытия страницы');
  assert.equal(await page.locator('.nav-heading .nav-toggle').nth(2).textContent(), 'Временная');
  s.assertClean();
});

test('the owner\'s voice channels reach the server; a member\'s attempt is refused with the server\'s text', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.click('.nav-add[data-value="1"]');
  await page.click('#admin-menu [data-menu-item=createChannel]');
  assert.equal(await page.locator('[name=kind]').inputValue(), 'voice');
  await page.fill('[name=admin-name]', hostile);
  await submitDialog(page);
  await savedOnServer(page);
  const created = (await voiceChannels(s)).find((channel) => channel.name === hostile);
  assert.ok(created, 'the server stores the new voice channel');
  assert.equal(await page.locator(`.paper-row[data-value="${created.id}"] .paper-row-name`).textContent(), hostile);

  await channelMenu(page, created.id, 'settings');
  assert.equal(await page.locator('[name=bitrate]').inputValue(), '64');
  await page.fill('[name=admin-name]', 'Штаб');
  await page.fill('[name=limit]', '12');
  await submitDialog(page);
  await savedOnServer(page);
  assert.equal((await voiceChannels(s)).find((channel) => channel.id === created.id).name, 'Штаб');

  const member = await memberSession(t, s, 'Гость');
  await member.page.waitForSelector(`.paper-row[data-value="${created.id}"]`);
  assert.equal(await member.page.locator(`.paper-row[data-value="${created.id}"] .paper-row-name`).textContent(), 'Штаб',
    'the member\'s list takes the server\'s voice channels');
  for (const step of ['create', 'rename', 'delete']) {
    if (step === 'create') {
      await member.page.click('.nav-add[data-value="1"]');
      await member.page.click('#admin-menu [data-menu-item=createChannel]');
      await member.page.fill('[name=admin-name]', 'Чужой');
    } else {
      await channelMenu(member.page, 'lobby', step === 'rename' ? 'settings' : 'delete');
      if (step === 'rename') await member.page.fill('[name=admin-name]', 'Переименован');
    }
    // The notice of the step before may still be up: each step must show its own.
    await withNotice(member.page, 'Настраивать голосовые каналы может владелец сервера.', () => submitDialog(member.page));
    // The submit button is disabled while the request runs.
    await member.page.waitForSelector('#settings [type=submit]:not([disabled])');
    assert.ok(await dialogOpen(member.page), `${step}: the dialog stays open`);
    await member.page.click('#settings .dialog-head [data-action=closeDialog]');
  }
  assert.deepEqual(await rowNames(member.page), ['общий', 'анонсы', 'поиск-игры', 'Лобби', 'Тактическая', 'AFK', 'Штаб']);
  assert.deepEqual((await voiceChannels(s)).map((channel) => channel.name).sort(), ['AFK', 'Лобби', 'Тактическая', 'Штаб'].sort());

  await channelMenu(page, created.id, 'delete');
  await submitDialog(page);
  await savedOnServer(page);
  assert.equal((await voiceChannels(s)).some((channel) => channel.id === created.id), false);
  // The member's page drops it at its next voice poll.
  await member.page.waitForSelector(`.paper-row[data-value="${created.id}"]`, { state: 'detached' });
  s.assertClean();
  member.assertClean();
});

test('the menus: from the keyboard on a row, for a category with its collapse item, voice rows offer the status', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.focus('.paper-row[data-value=games]');
  await page.keyboard.press('Shift+F10');
  await page.waitForSelector('#paper-channel-menu:not([hidden])');
  const row = await page.locator('.paper-row[data-value=games]').boundingBox();
  const menu = await page.locator('#paper-channel-menu').boundingBox();
  assert.ok(Math.abs(menu.y - (row.y + row.height)) < 40 && Math.abs(menu.x - row.x) < 200, 'the menu opens at the row');
  assert.deepEqual(await page.locator('#paper-channel-menu button:visible').allTextContents(), [
    'Настройки канала', 'Права доступа', 'Копировать ID канала', 'Переместить канал', 'Удалить канал', 'Параметры уведомлений',
  ]);
  assert.ok(await page.locator('#paper-channel-menu [data-menu-item=settings]').evaluate((el) => el === document.activeElement));
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('#paper-channel-menu').isHidden());

  await page.click('.paper-row[data-value=lobby]', { button: 'right' });
  assert.deepEqual((await page.locator('#paper-channel-menu button:visible').allTextContents()).slice(-1), ['Задать статус канала']);
  await page.mouse.click(700, 400);
  assert.ok(await page.locator('#paper-channel-menu').isHidden(), 'a press outside closes it');

  const heading = '[data-admin-category="0"] .nav-heading';
  await page.click(heading, { button: 'right' });
  assert.deepEqual(await page.locator('#admin-menu button').allTextContents(), [
    'Создать канал', 'Создать категорию', 'Управлять ролями', 'Свернуть категорию', 'Редактировать категорию',
    'Права доступа категории', 'Удалить категорию',
  ]);
  await page.click('#admin-menu [data-menu-item=collapse]');
  assert.ok(await page.locator('#paper-channel-group-0').isHidden());
  await page.click(heading, { button: 'right' });
  assert.equal(await page.locator('#admin-menu [data-menu-item=collapse]').textContent(), 'Развернуть категорию');
  await page.click('#admin-menu [data-menu-item=createChannel]');
  assert.equal(await page.locator('[name=category]').inputValue(), '0');
  await page.mouse.click(8, 8);
  assert.ok(!(await dialogOpen(page)), 'a click on the backdrop closes the dialog');

  // The pages of a dialog switch from its navigation, which keeps the focus.
  await channelMenu(page, 'lobby', 'access');
  await page.click('#settings .dialog-nav [data-page="0"]');
  assert.equal(await page.locator('[name=admin-name]').inputValue(), 'Лобби');
  assert.equal(await page.locator('#settings .dialog-nav [data-page="0"]').getAttribute('aria-current'), 'page');
  assert.ok(await page.locator('#settings .dialog-nav [data-page="0"]').evaluate((el) => el === document.activeElement));
  await page.keyboard.press('Escape');
  assert.ok(!(await dialogOpen(page)));
  s.assertClean();
});

test('the channel-list and channel menus hand the focus back to their control; a create dialog starts at the name', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  // A still clock: no poll redraws the page, and so closes a menu, between a step and its check.
  await page.clock.install();
  await openMainPage(page, s.server.origin);
  await page.clock.pauseAt(Date.now() + 60000);
  const add = '.nav-add[data-value="0"]';
  const toggle = '[data-admin-category="0"] .nav-toggle';
  const row = '.paper-row[data-value=games]';
  const name = '#settings [name=admin-name]';
  const inDialog = '#settings *';
  // [the control, the key that opens its menu there, the menu, then each step (an item chosen by Enter, or a key)
  // with where the focus is after it]
  const cases = [
    [add, 'Enter', '#admin-menu', [['Escape', add]]],
    [toggle, 'Shift+F10', '#admin-menu', [['Escape', toggle]]],
    [add, 'Enter', '#admin-menu', [['collapse', add]]],
    [toggle, 'ContextMenu', '#admin-menu', [['collapse', toggle]]],
    [add, 'Enter', '#admin-menu', [['createCategory', name], ['Escape', add]]],
    [toggle, 'Shift+F10', '#admin-menu', [['createChannel', name], ['Escape', toggle]]],
    [toggle, 'Shift+F10', '#admin-menu', [['roles', inDialog], ['Escape', toggle]]],
    [row, 'Shift+F10', '#paper-channel-menu', [['copyId', row]]],
    [row, 'ContextMenu', '#paper-channel-menu', [['settings', inDialog], ['Escape', row]]],
  ];
  for (const [control, key, menu, steps] of cases) {
    await page.focus(control);
    await page.keyboard.press(key);
    await page.waitForSelector(`${menu}:not([hidden])`);
    for (const [step, focus] of steps) {
      if (step === 'Escape') await page.keyboard.press('Escape');
      else {
        await page.focus(`${menu} [data-menu-item=${step}]`);
        await page.keyboard.press('Enter');
      }
      assert.ok(await page.evaluate((wanted) => document.activeElement.matches(wanted), focus), `${control}, ${step}: ${focus}`);
    }
    assert.ok(await page.locator(menu).isHidden(), `${control}: the menu closed`);
    assert.ok(!(await dialogOpen(page)), `${control}: no dialog left open`);
  }
  s.assertClean();
});
