// Two tabs of one browser on the same server share its local storage. Each local store is held in memory and
// written back whole, so a tab must take in what the other tab saved before its own next write: otherwise a change
// made in one tab is gone as soon as the other saves anything.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { watchPage } from './support/fixture.mjs';
import { channelModel, localSession, openChannel } from './support/local-channels.mjs';
import { waitForMainPage } from './support/session.mjs';
import { api } from './support/chat.mjs';

const composer = '.paper-composer .concept-composer input';
const seen = { timeout: 10000 };

// Two tabs of one person's context, both on the main page (and on the channel, when one is given); the second
// opens before anything is changed, so the seed laid into it is the one the first started from.
async function twoTabs(s, channel = null) {
  const a = s.page;
  const b = await s.context.newPage();
  const problemsB = watchPage(b);
  for (const page of [a, b]) {
    await page.goto(s.url('/'));
    await waitForMainPage(page);
    if (channel) await openChannel(page, channel);
  }
  return { a, b, problemsB };
}

async function submitDialog(page) {
  await page.click('#settings .dialog-foot [type=submit]');
  await page.waitForFunction(() => !document.getElementById('settings').open);
}

async function createCategory(page, name) {
  await page.click('.admin-channel-tail', { button: 'right' });
  await page.click('#admin-menu [data-menu-item=createCategory]');
  await page.fill('[name=admin-name]', name);
  await submitDialog(page);
}

async function newTopic(page, title) {
  await page.click('[data-forum-action="new"]');
  await page.fill('#settings [name="post-title"]', title);
  await page.fill('#settings [name="post-body"]', `Текст: ${title}`);
}

async function send(page, text) {
  await page.fill(composer, text);
  await page.press(composer, 'Enter');
}

async function openProfileEditor(page) {
  await page.click('.voice-dock .identity');
  await page.click('[data-action="editPublicProfile"]');
  await page.waitForSelector('#settings [name="public-bio"]');
}

async function ownCard(page) {
  await page.click('.voice-dock .identity');
  const card = page.locator('.public-profile.is-own');
  const result = {
    status: await card.locator('.public-profile-status').textContent(),
    bio: await card.locator('.public-profile-bio').textContent().catch(() => null),
  };
  await page.keyboard.press('Escape');
  return result;
}

async function setVoiceStatus(page, room, text) {
  await page.click(`.paper-voice-status[data-value="${room}"]`);
  await page.fill('#settings [name="voice-status"]', text);
  await submitDialog(page);
}

const statusOf = (page, room) => page.locator(`.paper-voice-status[data-value="${room}"]`).textContent();
const forumTitles = (page) => page.locator('.forum-post-card strong').allTextContents();
const messageTexts = (page) => page.locator('article.paper-chat-message .paper-message-body p').allTextContents();

