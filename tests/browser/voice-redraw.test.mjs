// A snapshot in which only people changed redraws the rooms it touches, in place, and leaves the rest of the page as
// it was: the draft being written, the focused control, the channel list's place, the emoji picker, the join popover
// and every menu that does not hang from someone who left.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { voiceServer, joinRoom, waitForRoom, channelRow, voiceApi } from './support/voice.mjs';
import { createRole, assignRoles, openPanel } from './support/members.mjs';
import { registerAccount } from './support/accounts.mjs';

// Where an element stands, to the pixel.
async function spot(locator) {
  const box = await locator.boundingBox();
  return Object.fromEntries(Object.entries(box).map(([key, value]) => [key, Math.round(value)]));
}

test('people joining and leaving keep the draft, the focus and the list scroll; a menu on someone who left closes', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис'], { viewport: { width: 1280, height: 430 } });
  const [ada, boris] = s.people;
  const { page } = ada;
  const input = page.locator('.concept-composer input');
  await input.fill('Черновик, который нельзя терять');
  await input.evaluate((field) => field.setSelectionRange(3, 8));
  const list = page.locator('.paper-folders');
  const scrollable = await list.evaluate((box) => box.scrollHeight > box.clientHeight);
  assert.ok(scrollable, 'the channel list scrolls at this height');
  await list.evaluate((box) => { box.scrollTop = 37; });

  await joinRoom(boris.page, 'lobby');
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor();
  assert.equal(await channelRow(page, 'lobby').locator('.paper-channel-count').textContent(), '1');
  assert.deepEqual(await page.locator('.paper-voice-roster .voice-entry-name').allTextContents(), ['Борис']);
  assert.deepEqual(await input.evaluate((field) => [field.value, field.selectionStart, field.selectionEnd, field === document.activeElement]),
    ['Черновик, который нельзя терять', 3, 8, true]);
  assert.equal(await list.evaluate((box) => box.scrollTop), 37);

  // The status button under the row keeps the focus while the room changes under it.
  await page.locator('.paper-voice-status[data-value="lobby"]').focus();
  await joinRoom(boris.page, 'team');
  await channelRow(page, 'team').locator('.paper-channel-count').waitFor();
  assert.equal(await channelRow(page, 'lobby').locator('.paper-channel-count').count(), 0);
  assert.ok(await page.locator('.paper-voice-status[data-value="lobby"]').evaluate((b) => b === document.activeElement));

  // A menu on someone who leaves the room closes with his entry. The directory stops answering, so that no answer
  // of its own redraws the page meanwhile.
  await page.route('**/api/members', (route) => route.abort());
  await page.locator(`.paper-voice-roster [data-live-member="${boris.account.id}"]`).click({ button: 'right' });
  const menu = page.locator('#paper-member-menu');
  await menu.waitFor();
  await joinRoom(boris.page, 'lobby');
  await menu.waitFor({ state: 'hidden' });
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor();

  // The join popover stays while people come and go, in another room and in its own, and while other rooms are made;
  // it goes when its room itself changes: renamed from another device.
  await channelRow(page, 'afk').click();
  const popover = page.locator('#voice-join-popover');
  await popover.waitFor();
  await boris.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await waitForRoom(s.server, ada.account, 'lobby', []);
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor({ state: 'detached' });
  assert.ok(await popover.isVisible(), 'the popover of another room stays');
  await joinRoom(boris.page, 'afk');
  await channelRow(page, 'afk').locator('.paper-channel-count').waitFor();
  assert.ok(await popover.isVisible(), 'the popover of its own room stays');
  // A room made elsewhere draws the whole page anew.
  const box = await spot(popover);
  assert.equal((await voiceApi(s.server, ada.account, 'PUT', '/api/voice/channels/item-7-7', { name: 'Штаб' })).status, 204);
  await channelRow(page, 'item-7-7').waitFor();
  assert.deepEqual(await spot(popover), box, 'the popover stays where it was over a full redraw');
  assert.equal((await voiceApi(s.server, ada.account, 'PUT', '/api/voice/channels/afk', { name: 'Отошли' })).status, 204);
  await channelRow(page, 'afk').locator('.paper-row-name', { hasText: 'Отошли' }).waitFor();
  await popover.waitFor({ state: 'hidden' });
  s.assertClean();
});

test('a member joining voice leaves the emoji picker open with its search and its focus', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  const { page } = ada;
  const picker = page.locator('#paper-emoji-picker');
  const search = picker.locator('input');
  await page.locator('.concept-composer input').fill('Черновик');
  await page.locator('.concept-composer [data-emoji-picker]').click();
  await page.keyboard.type('огон');

  await joinRoom(boris.page, 'lobby');
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor();
  assert.ok(await picker.isVisible(), 'the picker stays open');
  assert.equal(await search.inputValue(), 'огон');
  assert.ok(await search.evaluate((el) => el === document.activeElement), 'the search keeps the focus');
  await page.keyboard.type('ь');
  await picker.locator('[data-emoji-option="🔥"]').click();
  assert.equal(await page.locator('.concept-composer input').inputValue(), 'Черновик🔥');
  s.assertClean();
});

