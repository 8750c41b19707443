// Voice presence across browsers: joining, moving by drag and by dialog, disconnecting, hanging up, channels that
// change under the people sitting in them, and a page that stops polling.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { voiceServer, joinRoom, waitForRoom, channelRow, voiceApi, voiceSnapshot, openPage, nextVoicePoll } from './support/voice.mjs';
import { chooseFromMenu } from './support/menus.mjs';
import { assignRoles, createRole, withNotice } from './support/members.mjs';

const tiles = (page) => page.locator('.voice-stage .voice-tile .voice-entry-name');

async function tileNames(page) {
  return (await tiles(page).allTextContents()).sort();
}

test('people see each other join; the owner drags one away, moves another by dialog, disconnects, and hangs up', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  for (const person of s.people) await joinRoom(person.page, 'lobby');
  await waitForRoom(s.server, ada.account, 'lobby', ['Ада', 'Борис', 'Вера']);

  // Every page follows at its next poll: the stage, the row's count and the dock.
  for (const person of s.people) {
    await person.page.waitForFunction(() => document.querySelectorAll('.voice-stage .voice-tile').length === 3);
    assert.deepEqual(await tileNames(person.page), ['Ада', 'Борис', 'Вера']);
    assert.equal(await channelRow(person.page, 'lobby').locator('.paper-channel-count').textContent(), '3');
    assert.match(await person.page.locator('.voice-call-text small').textContent(), /^Лобби \/ Ночная смена$/);
  }
  // Only the owner may move: Boris sees no draggable entries and no move items.
  assert.equal(await boris.page.locator('[data-voice-member][draggable="true"]').count(), 0);
  assert.equal(await ada.page.locator('.voice-tile[data-person="-1"][draggable="true"]').count(), 0, 'one\'s own entry is never draggable');

  await ada.page.dragAndDrop(`.paper-voice-roster [data-live-member="${boris.account.id}"]`, '.paper-row[data-value="team"]');
  await waitForRoom(s.server, ada.account, 'team', ['Борис']);
  // Boris's page follows to the new room, since it was looking at the old one.
  await boris.page.waitForFunction(() => document.querySelector('.voice-call-text small')?.textContent.startsWith('Тактическая'));
  await boris.page.waitForFunction(() => document.querySelector('.paper-row[aria-current="page"]')?.dataset.value === 'team');

  // The member menu: one menu for one right click, with the voice items for a mover.
  const veraTile = ada.page.locator(`.voice-tile[data-live-member="${vera.account.id}"]`);
  await chooseFromMenu(ada.page, veraTile, '#paper-member-menu', (menu) => menu.locator('[name="member-volume"]').focus());
  assert.equal(await ada.page.locator('.maro-context-menu:not([hidden])').count(), 1);
  await ada.page.keyboard.press('Escape');
  // Its profile item opens that member's profile, not one's own.
  await chooseFromMenu(ada.page, veraTile, '#paper-member-menu', 'Профиль');
  await ada.page.locator('#settings .public-profile-name', { hasText: 'Вера' }).waitFor();
  assert.equal(await ada.page.locator('#settings .public-profile-name', { hasText: 'Ада' }).count(), 0);
  await ada.page.keyboard.press('Escape');
  await chooseFromMenu(ada.page, veraTile, '#paper-member-menu', 'Переместить в канал');
  assert.equal(await ada.page.locator('[name="voice-destination"]').inputValue(), 'lobby');
  await ada.page.selectOption('[name="voice-destination"]', 'afk');
  await ada.page.getByRole('button', { name: 'Переместить' }).click();
  await waitForRoom(s.server, ada.account, 'afk', ['Вера']);

  // Disconnect Boris from the member menu of his roster entry.
  await chooseFromMenu(ada.page, ada.page.locator(`.paper-voice-roster [data-live-member="${boris.account.id}"]`),
    '#paper-member-menu', 'Отключить от канала');
  await waitForRoom(s.server, ada.account, 'team', []);
  await boris.page.locator('.voice-dock .voice-call').waitFor({ state: 'detached' });

  await ada.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await waitForRoom(s.server, ada.account, 'lobby', []);
  // The server may answer the test before the page has drawn its own answer.
  await ada.page.locator('.voice-dock .voice-call').waitFor({ state: 'detached' });
  s.assertClean();
});

