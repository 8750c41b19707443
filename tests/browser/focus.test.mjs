// Where the keyboard focus goes when the control a person pressed goes away (a view of the settings window drawn
// anew, a dialog closing, a menu closing, the call bar ending), and how the keyboard moves through the page's menus.
// Focus must land on a control the person can see and act on: never the body, never a control inside a closed
// dialog or a hidden menu.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { channelModel, localSession, messagesKey, openChannel } from './support/local-channels.mjs';
import { createRole, openPanel, openSettings, withNotice } from './support/members.mjs';
import { voiceServer, joinRoom, waitForRoom, voiceApi, channelRow } from './support/voice.mjs';
import { waitForMainPage } from './support/session.mjs';

// What holds the focus, as a person would tell it: its label and whether they can see it at all.
function focusSeen(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    const label = element?.getAttribute('aria-label') || element?.textContent.trim().slice(0, 40) || element?.value || '';
    return {
      body: !element || element === document.body,
      shown: Boolean(element?.isConnected && element.getClientRects().length && !element.closest('dialog:not([open]), [hidden]')),
      label: `${element?.localName}${element?.name ? `[name=${element.name}]` : ''} "${label}"`,
    };
  });
}

async function assertFocus(page, selector, why) {
  const seen = await focusSeen(page);
  assert.ok(!seen.body, `${why}: the focus fell to the body`);
  assert.ok(seen.shown, `${why}: the focus is on a control nobody sees: ${seen.label}`);
  const matches = await page.evaluate((wanted) => document.activeElement.matches(wanted), selector);
  assert.ok(matches, `${why}: the focus is on ${seen.label}, not on ${selector}`);
}

// Presses Enter on a control the person has tabbed to.
async function press(locator, key = 'Enter') {
  await locator.focus();
  await locator.page().keyboard.press(key);
}

const roleRow = (page, name) => page.locator('#settings .live-role-row').filter({ has: page.locator(`b:text-is("${name}")`) });
const roleEdit = (page, name) => roleRow(page, name).locator('[data-live-role-command="edit"]');
const titleMenu = '#settings .live-role-title .live-role-menu';

async function rolesList(page) {
  if (!(await page.locator('#settings[open]').count())) await openSettings(page, 'roles');
  const back = page.locator('#settings [data-live-role-command="back"]');
  if (await back.count()) await back.click();
  await page.locator('#settings [data-live-role-command="new"]').waitFor();
}

async function roleEditor(page, name) {
  await rolesList(page);
  await roleEdit(page, name).click();
  await page.locator(`#settings .live-role-title h3:text-is("${name}")`).waitFor();
}

// Opens a role menu with the keyboard and presses one of its items.
async function roleMenuItem(page, menu, label) {
  await press(menu.locator('summary'));
  await press(menu.locator('.live-role-menu-list button', { hasText: label }));
}

const ownMessage = { id: 'item-1-a', author: -1, text: 'Заметка', time: '10:00' };
const otherMessage = { id: 'item-1-b', author: 3, text: 'Чужая заметка', time: '10:01' };
const topic = { id: 'item-2-1', author: 'Ада', created: Date.now(), updated: Date.now(), title: 'Одна', body: 'Текст темы', tags: [], replies: [] };
const noteMore = '#chat-view article[data-message-id="item-1-a"] [data-paper-message-more]';
const topicCard = '#chat-view .forum-post-card[data-post="item-2-1"]';

async function messageDialog(page, item) {
  await openChannel(page, 'заметки');
  await press(page.locator(noteMore));
  await press(page.locator('#paper-message-menu button', { hasText: item }));
  await page.locator('#settings[open]').waitFor();
}

async function topicDialog(page, item) {
  await openChannel(page, 'доска');
  await press(page.locator(topicCard), 'Shift+F10');
  await press(page.locator('#forum-topic-menu button', { hasText: item }));
  await page.locator('#settings[open]').waitFor();
}

async function serverMenuDialog(page, item) {
  await press(page.locator('#chat-view .current-server'));
  await press(page.locator('#chat-view .concept-picker button', { hasText: item }));
  await page.locator('#settings[open]').waitFor();
}

// A case that failed leaves no dialog or menu behind for the next one.
async function leaveOpen(page) {
  for (let i = 0; i < 4 && (await page.locator('#settings[open], .maro-context-menu:not([hidden]):not(.live-role-menu-list)').count()); i++) {
    await page.keyboard.press('Escape');
  }
}

async function closeWith(page, how) {
  if (how === 'Escape') await page.keyboard.press('Escape');
  else await press(page.locator(`#settings[open] button:text-is("${how}"), #settings[open] [aria-label="${how}"]`).first());
  await page.locator('#settings[open]').waitFor({ state: 'detached' });
}