test('a focused participant entry stays, with the focus, while its room is drawn again', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  const { page } = ada;
  await joinRoom(boris.page, 'lobby');
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor();
  // Ада looks into the room without joining it, its members tab beside.
  await channelRow(page, 'lobby').click();
  await page.locator('#voice-join-popover').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('[data-live-roster-tab="room"]').click();
  const who = `[data-person="${boris.account.id}"][data-voice-member="lobby"]`;
  const hangUp = () => vera.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  const cases = [
    // Борис's entry, what changes the room, and how many then sit there
    [`.paper-voice-roster .voice-roster-member${who}`, () => joinRoom(vera.page, 'lobby'), '2'],
    [`.voice-stage .voice-tile${who}`, hangUp, '1'],
    [`.voice-room-members .voice-room-member${who}`, () => joinRoom(vera.page, 'lobby'), '2'],
  ];
  for (const [entry, change, count] of cases) {
    await page.locator(entry).focus();
    const before = await page.locator(entry).elementHandle();
    await change();
    await channelRow(page, 'lobby').locator('.paper-channel-count', { hasText: count }).waitFor();
    assert.ok(await before.evaluate((element) => element.isConnected && element === document.activeElement), `${entry} stays, focused`);
  }
  s.assertClean();
});

test('the shown room, its members tab and the dock follow a member who comes and goes', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  const { page } = ada;
  await joinRoom(page, 'lobby');
  await page.locator('[data-live-roster-tab="room"]').click();
  const clock = page.locator('.voice-dock .voice-call-head .voice-clock');
  const since = await clock.getAttribute('data-voice-since');

  await joinRoom(boris.page, 'lobby');
  await page.waitForFunction(() => document.querySelectorAll('.voice-stage .voice-tile').length === 2);
  assert.equal(await page.locator('.voice-room-members .role-heading').textContent(), 'В комнате · 2');
  assert.equal(await page.locator('[data-live-roster-tab="room"]').getAttribute('aria-selected'), 'true');
  // The room is as old as its first member.
  assert.equal(await clock.getAttribute('data-voice-since'), since);

  await boris.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.voice-stage .voice-tile').length === 1);
  assert.equal(await page.locator('.voice-room-members .role-heading').textContent(), 'В комнате · 1');
  s.assertClean();
});

test('the members panel menu stays open while others join and leave, and closes to its row when that row changes', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  const { page } = ada;
  await openPanel(page);
  const menu = page.locator('#live-member-context');
  const row = (person, extra = '') => page.locator(`[data-live-roster-results] [data-live-member="${person.account.id}"]${extra}`);
  const focusInMenu = () => menu.evaluate((box) => box.contains(document.activeElement));
  await row(vera).click({ button: 'right' });
  await menu.waitFor();
  // Борис's row is drawn again as one the owner may drag out of the room; Вера's is not.
  await joinRoom(boris.page, 'lobby');
  await row(boris, '[draggable="true"]').waitFor();
  assert.ok(await menu.isVisible(), 'the menu on a row outside voice stays');
  assert.ok(await focusInMenu(), 'and keeps the focus');
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'hidden' });

  await row(boris).click({ button: 'right' });
  await menu.waitFor();
  await boris.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await row(boris, ':not([draggable])').waitFor();
  await menu.waitFor({ state: 'hidden' });
  assert.ok(await row(boris).evaluate((element) => element === document.activeElement), 'the focus is back on the row drawn again');
  s.assertClean();
});