// Each case: `channel` open in both tabs; B starts something (`beforeInB`, may be nothing); A saves (`inA`); B shows
// what A saved (`shownInB`) and keeps what it had; B saves (`inB`); after a reload each tab shows both (`both`).
const cases = [
  {
    store: 'channel model: a category from A, a channel from B whose dialog was open meanwhile',
    beforeInB: async (b) => {
      await b.click('.admin-channel-tail', { button: 'right' });
      await b.click('#admin-menu [data-menu-item=createChannel]');
      await b.fill('[name=admin-name]', 'планы');
    },
    inA: (a) => createCategory(a, 'Архив'),
    shownInB: async (b) => {
      await b.locator('.nav-heading .nav-toggle', { hasText: 'Архив' }).waitFor(seen);
      assert.equal(await b.inputValue('#settings [name=admin-name]'), 'планы', 'the open dialog keeps what was typed');
    },
    inB: (b) => submitDialog(b),
    both: async (page) => ({
      categories: await page.locator('.nav-heading .nav-toggle').allTextContents(),
      channels: (await page.locator('.paper-row .paper-row-name').allTextContents()).filter((name) => name === 'планы'),
    }),
    expected: { categories: ['Текстовые', 'Голосовые', 'Архив'], channels: ['планы'] },
  },
  {
    store: 'forum topics: a topic from each tab',
    channel: 'доска',
    beforeInB: (b) => newTopic(b, 'Вторая'),
    inA: async (a) => {
      await newTopic(a, 'Первая');
      await submitDialog(a);
    },
    shownInB: (b) => b.locator('.forum-post-card strong', { hasText: 'Первая' }).waitFor(seen),
    inB: (b) => submitDialog(b),
    both: async (page) => (await forumTitles(page)).sort(),
    expected: ['Вторая', 'Первая'],
  },
  {
    store: 'local messages: a message from each tab, B\'s draft kept while A\'s arrives',
    channel: 'заметки',
    beforeInB: async (b) => {
      await b.fill(composer, 'из второй');
      await b.press(composer, 'Home');
    },
    inA: (a) => send(a, 'из первой'),
    shownInB: async (b) => {
      await b.locator('article.paper-chat-message', { hasText: 'из первой' }).waitFor(seen);
      assert.deepEqual(await b.locator(composer).evaluate((field) =>
        [field.value, field === document.activeElement, field.selectionStart]), ['из второй', true, 0]);
    },
    inB: async (b) => {
      await b.press(composer, 'Enter');
      await b.locator('article.paper-chat-message', { hasText: 'из второй' }).waitFor();
    },
    both: messageTexts,
    expected: ['из первой', 'из второй'],
  },
  {
    store: 'profile: the status from A, the about text from B whose editor was open meanwhile',
    beforeInB: openProfileEditor,
    inA: async (a) => {
      await openProfileEditor(a);
      await a.selectOption('#settings [name="public-status"]', 'Не беспокоить');
      await submitDialog(a);
    },
    // Behind B's editor the call bar shows the new status.
    shownInB: (b) => b.locator('.voice-dock .identity small', { hasText: 'Не беспокоить' }).waitFor({ ...seen, state: 'attached' }),
    inB: async (b) => {
      await b.fill('#settings [name="public-bio"]', 'пишу код');
      await submitDialog(b);
    },
    both: ownCard,
    expected: { status: 'Не беспокоить', bio: 'пишу код' },
  },
  {
    store: 'voice channel statuses: one room\'s from each tab',
    inA: (a) => setVoiceStatus(a, 'lobby', 'Играем'),
    shownInB: (b) => b.locator('.paper-voice-status[data-value="lobby"]', { hasText: 'Играем' }).waitFor(seen),
    inB: (b) => setVoiceStatus(b, 'team', 'Тренировка'),
    both: async (page) => [await statusOf(page, 'lobby'), await statusOf(page, 'team')],
    expected: ['Играем', 'Тренировка'],
  },
];

for (const item of cases) {
  test(`two tabs keep each other's saved changes: ${item.store}`, async (t) => {
    const s = await localSession(t);
    const { a, b, problemsB } = await twoTabs(s, item.channel);
    // A person works in one tab at a time: the one brought to the front.
    await b.bringToFront();
    if (item.beforeInB) await item.beforeInB(b);
    await a.bringToFront();
    await item.inA(a);
    await b.bringToFront();
    await item.shownInB(b);
    await item.inB(b);
    for (const [name, page] of [['A', a], ['B', b]]) {
      await page.bringToFront();
      await page.reload();
      await waitForMainPage(page);
      if (item.channel) await openChannel(page, item.channel);
      assert.deepEqual(await item.both(page), item.expected, `tab ${name} after reload`);
    }
    s.assertClean();
    assert.deepEqual(problemsB, [], 'the second tab raised errors or CSP violations');
  });
}

