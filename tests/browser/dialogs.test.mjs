// The one dialog window as a person meets it: a notice stays readable and live above whatever window is open, a
// window closes on its backdrop only for a press made there, and its text fields count their limits in characters.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ownerSession, memberSession, openMainPage } from './support/session.mjs';
import { openSettings, openPanel, withNotice } from './support/members.mjs';
import { localSession, modelKey, stored } from './support/local-channels.mjs';
import { chooseFromMenu } from './support/menus.mjs';
import { api } from './support/chat.mjs';

// A page whose own clock stands still once it has drawn: a notice stays up until the test moves time on.
async function stillPage(page, origin) {
  await page.clock.install();
  await openMainPage(page, origin);
  await page.clock.pauseAt(Date.now() + 60000);
}

// The notice once it reads `text`: whether it is what a person sees (and can point at) at its middle, and where
// it lives.
async function noticeShown(page, text) {
  await page.waitForFunction((t) => {
    const notice = document.querySelector('.notice');
    return !notice.hidden && notice.textContent === t;
  }, text);
  return page.evaluate(() => {
    const notice = document.querySelector('.notice');
    const box = notice.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { onTop: notice.contains(hit), host: notice.parentElement.id || notice.parentElement.localName, role: notice.getAttribute('role') };
  });
}

const inDialog = { onTop: true, host: 'settings', role: 'status' };
const onPage = { onTop: true, host: 'body', role: 'status' };

test('a notice is read above the open dialog, through its redraws, and on the page once it closes', async (t) => {
  const s = await ownerSession(t, { open: false });
  const member = await memberSession(t, s, 'Гость', { open: false });
  await stillPage(member.page, s.server.origin);
  await stillPage(s.page, s.server.origin);

  // A member's refusal comes while the dialog stays open.
  await member.page.click('.nav-add[data-value="1"]');
  await member.page.click('#admin-menu [data-menu-item=createChannel]');
  await member.page.fill('[name=admin-name]', 'Чужой');
  await member.page.click('#settings .dialog-foot [type=submit]');
  assert.deepEqual(await noticeShown(member.page, 'Настраивать голосовые каналы может владелец сервера.'), inDialog);
  assert.ok(await member.page.locator('#settings').evaluate((box) => box.open));
  await member.page.click('#settings .dialog-foot [data-action=closeDialog]');
  assert.deepEqual(await noticeShown(member.page, 'Настраивать голосовые каналы может владелец сервера.'), onPage);
  await member.page.clock.runFor(2600);
  await member.page.waitForSelector('.notice', { state: 'hidden' });

  // The owner's save, then another section drawn into the same window while the notice is up.
  await openSettings(s.page, 'roles');
  await s.page.click('[data-live-role-command="new"]');
  await s.page.fill('[name="role-name"]', 'Модераторы');
  await s.page.click('[data-live-role-command="save"]');
  assert.deepEqual(await noticeShown(s.page, 'Изменения сохранены'), inDialog);
  await s.page.click('.server-settings-nav [data-value="members"]');
  await s.page.waitForSelector('.server-settings-nav [data-value="members"][aria-current="page"]');
  assert.deepEqual(await noticeShown(s.page, 'Изменения сохранены'), inDialog);
  await s.page.keyboard.press('Escape');
  assert.deepEqual(await noticeShown(s.page, 'Изменения сохранены'), onPage);

  // On the page it leaves the composer's buttons to be pressed.
  const free = await s.page.$$eval('.concept-composer [data-emoji-picker], .concept-composer [type=submit]', (buttons) =>
    buttons.map((button) => {
      const box = button.getBoundingClientRect();
      return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('button') === button;
    }));
  assert.deepEqual(free, [true, true], 'the emoji and send buttons are not under the notice');
  s.assertClean();
  member.assertClean();
});

test('a dialog closes on its backdrop only for a press that began and ended there', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.click('.nav-add[data-value="0"]');
  await page.click('#admin-menu [data-menu-item=createChannel]');
  const name = page.locator('#settings [name=admin-name]');
  await name.fill('новости клана');
  const field = await name.boundingBox();
  const points = { field: [field.x + field.width / 2, field.y + field.height / 2], backdrop: [8, 8] };
  const presses = [
    ['a text selection dragged out of the field', 'field', 'backdrop', true],
    ['a press on the backdrop released in the field', 'backdrop', 'field', true],
    ['a press on the backdrop', 'backdrop', 'backdrop', false],
  ];
  for (const [what, from, to, staysOpen] of presses) {
    await page.mouse.move(...points[from]);
    await page.mouse.down();
    await page.mouse.move(...points[to], { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.locator('#settings').evaluate((box) => box.open), staysOpen, what);
    if (staysOpen) assert.equal(await name.inputValue(), 'новости клана', `${what}: the text typed stays`);
  }
  s.assertClean();
});