test('a drag whose entry is drawn anew and that ends outside any room leaves the rooms live', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис', 'Вера']);
  const [ada, boris, vera] = s.people;
  const { page } = ada;
  await joinRoom(boris.page, 'lobby');
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor();
  await openPanel(page);
  const row = page.locator(`.live-server-member[data-live-member="${boris.account.id}"][draggable="true"]`);
  const before = await row.elementHandle();
  const box = await row.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 30, box.y + box.height / 2 + 10, { steps: 4 });
  // Борис gets a role while the owner holds him: the directory's next answer draws his row anew.
  const role = await createRole(s.server, ada.account, 'Дежурные', { color: '#e0a040' });
  await assignRoles(s.server, ada.account, boris.account.id, [role.id]);
  await page.waitForFunction((element) => !element.isConnected, before, { timeout: 15000 });
  const feed = await page.locator('.paper-main .paper-scroll').boundingBox();
  await page.mouse.move(feed.x + feed.width / 2, feed.y + feed.height / 2, { steps: 4 });
  await page.mouse.up();

  await joinRoom(vera.page, 'lobby');
  await channelRow(page, 'lobby').locator('.paper-channel-count', { hasText: '2' }).waitFor({ timeout: 10000 });
  assert.deepEqual((await channelRow(page, 'lobby').locator('xpath=..').locator('.voice-entry-name').allTextContents()).sort(), ['Борис', 'Вера']);
  s.assertClean();
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Accounts in voice from other devices: `move` takes one into a room (null: out of voice). While the test runs,
// everyone in voice polls as their pages would, so the server keeps them.
function othersInVoice(t, server) {
  const rooms = new Map();
  const move = async (person, channel) => {
    const response = await voiceApi(server, person, 'POST', '/api/voice', { member_id: null, from: rooms.get(person) ?? null, channel });
    await response.arrayBuffer();
    assert.equal(response.status, 200);
    rooms.set(person, channel);
  };
  const stop = untilStopped(t, async () => {
    for (const [person, room] of rooms) if (room) await (await voiceApi(server, person, 'GET', '/api/voice')).arrayBuffer();
    await pause(3000);
  });
  return { move, room: (person) => rooms.get(person) ?? null, stop };
}

// Runs `step` over and over until the returned stop is called, which fails when a step failed; a test that fails
// before stopping it stops it as it ends.
function untilStopped(t, step) {
  let running = true;
  let failure = null;
  const loop = (async () => {
    try {
      while (running) await step();
    } catch (error) {
      failure = error;
    }
  })();
  const stop = async () => {
    running = false;
    await loop;
    if (failure) throw failure;
  };
  t.after(() => stop().catch(() => {}));
  return stop;
}

// Борис sits in «Лобби»; the others come into it, move on to «Тактическая» and leave, one step a second or so, until
// the returned stop.
async function busyLobby(t, server, people, stayer) {
  const voice = othersInVoice(t, server);
  await voice.move(stayer, 'lobby');
  let turn = 0;
  const churn = untilStopped(t, async () => {
    const person = people[turn++ % people.length];
    await voice.move(person, { null: 'lobby', lobby: 'team', team: null }[voice.room(person)]);
    await pause(1000 + (turn % 3) * 250);
  });
  return async () => {
    await churn();
    await voice.stop();
  };
}

// Waits until the page has shown «Лобби»'s roster change `times` times.
async function lobbyChanges(page, times) {
  const names = () => channelRow(page, 'lobby').locator('xpath=..').locator('.voice-entry-name').allTextContents();
  let last = (await names()).join();
  for (let seen = 0, turn = 0; seen < times; turn++) {
    assert.ok(turn < 400, 'the lobby kept changing');
    await pause(100);
    const now = (await names()).join();
    if (now !== last) seen += 1;
    last = now;
  }
}

// Where an element stands now, as a person aims at it.
async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The page's next voice poll: a click aimed just before it lands while its answer redraws the rooms.
async function beforeNextPoll(page) {
  await page.waitForRequest((request) => request.method() === 'GET' && new URL(request.url()).pathname === '/api/voice');
  await pause(2000);
}

test('in a busy room the member menu, the channel menu and the join popover stay on their row, and a click aimed at them lands', async (t) => {
  const s = await voiceServer(t, ['Ада']);
  const [ada] = s.people;
  const { page } = ada;
  // Вера's account comes before Борис's, so she joins and leaves above him in the roster, the others below.
  const accounts = [];
  for (const name of ['Вера', 'Борис', 'Глеб', 'Дина', 'Ева']) accounts.push(await registerAccount(s.server, name));
  const [veraAccount, borisAccount, ...rest] = accounts;
  const stopChurn = await busyLobby(t, s.server, [veraAccount, ...rest], borisAccount);
  const entry = page.locator(`.paper-voice-roster [data-person="${borisAccount.id}"][data-voice-member="lobby"]`);
  await entry.waitFor();
  const row = channelRow(page, 'lobby');

  const cases = [
    // what is opened, how, and what it hangs from
    ['the member menu', page.locator('#paper-member-menu'), () => entry.click({ button: 'right' }), entry],
    ['the channel menu', page.locator('#paper-channel-menu'), () => row.click({ button: 'right' }), row],
    ['the join popover', page.locator('#voice-join-popover'), () => row.click(), row],
  ];
  for (const [name, opened, open, anchor] of cases) {
    await open();
    await opened.waitFor();
    const place = await spot(opened);
    const held = await anchor.elementHandle();
    await lobbyChanges(page, 3);
    assert.ok(await opened.isVisible(), `${name} stays open`);
    assert.deepEqual(await spot(opened), place, `${name} stays where it opened`);
    assert.ok(await held.evaluate((element) => element.isConnected), `${name}: what it hangs from is still there`);
    await page.keyboard.press('Escape');
    await opened.waitFor({ state: 'hidden' });
  }

  // Aiming as a person does: the menu or popover opens, and the click comes 700 ms later, while a poll redraws.
  const settingsDialog = page.locator('#settings');
  for (let attempt = 1; attempt <= 3; attempt++) {
    await beforeNextPoll(page);
    const at = await centre(entry);
    await page.mouse.click(at.x, at.y, { button: 'right' });
    const item = page.locator('#paper-member-menu [data-member-command="move"]');
    await item.waitFor();
    const aim = await centre(item);
    await pause(700);
    await page.mouse.click(aim.x, aim.y);
    await settingsDialog.locator('h2', { hasText: 'Переместить в голосовой канал' }).waitFor({ timeout: 3000 });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('settings').open);
  }
  const call = page.locator('.voice-dock .voice-call');
  for (let attempt = 1; attempt <= 3; attempt++) {
    await beforeNextPoll(page);
    const at = await centre(row);
    await page.mouse.click(at.x, at.y);
    const join = page.locator('#voice-join-popover [data-voice-join]');
    await join.waitFor();
    const aim = await centre(join);
    await pause(700);
    await page.mouse.click(aim.x, aim.y);
    await call.waitFor({ timeout: 5000 });
    await page.getByRole('button', { name: 'Отключиться от голосового' }).click();
    await call.waitFor({ state: 'detached' });
  }
  await stopChurn();
  s.assertClean();
});