// How it was opened, the action, where focus must land. Each case starts on the page as the one before left it.
const pageCases = [
  ['the role list', '"Изменить"', '#settings [name="role-name"]', async (page) => {
    await rolesList(page);
    await press(roleEdit(page, 'Стражи'));
  }],
  ['the role editor', '"← К списку ролей"', '#settings .live-role-row [data-live-role-command="edit"]', async (page) => {
    await roleEditor(page, 'Стражи');
    await press(page.locator('#settings [data-live-role-command="back"]'));
    await roleEdit(page, 'Стражи').waitFor();
  }],
  ['the role list', '"Создать роль"', '#settings [name="role-name"]', async (page) => {
    await rolesList(page);
    await press(page.locator('#settings [data-live-role-command="new"]'));
  }],
  ['the role editor', 'a role in the side list', '#settings [name="role-name"]', async (page) => {
    await roleEditor(page, 'Стражи');
    await press(page.locator('#settings .live-role-side-item', { hasText: 'Гости' }));
    await page.locator('#settings .live-role-title h3:text-is("Гости")').waitFor();
  }],
  ['the role list\'s "⋯"', '"Предпросмотр прав роли"', '#settings [name="role-name"]', async (page) => {
    await rolesList(page);
    await roleMenuItem(page, roleRow(page, 'Стражи').locator('.live-role-menu'), 'Предпросмотр прав роли');
    await page.locator('#settings [data-live-role-summary]:not([hidden])').waitFor();
  }],
  ['the role list\'s "⋯"', '"Дублировать роль"', '#settings .live-role-row .live-role-menu summary', async (page) => {
    await rolesList(page);
    await withNotice(page, 'Изменения сохранены', () => roleMenuItem(page, roleRow(page, 'Стражи').locator('.live-role-menu'), 'Дублировать роль'));
  }],
  ['the role editor\'s "⋯"', '"Дублировать роль"', `${titleMenu} summary`, async (page) => {
    await roleEditor(page, 'Гости');
    await withNotice(page, 'Изменения сохранены', () => roleMenuItem(page, page.locator(titleMenu), 'Дублировать роль'));
  }],
  ['the role editor\'s copy box', '"Копировать"', `${titleMenu} summary`, async (page) => {
    await roleEditor(page, 'Стражи');
    await roleMenuItem(page, page.locator(titleMenu), 'Копировать настройки…');
    await assertFocus(page, '#settings [name="role-copy-target"]', 'the copy box opens on its select');
    await withNotice(page, 'Изменения сохранены', () => press(page.locator('#settings [data-live-role-command="apply-copy"]')));
  }],
  ['the role editor\'s "⋯"', '"Удалить роль"', '#settings [data-live-role-command="new"]', async (page) => {
    await rolesList(page);
    const copies = await page.locator('#settings .live-role-row').count();
    await roleEdit(page, 'Гости (копия)').click();
    await withNotice(page, 'Изменения сохранены', () => roleMenuItem(page, page.locator(titleMenu), 'Удалить роль'));
    await page.waitForFunction((count) => document.querySelectorAll('#settings .live-role-row').length === count - 1, copies);
  }],
  ['the server menu', '"Настройки сервера", then Escape', '#chat-view .current-server', async (page) => {
    await page.keyboard.press('Escape');
    await page.locator('#settings[open]').waitFor({ state: 'detached' });
    await serverMenuDialog(page, 'Настройки сервера');
    await closeWith(page, 'Escape');
  }],
  ['the server menu', '"Настройки сервера", then "Закрыть настройки"', '#chat-view .current-server', async (page) => {
    await serverMenuDialog(page, 'Настройки сервера');
    await closeWith(page, 'Закрыть настройки');
  }],
  ['the server menu', '"Уведомления сервера", then "Отмена"', '#chat-view .current-server', async (page) => {
    await serverMenuDialog(page, 'Уведомления сервера');
    await closeWith(page, 'Отмена');
  }],
  ['a local message\'s menu', '"Редактировать", then Escape', noteMore, async (page) => {
    await messageDialog(page, 'Редактировать');
    await assertFocus(page, '#settings [name="edit-message"]', 'the edit dialog opens on the text');
    assert.deepEqual(await page.locator('#settings [name="edit-message"]').evaluate((area) => [area.selectionStart, area.value.length]),
      [ownMessage.text.length, ownMessage.text.length], 'the caret stands after the text');
    await closeWith(page, 'Escape');
  }],
  ['a local message\'s menu', '"Редактировать", then "Отмена"', noteMore, async (page) => {
    await messageDialog(page, 'Редактировать');
    await closeWith(page, 'Отмена');
  }],
  ['a local message\'s menu', '"Удалить сообщение", then Escape', noteMore, async (page) => {
    await messageDialog(page, 'Удалить сообщение');
    await closeWith(page, 'Escape');
  }],
  ['a forum topic\'s menu', '"Редактировать тему", then Escape', topicCard, async (page) => {
    await topicDialog(page, 'Редактировать тему');
    await assertFocus(page, '#settings [name="post-title"]', 'the edit dialog opens on the title');
    await closeWith(page, 'Escape');
  }],
  ['a forum topic\'s menu', '"Удалить тему", then "Отмена"', topicCard, async (page) => {
    await topicDialog(page, 'Удалить тему');
    await closeWith(page, 'Отмена');
  }],
  ['a local message\'s menu', 'Tab past its last item', '#chat-view *', async (page) => {
    await openChannel(page, 'заметки');
    await press(page.locator(noteMore));
    await press(page.locator('#paper-message-menu button:not([hidden])').last(), 'Tab');
    await page.locator('#paper-message-menu').waitFor({ state: 'hidden' });
  }],
  ['a forum topic\'s menu', 'Shift+Tab before its first item', '#chat-view *', async (page) => {
    await openChannel(page, 'доска');
    await press(page.locator(topicCard), 'Shift+F10');
    await press(page.locator('#forum-topic-menu button').first(), 'Shift+Tab');
    await page.locator('#forum-topic-menu').waitFor({ state: 'hidden' });
  }],
  ['the channel-list menu on the empty list area', 'Escape', '#chat-view .concept-composer input', async (page) => {
    await openChannel(page, 'заметки');
    const list = page.locator('#chat-view .paper-folders');
    const box = await list.boundingBox();
    await list.click({ button: 'right', position: { x: box.width / 2, y: box.height - 6 } });
    await page.locator('#admin-menu:not([hidden])').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#admin-menu').waitFor({ state: 'hidden' });
  }],
];