test('another tab\'s write leaves the emoji picker and the message menu open where they hang, with their focus', async (t) => {
  const s = await localSession(t);
  const { a, b, problemsB } = await twoTabs(s);
  await openChannel(b, 'заметки');
  await send(b, 'первое');
  const message = b.locator('article.paper-chat-message', { hasText: 'первое' });
  await message.waitFor();
  const picker = b.locator('#paper-emoji-picker');
  const focusIn = (selector) => b.evaluate((selector) => Boolean(document.activeElement?.closest(selector)), selector);
  let chosen = '';
  const choose = async () => {
    await b.keyboard.type('дце');
    const option = picker.locator('[data-emoji-option]').first();
    chosen = await option.getAttribute('data-emoji-option');
    await option.click();
  };
  const cases = [
    // what B has open, how B opens it, what B then does with it, and what that shows
    ['the composer\'s picker', picker, async () => {
      await b.locator('.concept-composer [data-emoji-picker]').click();
      await b.keyboard.type('сер');
    }, choose, async () => assert.equal(await b.inputValue(composer), chosen, 'the emoji lands in the composer drawn again')],
    ['a message\'s picker', picker, async () => {
      await message.hover();
      await message.locator('.paper-message-toolbar [data-emoji-picker]').click();
      await b.keyboard.type('сер');
    }, choose, () => message.locator('.paper-reaction').waitFor()],
    ['the message menu', b.locator('#paper-message-menu'), async () => {
      await message.hover();
      await message.locator('[data-paper-message-more]').click();
    },
      () => b.locator('#paper-message-menu [data-message-command="pin"]').click(),
      () => b.locator('.paper-pin', { hasText: 'первое' }).waitFor()],
  ];
  for (const [index, [name, open, opening, use, shown]] of cases.entries()) {
    await b.bringToFront();
    await opening();
    await open.waitFor();
    const holder = await b.evaluate(() => document.activeElement?.outerHTML.slice(0, 60));
    await a.bringToFront();
    await setVoiceStatus(a, 'lobby', `Статус ${index}`);
    await b.bringToFront();
    await b.locator('.paper-voice-status[data-value="lobby"]', { hasText: `Статус ${index}` }).waitFor(seen);
    assert.ok(await open.isVisible(), `${name} stays open`);
    assert.equal(await b.evaluate(() => document.activeElement?.outerHTML.slice(0, 60)), holder, `${name} keeps the focus`);
    if (open === picker) assert.equal(await picker.locator('input').inputValue(), 'сер', `${name} keeps its query`);
    assert.ok(await focusIn(open === picker ? '#paper-emoji-picker' : '#paper-message-menu'));
    await use();
    await shown();
  }
  s.assertClean();
  assert.deepEqual(problemsB, [], 'the second tab raised errors or CSP violations');
});

// A model with a third category, "Архив" (id archive), that one tab deletes while the other has a dialog open on it.
function modelWithArchive() {
  const model = channelModel();
  model[0].categories.push({ id: 'archive', name: 'Архив', acl: {} });
  return model;
}

const heading = (page, name) => page.locator('.nav-heading .nav-toggle', { hasText: name });
const channelRow = (page, name) => page.locator('.paper-row', { hasText: name });
const categoryNames = (page) => page.locator('.nav-heading .nav-toggle').allTextContents();
const uncategorised = (page) => page.locator('ul[aria-label="Каналы без категории"] .paper-row-name').allTextContents();
const channelNames = (page) => page.locator('.paper-row .paper-row-name').allTextContents();

async function fromCategoryMenu(page, name, item) {
  await heading(page, name).click({ button: 'right' });
  await page.click(`#admin-menu [data-menu-item=${item}]`);
}

async function fromChannelMenu(page, name, item) {
  await channelRow(page, name).click({ button: 'right' });
  await page.click(`#paper-channel-menu [data-menu-item=${item}]`);
}