// What stands at the top edge of the channel list, down to a roster line: its text and how far below the edge.
function listTop(page) {
  return page.locator('.paper-folders').evaluate((list) => {
    const edge = list.getBoundingClientRect().top + list.clientTop;
    for (const element of list.querySelectorAll('.nav-heading, .paper-row, .paper-voice-roster > li')) {
      const box = element.getBoundingClientRect();
      if (box.height && box.bottom > edge + 0.5) return [element.textContent.trim(), Math.round(box.top - edge)];
    }
    return null;
  });
}

test('the channel list keeps what stands at its top edge, down to a roster line, while the room there changes', async (t) => {
  const s = await voiceServer(t, ['Ада'], { viewport: { width: 1280, height: 600 } });
  const [ada] = s.people;
  const { page } = ada;
  const accounts = [];
  for (const name of ['Вера', 'Борис', 'Глеб', 'Дина']) accounts.push(await registerAccount(s.server, name));
  // Twelve more rooms: a list well longer than its column.
  for (let i = 1; i <= 12; i++) {
    assert.equal((await voiceApi(s.server, ada.account, 'PUT', `/api/voice/channels/item-9-${i}`, { name: `Комната ${i}` })).status, 204);
  }
  const voice = othersInVoice(t, s.server);
  await voice.move(accounts[1], 'lobby');
  await voice.move(accounts[3], 'lobby');
  const shows = async (names) => {
    await page.waitForFunction((want) => {
      const row = document.querySelector('.paper-row[data-value="lobby"]')?.closest('li');
      return [...(row?.querySelectorAll('.voice-entry-name') ?? [])].map((entry) => entry.textContent).join() === want;
    }, names.join(), { timeout: 15000 });
  };
  await shows(['Борис', 'Дина']);
  await channelRow(page, 'item-9-12').waitFor();
  const list = page.locator('.paper-folders');
  const area = await list.boundingBox();
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  const boris = page.locator(`.paper-voice-roster [data-person="${accounts[1].id}"]`).locator('xpath=..');
  const cases = [
    // what the wheel brings to the top edge, who comes and goes, and the roster with and without them
    ['Борис\'s line, Вера above him', boris, accounts[0], ['Вера', 'Борис', 'Дина']],
    ['Борис\'s line, Глеб below him', boris, accounts[2], ['Борис', 'Глеб', 'Дина']],
    ['the row of «Тактическая», Вера in the room above it', channelRow(page, 'team'), accounts[0], ['Вера', 'Борис', 'Дина']],
  ];
  for (const [name, target, mover, joined] of cases) {
    const edge = await list.evaluate((box) => box.getBoundingClientRect().top + box.clientTop);
    await page.mouse.wheel(0, (await target.boundingBox()).y - edge);
    // The wheel's scroll has ended once the list stands still for a moment.
    let last = null;
    for (let now = await list.evaluate((box) => box.scrollTop); now !== last; now = await list.evaluate((box) => box.scrollTop)) {
      last = now;
      await pause(200);
    }
    const before = await listTop(page);
    for (const [room, names] of [['lobby', joined], [null, ['Борис', 'Дина']]]) {
      await voice.move(mover, room);
      await shows(names);
      assert.deepEqual(await listTop(page), before, `${name}: ${room ? 'came' : 'went'}`);
    }
  }
  await voice.stop();
  s.assertClean();
});