test('focus lands on the next control after role commands, closed dialogs and closed menus', async (t) => {
  const s = await localSession(t, {
    storage: { [messagesKey]: { '0:notes': [ownMessage] }, model: channelModel({ forumPosts: [topic] }) },
  });
  const { page } = s;
  await createRole(s.server, s.account, 'Стражи');
  await createRole(s.server, s.account, 'Гости');
  page.on('dialog', (box) => box.accept());
  await page.goto(s.url('/'));
  await waitForMainPage(page);
  for (const [opened, action, landing, run] of pageCases) {
    await t.test(`${opened}: ${action}`, async () => {
      try {
        await run(page);
        await assertFocus(page, landing, `${opened}, ${action}`);
      } finally {
        if (!landing.startsWith('#settings')) await leaveOpen(page);
      }
    });
  }
  s.assertClean();
});

test('focus lands on the room row when the call bar goes: hanging up, a mover\'s disconnect, a member-menu command', async (t) => {
  const s = await voiceServer(t, ['Ада', 'Борис']);
  const [ada, boris] = s.people;
  const hangUp = (person) => person.page.getByRole('button', { name: 'Отключиться от голосового' });
  const cases = [
    ['the call bar', '"Отключиться от голосового"', boris, async () => {
      await press(hangUp(boris));
      await boris.page.locator('.voice-dock .voice-call').waitFor({ state: 'detached' });
    }],
    ['the call bar, focus on its hang-up', 'the owner disconnects the member', boris, async () => {
      await hangUp(boris).focus();
      await voiceApi(s.server, ada.account, 'POST', '/api/voice', { member_id: boris.account.id, from: 'lobby', channel: null });
      await boris.page.locator('.voice-dock .voice-call').waitFor({ state: 'detached' });
    }],
    ['the member menu of a participant', '"Отключить от канала"', ada, async () => {
      const tile = ada.page.locator(`.voice-tile[data-live-member="${boris.account.id}"]`);
      await press(tile, 'Shift+F10');
      await press(ada.page.locator('#paper-member-menu button', { hasText: 'Отключить от канала' }));
      await waitForRoom(s.server, ada.account, 'lobby', ['Ада']);
      await tile.waitFor({ state: 'detached' });
    }],
  ];
  await joinRoom(ada.page, 'lobby');
  for (const [opened, action, person, run] of cases) {
    await t.test(`${opened}: ${action}`, async () => {
      if (!(await boris.page.locator('.voice-dock .voice-call').count())) await joinRoom(boris.page, 'lobby');
      await waitForRoom(s.server, ada.account, 'lobby', ['Ада', 'Борис']);
      await ada.page.locator(`.voice-tile[data-live-member="${boris.account.id}"]`).waitFor();
      await run();
      await assertFocus(person.page, '.paper-row[data-value="lobby"][aria-current="page"]', `${opened}, ${action}`);
    });
  }
  assert.ok(await channelRow(ada.page, 'lobby').count());
  s.assertClean();
});

