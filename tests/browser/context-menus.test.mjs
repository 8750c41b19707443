// The page's own context menus as a keyboard user opens them: the ContextMenu key and Shift+F10 open every menu at
// the lower left corner of the focused control, a right click still opens it at the pointer.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { channelModel, localSession, openChannel } from './support/local-channels.mjs';
import { registerAccount } from './support/accounts.mjs';
import { waitForMainPage } from './support/session.mjs';
import { openPanel } from './support/members.mjs';
import { voiceApi } from './support/voice.mjs';

const topic = { id: 'item-1', author: 'Ада', created: Date.now(), updated: Date.now(), title: 'Во что поиграть',
  body: 'Текст темы', tags: [], replies: [] };

// How far the open menu stands from where it belongs: at the anchor's lower left corner, or with `pointer` at that
// point of the anchor, as far as the viewport lets it go there (a menu keeps 4 px from the right and bottom edges).
function menuOffset(page, anchor, menu, pointer = null) {
  return page.evaluate(([anchorSelector, menuSelector, [dx, dy] = []]) => {
    const box = document.querySelector(anchorSelector).getBoundingClientRect();
    const shown = document.querySelector(menuSelector);
    if (!shown) return { open: false };
    const at = shown.getBoundingClientRect();
    const [x, y] = dx === undefined ? [box.left, box.bottom] : [box.left + dx, box.top + dy];
    // Pointer coordinates are whole pixels, boxes are not: within a pixel is on the spot.
    const off = (value) => (Math.abs(value) <= 1 ? 0 : Math.round(value));
    return {
      open: !shown.hidden,
      x: off(at.left - Math.min(x, innerWidth - at.width - 4)),
      y: off(at.top - Math.min(y, innerHeight - at.height - 4)),
    };
  }, [anchor, menu, pointer ?? []]);
}

test('the menu keys open every context menu at its control\'s lower left corner, a right click at the pointer', async (t) => {
  const s = await localSession(t, { storage: { model: channelModel({ forumPosts: [topic] }) } });
  const { page } = s;
  const guest = await registerAccount(s.server, 'Гость');
  const joined = await voiceApi(s.server, guest, 'POST', '/api/voice', { channel: 'lobby' });
  assert.equal(joined.status, 200);
  // A still clock: no poll redraws the page, and so closes a menu, while it is measured.
  await page.clock.install();
  await page.goto(s.url('/'));
  await waitForMainPage(page);
  await page.waitForSelector(`.paper-voice-roster [data-person="${guest.id}"]`);
  await page.clock.pauseAt(Date.now() + 60000);
  await openPanel(page);

  const cases = [
    ['a channel row', '.paper-row[data-value=games]', '#paper-channel-menu'],
    // The status line stands under its row, outside it: still that channel's menu, not the channel list's.
    ['a voice channel\'s status line', '.paper-voice-status[data-value=lobby]', '#paper-channel-menu[aria-label$="Лобби"]'],
    ['a category toggle', '[data-admin-category="0"] .nav-toggle', '#admin-menu'],
    ['a voice entry', `.paper-voice-roster [data-person="${guest.id}"]`, '#paper-member-menu'],
    ['a member row', `[data-live-roster-results] [data-live-member="${s.account.id}"]`, '#live-member-context'],
    ['a topic card', '.forum-post-card[data-post="item-1"]', '#forum-topic-menu', () => openChannel(page, 'доска')],
    ['a message', 'article.paper-chat-message', '#paper-message-menu', async () => {
      await openChannel(page, 'заметки');
      await page.fill('.concept-composer input', 'меню с клавиатуры');
      await page.press('.concept-composer input', 'Enter');
      await page.waitForSelector('article.paper-chat-message');
    }, 'article.paper-chat-message [data-paper-message-more]'],
  ];
  for (const [name, anchor, menu, open, focus = anchor] of cases) {
    if (open) await open();
    for (const key of ['Shift+F10', 'ContextMenu']) {
      await page.focus(focus);
      await page.keyboard.press(key);
      assert.deepEqual(await menuOffset(page, anchor, menu), { open: true, x: 0, y: 0 }, `${name}, ${key}`);
      await page.keyboard.press('Escape');
    }
    await page.click(anchor, { button: 'right', position: { x: 12, y: 6 } });
    assert.deepEqual(await menuOffset(page, anchor, menu, [12, 6]), { open: true, x: 0, y: 0 },
      `${name}: a right click after the keys opens at the pointer`);
    await page.keyboard.press('Escape');
  }
  s.assertClean();
});
