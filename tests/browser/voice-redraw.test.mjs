// A snapshot in which only people changed redraws the rooms it touches and leaves the rest of the page as it was:
// the draft being written, the focused control, the channel list's scroll, while open menus close as on any redraw.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { voiceServer, joinRoom, waitForRoom, channelRow } from './support/voice.mjs';

test('people joining and leaving keep the draft, the focus and the list scroll; an open join popover closes', async (t) => {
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

  // Menus open over the page close when the rooms change, as on any redraw. The directory stops answering, so
  // that no answer of its own redraws the page meanwhile.
  await page.route('**/api/members', (route) => route.abort());
  await page.locator(`.paper-voice-roster [data-live-member="${boris.account.id}"]`).click({ button: 'right' });
  const menu = page.locator('#paper-member-menu');
  await menu.waitFor();
  await joinRoom(boris.page, 'lobby');
  await menu.waitFor({ state: 'hidden' });
  await channelRow(page, 'lobby').locator('.paper-channel-count').waitFor();

  await channelRow(page, 'afk').click();
  const popover = page.locator('#voice-join-popover');
  await popover.waitFor();
  await boris.page.getByRole('button', { name: 'Отключиться от голосового' }).click();
  await waitForRoom(s.server, ada.account, 'lobby', []);
  await popover.waitFor({ state: 'hidden' });
  assert.equal(await channelRow(page, 'lobby').locator('.paper-channel-count').count(), 0);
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
