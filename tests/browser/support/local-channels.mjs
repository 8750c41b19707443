// The signed-in main page with extra channels that live only in the browser: a text channel
// "заметки" (id notes) and a forum "доска" (id board), laid into the channel model before the
// page script runs, as an earlier visit would have left them.

import { ownerSession } from './session.mjs';

export const modelKey = 'marovale.dialogues.admin.v1';
export const messagesKey = 'marovale.messages.v1';
export const reactionsKey = 'marovale.message-reactions.v1';
export const pinsKey = 'marovale.message-pins.v1';

export function channelModel({ forumSettings, forumPosts, settings } = {}) {
  const text = (id, name) => ({ id, name, voice: false, category: '0', acl: null });
  const voice = (id, name) => ({ id, name, voice: true, category: '1', acl: null });
  const board = { id: 'board', name: 'доска', voice: false, category: '0', acl: null, forum: true };
  if (forumSettings) board.forumSettings = forumSettings;
  const entry = {
    categories: [{ id: '0', name: 'Текстовые', acl: {} }, { id: '1', name: 'Голосовые', acl: {} }],
    rooms: [text('general', 'общий'), text('news', 'анонсы'), text('games', 'поиск-игры'), text('notes', 'заметки'), board,
      voice('lobby', 'Лобби'), voice('team', 'Тактическая'), voice('afk', 'AFK')],
    roles: [
      { id: 'everyone', name: '@everyone', color: '#a7c4cd', rights: { view: true, send: true, connect: true, stream: true } },
      { id: 'moderator', name: 'Модераторы', color: '#c3a5ff', rights: { manage: true, rights: true } },
      { id: 'member', name: 'Участники', color: '#a7c4cd', rights: {} },
    ],
    assignments: { 1: ['moderator'], 2: ['moderator'], 3: ['member'], 4: ['member'] },
  };
  if (forumPosts) entry.forumPosts = { board: forumPosts };
  if (settings) entry.settings = settings;
  return { 0: entry };
}

// A fresh server with its owner signed in; `storage` maps local-storage keys to values laid
// in once, before the first page load of this context (a reload keeps what the page wrote).
export async function localSession(t, { storage = {}, name = 'Ада', setup } = {}) {
  const s = await ownerSession(t, { owner: name, serverName: 'Гавань', open: false });
  const seed = { model: channelModel(), ...storage };
  await s.context.addInitScript((values) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key === 'model' ? 'marovale.dialogues.admin.v1' : key, JSON.stringify(value));
  }, seed);
  if (setup) await setup(s);
  return s;
}

export async function openChannel(page, name) {
  await page.locator('.paper-row', { hasText: name }).first().click();
  await page.waitForSelector(`.paper-head h1[title="${name}"]`);
}

export async function stored(page, key) {
  return page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), key);
}

// Storage that refuses every write from now on, as a full quota does, until allowStorage.
export async function refuseStorage(page) {
  await page.evaluate(() => {
    window.__setItem ??= Storage.prototype.setItem;
    Storage.prototype.setItem = function refuse() {
      throw new DOMException('quota', 'QuotaExceededError');
    };
  });
}

export async function allowStorage(page) {
  await page.evaluate(() => {
    Storage.prototype.setItem = window.__setItem;
  });
}
