// What one member keeps about another (volume, mute, the private note) and moving people out of the members list.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { voiceServer, joinRoom, waitForRoom, channelRow } from './support/voice.mjs';
import { chooseFromMenu } from './support/menus.mjs';
import { registerAccount } from './support/accounts.mjs';
import { refuseStorage } from './support/local-channels.mjs';

const prefsKey = 'marovale.member-prefs.v1';

async function storedPrefs(page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '{}'), prefsKey);
}

test('volume and mute per member are stored under the public id and survive a reload; none for oneself', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  await joinRoom(ada.page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  const { page } = ada;
  const tile = page.locator(`.voice-tile[data-live-member="${boris.account.id}"]`);
  const menu = page.locator('#paper-member-menu');
  const slider = menu.locator('[name="member-volume"]');
  const mute = menu.locator('[name="member-mute"]');
  // A click would move the slider: it is only focused.
  const volume = () => slider.focus();

  await chooseFromMenu(page, tile, '#paper-member-menu', volume);
  assert.equal(await slider.inputValue(), '100');
  assert.equal(await mute.isChecked(), false);
  await page.keyboard.press('End');
  assert.equal(await menu.locator('output').textContent(), '200 %');
  await chooseFromMenu(page, tile, '#paper-member-menu', mute);
  assert.equal(await mute.isChecked(), true);
  assert.deepEqual(await storedPrefs(page), { [`u-${boris.account.id}`]: { volume: 200, muted: true, note: '' } });

  // Oneself has no entry to write: the menu offers no volume, mute or note.
  await page.keyboard.press('Escape');
  await chooseFromMenu(page, page.locator('.voice-tile[data-person="-1"]'), '#paper-member-menu', 'Копировать ID пользователя');
  assert.equal(await menu.locator('[name="member-volume"], [name="member-mute"], [data-member-command="note"]').count(), 0);

  await page.reload();
  await channelRow(page, 'lobby').click();
  await chooseFromMenu(page, tile, '#paper-member-menu', volume);
  assert.equal(await slider.inputValue(), '200');
  assert.equal(await mute.isChecked(), true);

  // Storage that refuses keeps the change for the page and says so.
  await refuseStorage(page);
  await page.keyboard.press('Home');
  await page.locator('.notice', { hasText: 'Изменение действует до закрытия страницы' }).waitFor();
  await page.keyboard.press('Escape');
  await chooseFromMenu(page, tile, '#paper-member-menu', volume);
  assert.equal(await slider.inputValue(), '0');
  s.assertClean();
});

test('one note per member: written from the voice menu, read in the members list menu; older voice notes fold in', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  const vera = await registerAccount(s.server, 'Вера');
  const { page } = ada;
  const noteKey = (id) => `marovale.localMemberNote:${ada.account.id}:${id}`;

  // Notes an earlier page kept beside the voice preferences: Boris has no other note, Vera has one that wins.
  await page.evaluate(({ prefsKey, boris, vera, veraKey }) => {
    localStorage.setItem(prefsKey, JSON.stringify({
      [`u-${boris}`]: { volume: 40, muted: true, note: ' Из голосового ' },
      [`u-${vera}`]: { volume: 100, muted: false, note: 'Старая' },
    }));
    localStorage.setItem(veraKey, JSON.stringify('Новая'));
  }, { prefsKey, boris: boris.account.id, vera: vera.id, veraKey: noteKey(vera.id) });
  await page.reload();
  assert.equal(await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), noteKey(boris.account.id)), 'Из голосового');
  assert.equal(await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), noteKey(vera.id)), 'Новая');
  assert.deepEqual(await storedPrefs(page), {
    [`u-${boris.account.id}`]: { volume: 40, muted: true },
    [`u-${vera.id}`]: { volume: 100, muted: false },
  });

  await joinRoom(page, 'lobby');
  await joinRoom(boris.page, 'lobby');
  const tile = page.locator(`.voice-tile[data-live-member="${boris.account.id}"]`);
  await tile.waitFor();
  // One right click, one menu.
  await chooseFromMenu(page, tile, '#paper-member-menu', (menu) => menu.locator('[name="member-volume"]').focus());
  assert.equal(await page.locator('.maro-context-menu:not([hidden])').count(), 1);
  await page.keyboard.press('Escape');
  await chooseFromMenu(page, tile, '#paper-member-menu', 'Редактировать заметку');
  const note = page.locator('#settings textarea[name="note"]');
  assert.equal(await note.inputValue(), 'Из голосового');
  await note.fill('Играет по вечерам');
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await page.locator('.notice', { hasText: 'Заметка сохранена' }).waitFor();

  // The members list's own menu reads the same note.
  await chooseFromMenu(page, page.locator(`.live-server-member[data-live-member="${boris.account.id}"]`),
    '#live-member-context', 'Редактировать заметку');
  assert.equal(await note.inputValue(), 'Играет по вечерам');
  s.assertClean();
});

test('a mover drags a member who sits in a room out of the members list into another room', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  const { page } = ada;
  await joinRoom(page, 'lobby');
  const row = page.locator(`.live-server-member[data-live-member="${boris.account.id}"]`);
  await row.waitFor();
  // Not in a room yet: nothing to drag.
  assert.equal(await row.getAttribute('draggable'), null);

  await joinRoom(boris.page, 'lobby');
  await page.locator(`.live-server-member[data-live-member="${boris.account.id}"][data-server-voice-source="lobby"][draggable="true"]`).waitFor();
  await page.dragAndDrop(`.live-server-member[data-live-member="${boris.account.id}"]`, '.paper-row[data-value="team"]');
  await waitForRoom(s.server, ada.account, 'team', ['Борис']);
  await page.locator(`.live-server-member[data-live-member="${boris.account.id}"][data-server-voice-source="team"]`).waitFor();
  assert.equal(await channelRow(page, 'team').locator('.paper-channel-count').textContent(), '1');
  // A member who may not move sees his own list without drag handles.
  assert.equal(await boris.page.locator('.live-server-member[draggable="true"]').count(), 0);
  s.assertClean();
});