test('a snapshot that arrives while a member is dragged waits for the drop; a mover without the right sees no drag', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  await joinRoom(ada.page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  await ada.page.locator(`.voice-tile[data-live-member="${boris.account.id}"]`).waitFor();
  // Start a drag by hand so the poll can run while it lasts.
  await ada.page.evaluate((id) => {
    const entry = document.querySelector(`.voice-tile[data-live-member="${id}"]`);
    entry.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: new DataTransfer() }));
  }, boris.account.id);
  await joinRoom(vera.page, 'lobby');
  await waitForRoom(s.server, ada.account, 'lobby', ['Ада', 'Борис', 'Вера']);
  // Two polls later Vera is still not drawn: her snapshot is queued.
  await ada.page.evaluate(() => new Promise((resolve) => {
    let polls = 0;
    const seen = () => (++polls >= 2 ? resolve() : null);
    const original = window.fetch;
    window.fetch = (...args) => original(...args).then((r) => (String(args[0]).endsWith('/api/voice') && seen(), r));
  }));
  assert.equal(await ada.page.locator('.voice-tile').count(), 2);
  await ada.page.evaluate(() => document.querySelector('.voice-tile').dispatchEvent(new DragEvent('dragend', { bubbles: true })));
  await ada.page.waitForFunction(() => document.querySelectorAll('.voice-tile').length === 3);
  s.assertClean();
});

test('a channel renamed and deleted while members sit in it; a member whose page stops polling drops out', { timeout: 120000 }, async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  await joinRoom(boris.page, 'team');
  await joinRoom(vera.page, 'lobby');

  // The owner renames "team" through the channel dialog; Boris stays and sees the new name.
  await chooseFromMenu(ada.page, channelRow(ada.page, 'team'), '#paper-channel-menu', 'Настройки канала');
  await ada.page.fill('[name="admin-name"]', 'Штаб');
  await ada.page.getByRole('button', { name: 'Сохранить' }).click();
  await boris.page.waitForFunction(() => document.querySelector('.paper-row[data-value="team"] .paper-row-name')?.textContent === 'Штаб');
  assert.match(await boris.page.locator('.voice-call-text small').textContent(), /^Штаб \//);
  await waitForRoom(s.server, ada.account, 'team', ['Борис']);

  // Deleted: Boris is out, the row is gone, and his main area falls back to "general".
  await chooseFromMenu(ada.page, channelRow(ada.page, 'team'), '#paper-channel-menu', 'Удалить канал');
  await ada.page.getByRole('button', { name: 'Удалить' }).click();
  await channelRow(boris.page, 'team').waitFor({ state: 'detached' });
  await boris.page.locator('.voice-dock .voice-call').waitFor({ state: 'detached' });
  assert.equal(await boris.page.locator('.paper-row[aria-current="page"]').getAttribute('data-value'), 'general');

  // Vera's page stops polling; the server drops her once its window has passed and anybody polls.
  await vera.page.route('**/api/voice', (route) => route.abort());
  await ada.page.waitForFunction(() => document.querySelectorAll('.paper-row[data-value="lobby"] ~ * .voice-roster-member, .paper-voice-roster [data-voice-member="lobby"]').length === 0,
    null, { timeout: 70000, polling: 1000 });
  const snapshot = await voiceSnapshot(s.server, ada.account);
  assert.deepEqual(snapshot.participants, []);
  s.assertClean();
});

test('rooms the server forgot: a member loses them on the first snapshot, the owner keeps them and re-creates on join', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  assert.equal((await voiceApi(s.server, ada.account, 'PUT', '/api/voice/channels/item-old', { name: 'Старая' })).status, 204);
  // Both browsers mirror the new room and keep it in their stored model; then it goes while they are away.
  for (const person of s.people) {
    await channelRow(person.page, 'item-old').waitFor();
    await person.page.evaluate(() => localStorage.setItem('marovale.dialogues.admin.v1', JSON.stringify(adminServers)));
  }
  assert.equal((await voiceApi(s.server, ada.account, 'DELETE', '/api/voice/channels/item-old')).status, 204);
  await Promise.all(s.people.map((person) => openPage(person, s.server)));

  await channelRow(boris.page, 'item-old').waitFor({ state: 'detached', timeout: 15000 });
  await ada.page.waitForFunction(() => liveDirectoryReady && liveVoiceChannels.size === 3);
  await ada.page.evaluate(() => pollLiveVoice());
  assert.equal(await channelRow(ada.page, 'item-old').count(), 1, 'the owner keeps the room');
  await joinRoom(ada.page, 'item-old');
  const snapshot = await waitForRoom(s.server, ada.account, 'item-old', ['Ада']);
  assert.ok(snapshot.channels.some((channel) => channel.id === 'item-old' && channel.name === 'Старая'));
  await channelRow(boris.page, 'item-old').waitFor();
  s.assertClean();
});

test('an empty channel status shows while its row is hovered or holds the keyboard focus', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  const statusShown = (id) => page.locator(`.paper-voice-status[data-value="${id}"]`)
    .evaluate((button) => getComputedStyle(button).opacity === '1');
  await page.mouse.move(900, 700);
  assert.deepEqual([await statusShown('lobby'), await statusShown('team')], [false, false]);
  // Tab from the last text channel onwards, as a keyboard user walks the list.
  await channelRow(page, 'games').focus();
  while (!(await channelRow(page, 'lobby').evaluate((row) => row === document.activeElement))) await page.keyboard.press('Tab');
  assert.deepEqual([await statusShown('lobby'), await statusShown('team')], [true, false]);
  await page.keyboard.press('Tab');
  assert.ok(await page.locator('.paper-voice-status[data-value="lobby"]').evaluate((button) => button === document.activeElement));
  assert.ok(await statusShown('lobby'), 'the focused status button itself');
  await page.keyboard.press('Tab');
  assert.deepEqual([await statusShown('lobby'), await statusShown('team')], [false, true]);
  await page.locator('#chat-view .paper-main').click({ position: { x: 5, y: 5 } });
  await channelRow(page, 'afk').hover();
  assert.deepEqual([await statusShown('team'), await statusShown('afk')], [false, true]);
  s.assertClean();
});