// What a tab shows once it has taken in the other tab's write, which arrives by a storage event in its own time.
async function shownAtLast(read, expected, message) {
  for (let turn = 1; ; turn++) {
    const now = await read();
    try {
      assert.deepEqual(now, expected, message);
      return;
    } catch (error) {
      if (turn === 50) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const deleteArchive = async (a) => {
  await fromCategoryMenu(a, 'Архив', 'delete');
  await submitDialog(a);
};
const archiveGone = (b) => heading(b, 'Архив').waitFor({ ...seen, state: 'detached' });
const categoriesShown = async (page) => ({ categories: await categoryNames(page), uncategorised: await uncategorised(page) });
// A channel saved into Архив after A deleted it.
const intoDeletedArchive = {
  inA: deleteArchive,
  takenIn: archiveGone,
  notice: 'Категория уже удалена: канал сохранён без категории',
  shown: categoriesShown,
};

// What the open move dialog offers: its categories and the chosen one, or the line of a drop.
const moveOffered = (page) => page.evaluate(() => {
  const form = document.querySelector('#settings form');
  const select = form.elements.category;
  return select ? { categories: [...select.options].map((option) => option.text), chosen: select.selectedOptions[0]?.text }
    : { line: form.querySelector('.dialog-content .note').textContent };
});

// Each case: B opens a dialog on the category or channel (`open`); A deletes it (`inA`); B, having taken A's model
// in (`takenIn`), shows `offered` of the state as it is now where the case says, saves and is told `notice`; both
// tabs show `expected` of `shown`, also after a reload.
const deletedElsewhere = [
  {
    save: 'a channel created in a category deleted meanwhile is kept without a category',
    open: async (b) => {
      await fromCategoryMenu(b, 'Архив', 'createChannel');
      await b.fill('[name=admin-name]', 'планы');
      assert.equal(await b.inputValue('#settings [name=category]'), 'archive');
    },
    ...intoDeletedArchive,
    expected: { categories: ['Текстовые', 'Голосовые'], uncategorised: ['планы'] },
  },
  {
    save: 'a channel moved into a category deleted meanwhile is kept without a category',
    open: async (b) => {
      await fromChannelMenu(b, 'заметки', 'move');
      await b.selectOption('#settings [name=category]', 'archive');
    },
    ...intoDeletedArchive,
    offered: [moveOffered, { categories: ['Без категории', 'Текстовые', 'Голосовые'], chosen: 'Без категории' }],
    expected: { categories: ['Текстовые', 'Голосовые'], uncategorised: ['заметки'] },
  },
  {
    save: 'a channel dropped into a category deleted meanwhile is kept without a category',
    open: async (b) => {
      await b.dragAndDrop('.paper-row:has-text("заметки")', '.nav-heading[data-channel-drop="archive"]');
      assert.deepEqual(await moveOffered(b), { line: 'Категория: Архив' });
    },
    ...intoDeletedArchive,
    offered: [moveOffered, { line: 'Категория: Без категории' }],
    expected: { categories: ['Текстовые', 'Голосовые'], uncategorised: ['заметки'] },
  },
  {
    save: 'a channel renamed after it was deleted stays deleted',
    open: async (b) => {
      await fromChannelMenu(b, 'заметки', 'settings');
      await b.fill('#settings [name=admin-name]', 'идеи');
    },
    inA: async (a) => {
      await fromChannelMenu(a, 'заметки', 'delete');
      await submitDialog(a);
    },
    takenIn: (b) => channelRow(b, 'заметки').waitFor({ ...seen, state: 'detached' }),
    notice: 'Канал уже удалён',
    shown: async (page) => (await channelNames(page)).filter((name) => ['заметки', 'идеи'].includes(name)),
    expected: [],
  },
  {
    save: 'a category renamed after it was deleted stays deleted',
    open: async (b) => {
      await fromCategoryMenu(b, 'Архив', 'edit');
      await b.fill('#settings [name=admin-name]', 'Склад');
    },
    inA: deleteArchive,
    takenIn: archiveGone,
    notice: 'Категория уже удалена',
    shown: categoryNames,
    expected: ['Текстовые', 'Голосовые'],
  },
];

for (const item of deletedElsewhere) {
  test(`two tabs: ${item.save}, and the tab that saved says so`, async (t) => {
    const s = await localSession(t, { storage: { model: modelWithArchive() } });
    const { a, b, problemsB } = await twoTabs(s);
    await b.bringToFront();
    await item.open(b);
    await a.bringToFront();
    await item.inA(a);
    await b.bringToFront();
    await item.takenIn(b);
    if (item.offered) assert.deepEqual(await item.offered[0](b), item.offered[1], 'the open dialog shows the state as it is now');
    await b.click('#settings .dialog-foot [type=submit]');
    await b.waitForSelector(`.notice:text-is("${item.notice}")`, seen);
    assert.equal(await b.evaluate(() => document.getElementById('settings').open), false, 'the dialog closed');
    assert.deepEqual(await item.shown(b), item.expected, 'tab B');
    await a.bringToFront();
    await shownAtLast(() => item.shown(a), item.expected, 'tab A');
    for (const [name, page] of [['A', a], ['B', b]]) {
      await page.bringToFront();
      await page.reload();
      await waitForMainPage(page);
      assert.deepEqual(await item.shown(page), item.expected, `tab ${name} after reload`);
    }
    s.assertClean();
    assert.deepEqual(problemsB, [], 'the second tab raised errors or CSP violations');
  });
}

// Each case: what B has in the composer of «заметки» when A deletes the channel.
const typingWhenDeleted = [
  { had: 'a draft, still typing', typed: 'Черновик для заметок' },
  { had: 'the composer focused, nothing typed yet', typed: '' },
];

for (const item of typingWhenDeleted) {
  test(`two tabs: a local channel deleted in one tab while the other types in it (${item.had}); nothing goes to another channel`, async (t) => {
    const s = await localSession(t);
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.server.origin });
    const { a, b, problemsB } = await twoTabs(s);
    await b.bringToFront();
    await openChannel(b, 'заметки');
    await b.click(composer);
    await b.keyboard.type(item.typed);
    await a.bringToFront();
    await fromChannelMenu(a, 'заметки', 'delete');
    await submitDialog(a);
    await b.bringToFront();
    await channelRow(b, 'заметки').waitFor({ ...seen, state: 'detached' });

    assert.equal(await b.evaluate(() => Boolean(document.activeElement?.closest('.concept-composer'))), false,
      'the focus is in no channel\'s composer');
    const line = b.locator('.paper-lost-draft');
    assert.match(await line.locator('p').textContent(), /^Канал «заметки» удалён/);
    const kept = line.locator('textarea');
    assert.deepEqual(await kept.evaluate((field) => [field.value, field === document.activeElement, field.selectionStart]),
      [item.typed, true, item.typed.length], 'the text stays where the person was typing, with the focus and the caret');
    // What the person goes on typing, and Enter, land nowhere: not in «общий», not on the server.
    await b.keyboard.type(' и ещё');
    await b.keyboard.press('Enter');
    assert.equal(await kept.inputValue(), item.typed);
    assert.equal(await b.inputValue(composer), '', 'the composer of the channel shown now stays empty');
    const posted = (await api(s.server, s.account, 'GET', '/api/messages')).data;
    assert.deepEqual(posted.map((message) => message.text), [], 'nothing was posted');
    if (item.typed) {
      await b.keyboard.press('Control+A');
      await b.keyboard.press('Control+C');
      assert.equal(await b.evaluate(() => navigator.clipboard.readText()), item.typed, 'the text can be copied');
    }
    // Closing the line is the person's step into the channel shown now.
    await line.locator('[data-lost-draft-close]').click();
    await line.waitFor({ state: 'detached' });
    assert.ok(await b.locator(composer).evaluate((field) => field === document.activeElement));
    s.assertClean();
    assert.deepEqual(problemsB, [], 'the second tab raised errors or CSP violations');
  });
}

test('a channel stored under a category that is gone is listed without a category and opens', async (t) => {
  const model = channelModel();
  model[0].rooms.push({ id: 'lost', name: 'потерянный', voice: false, category: 'gone', acl: null });
  const s = await localSession(t, { storage: { model } });
  await s.page.goto(s.url('/'));
  await waitForMainPage(s.page);
  assert.deepEqual(await uncategorised(s.page), ['потерянный']);
  await openChannel(s.page, 'потерянный');
  s.assertClean();
});
