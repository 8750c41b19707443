// The reader of the tests of long lists: their browser-only stores (30 more text channels, a list longer than the
// column; a local channel of 250 notes; a forum of 100 topics with one pinned topic of 60 replies) and their page.

import { watchedContext, watchPage } from './fixture.mjs';
import { channelModel, messagesKey, modelKey } from './local-channels.mjs';
import { openMainPage } from './session.mjs';

export const longText = 'Длинное сообщение, которое займёт в ленте несколько строк: '.repeat(6);

export function readerStores(noteText = (i) => (i % 3 ? `заметка ${i + 1}` : `заметка ${i + 1}. ${longText}`)) {
  const model = channelModel();
  const entry = model[0];
  const extra = Array.from({ length: 30 }, (_, i) => ({
    id: `extra-${i + 1}`, name: `канал-${String(i + 1).padStart(2, '0')}`, voice: false, category: '0', acl: null,
  }));
  entry.rooms.splice(5, 0, ...extra);
  const now = Date.now();
  const topics = Array.from({ length: 100 }, (_, i) => ({
    id: `t-${i + 1}`, author: 'Ада', created: now - i * 60000, updated: now - i * 60000, title: `Тема ${i + 1}`,
    body: i % 4 ? `Текст темы ${i + 1}` : `Текст темы ${i + 1}. ${longText}`, tags: [], replies: [],
  }));
  topics.unshift({
    id: 't-long', author: 'Ада', created: now, updated: now, title: 'Длинная тема', body: 'Начало длинной темы', tags: [],
    pinned: true,
    replies: Array.from({ length: 60 }, (_, i) => ({ body: i % 3 ? `ответ ${i + 1}` : `ответ ${i + 1}. ${longText}`, time: now, author: 'Ада' })),
  });
  entry.forumPosts = { board: topics };
  const messages = Array.from({ length: 250 }, (_, i) => ({
    id: `m-${i + 1}`, author: -1, time: '12:00', text: noteText(i),
  }));
  return { [modelKey]: model, [messagesKey]: { '0:notes': messages } };
}

// The reader signed in on the main page at 1280 by 800, the stores laid in once per browser: a second tab finds
// what the first one stored.
export async function openReaderPage(t, { origin, cookie, browser, stores = readerStores() }) {
  const context = await watchedContext(t, { width: 1280, height: 800 }, browser);
  await context.addCookies([{ ...cookie, url: origin }]);
  await context.addInitScript((stores) => {
    if (localStorage.getItem('marovale.dialogues.admin.v1')) return;
    for (const [key, value] of Object.entries(stores)) localStorage.setItem(key, JSON.stringify(value));
  }, stores);
  const page = await context.newPage();
  const problems = watchPage(page);
  await openMainPage(page, origin);
  return { context, page, problems };
}

// Frames enough for the blocks that came into view to be laid out and for the browser's scroll anchoring.
export function frames(page, count = 4) {
  return page.evaluate((count) => new Promise((resolve) => {
    let left = count;
    const step = () => (--left ? requestAnimationFrame(step) : resolve());
    requestAnimationFrame(step);
  }), count);
}

// Waits until the box has stood still for that many frames (a key's scroll glides), and gives its scrollTop.
export function standsStill(page, selector, still = 5) {
  return page.evaluate(([selector, frames]) => new Promise((resolve) => {
    let last = -1;
    let count = 0;
    const step = () => {
      const box = document.querySelector(selector);
      count = box.scrollTop === last ? count + 1 : 0;
      last = box.scrollTop;
      if (count >= frames) resolve(last);
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }), [selector, still]);
}