// Each text field of the windows with the way a person opens it and its limit in characters; `saved` reads back what
// a submit stored, where a save could cut or refuse what the field let through.
test('every text field of the windows holds its limit in characters, an emoji counting as one', async (t) => {
  const s = await localSession(t);
  await openMainPage(s.page, s.server.origin);
  const member = await memberSession(t, s, 'Алиса');
  const { page } = s;
  const emoji = (count) => '🎲'.repeat(count);
  const submit = async () => {
    await page.click('#settings .dialog-foot [type=submit]');
    await page.waitForFunction(() => !document.getElementById('settings').open);
  };
  const channelSettings = (id) => () => chooseFromMenu(page, page.locator(`.paper-row[data-value="${id}"]`), '#paper-channel-menu', 'Настройки канала');
  const section = (id) => () => openSettings(page, id);
  const fields = [
    ['admin-name', 64, () => chooseFromMenu(page, page.locator('.admin-channel-tail'), '#admin-menu', 'Создать канал'), async () => {
      await page.selectOption('#settings [name=kind]', 'voice');
      await submit();
      return (await api(s.server, s.account, 'GET', '/api/voice')).data.channels.find((channel) => channel.name.startsWith('🎲'))?.name;
    }],
    ['topic', 250, channelSettings('general'), async () => {
      await submit();
      return (await stored(page, modelKey))['0'].rooms.find((room) => room.id === 'general').topic;
    }],
    ['forum-guidelines', 1024, channelSettings('board')],
    ['forum-tags', 400],
    ['voice-status', 100, async () => {
      await page.hover('.paper-row[data-value="lobby"]');
      await page.click('.paper-voice-status[data-value="lobby"]');
    }],
    ['note', 300, async () => {
      await openPanel(page);
      const row = page.locator(`.live-server-member[data-live-member="${member.account.id}"]`);
      await chooseFromMenu(page, row, '#live-member-context', 'Добавить заметку');
    }],
    ['public-bio', 240, async () => {
      await page.click(`.live-server-member[data-live-member="${s.account.id}"]`);
      await page.click('[data-action="editPublicProfile"]');
    }],
    ['role-name', 40, async () => {
      await openSettings(page, 'roles');
      await page.click('[data-live-role-command="new"]');
    }, async () => {
      await withNotice(page, 'Изменения сохранены', () => page.click('[data-live-role-command="save"]'));
      return (await api(s.server, s.account, 'GET', '/api/members')).data.roles.find((role) => role.name.startsWith('🎲'))?.name;
    }],
    ['server-description', 250, section('profile')],
    ['tag-name', 4, section('tag')],
    ['media-name', 32, section('emoji')],
    ['access-rules', 2500, section('access')],
    ['automod-words', 1500, section('automod')],
    ['automod-response', 150],
    ['template-name', 60, section('template')],
    ['template-description', 250],
  ];
  for (const [name, limit, open, saved] of fields) {
    if (open) {
      while (await page.locator('#settings[open]').count()) await page.keyboard.press('Escape');
      await open();
    }
    const box = page.locator(`#settings [name="${name}"]`);
    // A paste of two more than fit, then one more typed at the end.
    await box.fill(emoji(limit + 2));
    await box.press('End');
    await page.keyboard.type(emoji(1));
    assert.equal(await box.evaluate((field) => [...field.value].length), limit, name);
    assert.equal(await box.inputValue(), emoji(limit), name);
    if (saved) {
      assert.equal(await saved(), emoji(limit), `${name}: saved whole`);
    }
  }
  s.assertClean();
  member.assertClean();
});

// The settings window opened from the server menu, with a nested dialog opened over its "Приглашения" again and
// again: each Escape closes only the innermost layer, whatever came between, and leaves the focus where the window's
// own close puts it. The clipboard refuses, so "Копировать" opens its fallback dialog.
test('Escape closes only the innermost layer of the settings window, however many times it is pressed', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  await s.context.addInitScript(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await openMainPage(page, s.server.origin);
  await page.click('#chat-view .current-server');
  await page.click('#chat-view .concept-picker [data-action="serverSettings"]');
  await page.click('.server-settings-nav [data-value="invites"]');
  const create = page.locator('#settings [data-server-setting-action="invite-new"]');
  const copy = page.locator('#settings [data-server-setting-action="invite-copy"]').first();
  const inviteDialog = page.locator('#settings .server-settings-nested [name="invite-expires"]');
  const fallback = page.locator('#settings .server-settings-nested [name="public-id"]');
  const focused = () => page.evaluate(() => {
    const now = document.activeElement;
    return now === document.body ? 'body' : now.closest('.server-settings-nav') ? `nav ${now.dataset.value}` : now.className || now.localName;
  });
  const rounds = [
    // how the nested dialog opens, what the person does in it before Escape
    ['"Создать ссылку" clicked', () => create.click(), inviteDialog, async () => {}],
    ['"Создать ссылку" clicked again', () => create.click(), inviteDialog, async () => {}],
    ['"Создать ссылку" a third time', () => create.click(), inviteDialog, async () => {}],
    ['"Создать ссылку" by Enter, a link made', () => create.press('Enter'), inviteDialog,
      () => page.click('#settings .server-settings-nested .dialog-foot [type=submit]')],
    ['the copy fallback', () => copy.click(), fallback, async () => {}],
    ['the copy fallback, a click on its heading', () => copy.click(), fallback,
      () => page.click('#settings .server-settings-nested .dialog-head h2')],
    ['the copy fallback, a click on a section between', async () => {
      await page.click('.server-settings-nav [data-value="members"]');
      await page.click('.server-settings-nav [data-value="invites"]');
      await copy.click();
    }, fallback, async () => {}],
    ['"Создать ссылку" once more', () => create.click(), inviteDialog, async () => {}],
  ];
  for (const [what, open, field, meanwhile] of rounds) {
    await open();
    await field.waitFor();
    await meanwhile();
    await page.keyboard.press('Escape');
    await field.waitFor({ state: 'detached' });
    assert.ok(await page.locator('#settings').evaluate((box) => box.open), `${what}: the window stays open`);
    assert.ok(await page.locator('.server-settings-nav [data-value="invites"][aria-current="page"]').count(), `${what}: back at "Приглашения"`);
    assert.equal(await focused(), 'nav invites', `${what}: the focus is on the section's button`);
  }
  // On the section itself Escape closes the window, and the focus goes back to the server button it came from.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('settings').open);
  assert.equal(await focused(), 'current-server');
  assert.equal(await page.evaluate(() => [serverSettingsActive, dialogContext.type].join()), 'false,');
  s.assertClean();
});