// Each menu: how it opens from the keyboard, its element, and the key that leaves it. Tab past the last item goes on
// after the control the menu was opened from; where that is the last control of the page or the window (the members
// panel's row, the only role's "⋯"), the menu is left backwards.
const menus = [
  ['the channel menu', '#paper-channel-menu', 'Tab', async (page) => press(page.locator('#chat-view .paper-row[data-value="notes"]'), 'Shift+F10')],
  ['the channel-list menu', '#admin-menu', 'Shift+Tab', async (page) => press(page.locator('#chat-view .nav-heading [data-concept="paperGroup"]').first(), 'Shift+F10')],
  ['the member menu', '#paper-member-menu', 'Tab', async (page) => press(page.locator('#chat-view .voice-dock [data-person="-1"]'), 'Shift+F10')],
  ['the members panel\'s menu', '#live-member-context', 'Shift+Tab', async (page) => {
    if (!(await page.locator('#chat-view .live-members-panel').count())) await openPanel(page);
    await press(page.locator('#chat-view .live-members-panel [data-live-member]').first(), 'Shift+F10');
  }],
  ['the message menu', '#paper-message-menu', 'Tab', async (page) => {
    await openChannel(page, 'заметки');
    await press(page.locator('#chat-view article[data-message-id="item-1-b"] [data-paper-message-more]'));
  }],
  ['the forum topic menu', '#forum-topic-menu', 'Tab', async (page) => {
    await openChannel(page, 'доска');
    await press(page.locator(topicCard), 'Shift+F10');
  }],
  ['the role menu', '#settings .live-role-menu[open] .live-role-menu-list', 'Shift+Tab', async (page) => {
    await openSettings(page, 'roles');
    await press(page.locator('#settings .live-role-row .live-role-menu summary').first());
  }],
  // The server menu is drawn in the page under its button; Enter or a click there opens it on its first item.
  ['the server menu', '#chat-view .concept-picker', 'Escape', async (page) => {
    await press(page.locator('#chat-view .current-server'));
  }],
  ['the server menu opened by a click', '#chat-view .concept-picker', 'Escape', async (page) => {
    await page.locator('#chat-view .current-server').click();
  }],
];

test('every menu moves between its shown items with ArrowDown, ArrowUp, Home and End, round at the ends, and Tab out closes it', async (t) => {
  const s = await localSession(t, {
    // Someone else's message: its edit and delete items are hidden, and the arrows must pass them by.
    storage: { [messagesKey]: { '0:notes': [otherMessage] }, model: channelModel({ forumPosts: [topic] }) },
  });
  const { page } = s;
  await createRole(s.server, s.account, 'Стражи');
  await page.goto(s.url('/'));
  await waitForMainPage(page);
  const focusedText = () => page.evaluate(() => document.activeElement.textContent.trim());
  for (const [name, selector, leave, open] of menus) {
    await t.test(name, async () => {
      await leaveOpen(page);
      await open(page);
      const menu = page.locator(selector);
      await menu.waitFor();
      const items = await menu.evaluate((box) => [...box.querySelectorAll('button, a[href]')]
        .filter((item) => item.getClientRects().length).map((item) => item.textContent.trim()));
      assert.ok(items.length >= 2, `${name} shows ${items.join(', ')}`);
      assert.equal(await focusedText(), items[0], 'the menu opens on its first item');
      const walked = [];
      for (let i = 0; i < items.length; i++) {
        await page.keyboard.press('ArrowDown');
        walked.push(await focusedText());
      }
      assert.deepEqual(walked, [...items.slice(1), items[0]], 'ArrowDown walks the shown items and comes round');
      await page.keyboard.press('ArrowUp');
      assert.equal(await focusedText(), items.at(-1), 'ArrowUp on the first item goes to the last');
      await page.keyboard.press('ArrowUp');
      assert.equal(await focusedText(), items.at(-2));
      await page.keyboard.press('Home');
      assert.equal(await focusedText(), items[0]);
      await page.keyboard.press('End');
      assert.equal(await focusedText(), items.at(-1));
      assert.ok(await menu.isVisible(), 'the arrows keep the menu open');
      if (leave === 'Escape') {
        await page.keyboard.press('Escape');
      } else {
        // Past the last item, or before the first: the menu closes and the focus goes on in the page.
        if (leave === 'Shift+Tab') await page.keyboard.press('Home');
        await page.keyboard.press(leave);
        await menu.waitFor({ state: 'hidden' });
        const seen = await focusSeen(page);
        assert.ok(!seen.body && seen.shown, `Tab out of ${name} lands on ${seen.label}`);
        if (await page.locator('#settings[open]').count()) await page.keyboard.press('Escape');
      }
      await page.locator('#settings[open]').waitFor({ state: 'detached' });
    });
  }
  s.assertClean();
});
