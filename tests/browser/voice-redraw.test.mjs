// A snapshot in which only people changed redraws the rooms it touches and leaves the rest of the page as it was:
// the draft being written, the focused control, the channel list's scroll, the emoji picker and every menu that
// does not hang from a redrawn room.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { voiceServer, joinRoom, waitForRoom, channelRow } from './support/voice.mjs';
import { createRole, assignRoles, openPanel } from './support/members.mjs';

test('people joining and leaving keep the draft, the focus and the list scroll; a menu on a redrawn room closes', async (t) => {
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

  // A menu that hangs from a room that is drawn again closes with it. The directory stops answering, so that no
  // answer of its own redraws the page meanwhile.
  await page.route('**/api/members', (route) => route.abort());
  await page.locator(`.paper-voice-roster [data-live-member="${boris.account.id}"]`).click({ button: 'right' });
  const menu = page.locator('#paper-member-menu');
  await menu.waitFor();
  await joinRoom(boris.page, 'lobby');
  await menu.waitFor({ state: 'hidden' });
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor();

  // The join popover of another room stays over a change elsewhere, and goes when its own room changes.
  await channelRow(page, 'afk').click();
  const popover = page.locator('#voice-join-popover');
  await popover.waitFor();
  await boris.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await waitForRoom(s.server, ada.account, 'lobby', []);
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor({ state: 'detached' });
  assert.ok(await popover.isVisible(), 'the popover of another room stays');
  await joinRoom(boris.page, 'afk');
  await channelRow(page, 'afk').locator('.paper-channel-count').waitFor();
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

test('a focused participant entry keeps the focus while its room is drawn again', async (t) => {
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
    assert.equal(await before.evaluate((element) => element.isConnected), false, `${entry} is drawn anew`);
    assert.ok(await page.locator(entry).evaluate((element) => element === document.activeElement), entry);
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