test('a member\'s profile gives room, activity and time apart', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  await joinRoom(ada.page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  await ada.page.locator(`.paper-voice-roster [data-live-member="${boris.account.id}"]`).click();
  const activity = ada.page.locator('#settings .profile-voice-activity');
  await activity.waitFor();
  assert.match(await activity.textContent(), /^Лобби · В голосовом канале \d+:\d\d:\d\d$/);
  s.assertClean();
});

test('the move right given and taken back by the owner brings and takes the drag and the move items at once', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  const page = boris.page;
  await joinRoom(page, 'lobby');
  await joinRoom(vera.page, 'lobby');
  const veraTile = page.locator(`.voice-tile[data-live-member="${vera.account.id}"]`);
  const veraInList = page.locator(`.paper-voice-roster [data-live-member="${vera.account.id}"]`);
  const draggable = page.locator('[data-voice-member][draggable="true"], [data-server-voice-source][draggable="true"]');
  const moveItems = async () => {
    const menu = await chooseFromMenu(page, veraTile, '#paper-member-menu', (open) => open.getByText('Профиль').waitFor());
    const items = await menu.locator('[data-member-command="move"], [data-member-command="disconnect"]').count();
    await page.keyboard.press('Escape');
    return items;
  };
  await veraTile.waitFor();
  assert.equal(await draggable.count(), 0);
  assert.equal(await moveItems(), 0);

  // Given by a role: the page follows at its next voice poll, with no reload.
  const mover = await createRole(s.server, ada.account, 'Диспетчер', { rights: { connect_voice: true, move_members: true } });
  await assignRoles(s.server, ada.account, boris.account.id, [mover.id]);
  await page.locator(`.voice-tile[data-live-member="${vera.account.id}"][draggable="true"]`).waitFor();
  assert.equal(await moveItems(), 2);
  await chooseFromMenu(page, veraTile, '#paper-member-menu', 'Переместить в канал');
  await page.selectOption('[name="voice-destination"]', 'team');
  await page.getByRole('button', { name: 'Переместить' }).click();
  await waitForRoom(s.server, ada.account, 'team', ['Вера']);
  await veraInList.dragTo(channelRow(page, 'lobby'));
  await waitForRoom(s.server, ada.account, 'lobby', ['Борис', 'Вера']);

  // Taken back: the drag and the items go together, and a drag tried anyway moves nobody.
  await assignRoles(s.server, ada.account, boris.account.id, []);
  await page.waitForFunction(() => !document.querySelector('[data-voice-member][draggable="true"], [data-server-voice-source][draggable="true"]'));
  assert.equal(await moveItems(), 0);
  const moves = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/api/voice') moves.push(request);
  });
  await veraTile.dragTo(channelRow(page, 'team'));
  await nextVoicePoll(page);
  assert.deepEqual(moves, []);
  await waitForRoom(s.server, ada.account, 'lobby', ['Борис', 'Вера']);
  s.assertClean();
});

test('a voice channel save while another voice write runs says so and sends nothing; it saves once that is done', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const { page } = s.people[0];
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let moveSeen;
  const moving = new Promise((resolve) => (moveSeen = resolve));
  await page.route('**/api/voice', async (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    moveSeen();
    await held;
    return route.continue();
  });
  const writes = [];
  page.on('request', (request) => {
    if (request.url().includes('/api/voice/channels/')) writes.push(request.method());
  });
  await channelRow(page, 'lobby').click();
  await page.locator('#voice-join-popover [data-voice-join]').click();
  await moving;
  await page.click('.nav-add[data-value="1"]');
  await page.click('#admin-menu [data-menu-item=createChannel]');
  await page.fill('[name=admin-name]', 'Кухня');
  const submit = page.locator('#settings .dialog-foot [type=submit]');
  await withNotice(page, 'Подождите: голосовой запрос ещё выполняется', () => submit.click());
  assert.ok(await page.evaluate(() => document.getElementById('settings').open), 'the dialog keeps what was typed');
  assert.deepEqual(writes, []);

  release();
  await page.locator('.voice-dock .voice-call').waitFor();
  await submit.click();
  await page.waitForFunction(() => !document.getElementById('settings').open);
  assert.deepEqual(writes, ['PUT']);
  assert.ok((await voiceSnapshot(s.server, s.people[0].account)).channels.some((channel) => channel.name === 'Кухня'));
  s.assertClean();
});
