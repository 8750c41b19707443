// A reader at the end of a feed sees each new message as it comes, at real volume: a live channel that already holds
// 100 messages or more when the page opens (the page loads the newest 100, one full block), messages of several
// lengths, another member posting one message at a time; a reader scrolled up stays where they are. The local
// channels open at their end and a note sent from far up is brought into view. A long day of live messages survives
// full redraws whole, in order, with the reader's place.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';

import { Server, watchedContext, watchPage } from './support/fixture.mjs';
import { registerAccount, setUpServer } from './support/accounts.mjs';
import { api, chatLoaded, composer, say } from './support/chat.mjs';
import { localSession, messagesKey } from './support/local-channels.mjs';
import { openMainPage } from './support/session.mjs';

const wide = { width: 1280, height: 800 };
const narrow = { width: 390, height: 844 };
const longText = 'Длинное сообщение, которое займёт в ленте несколько строк, а на узком экране ещё больше: '.repeat(5).trim();

// Mixed lengths: mostly short lines, every third of a few lines, every seventh long.
function mixed(i, lead = 'сообщение') {
  if (i % 7 === 0) return `${lead} ${i}. ${longText}`;
  if (i % 3 === 0) return `${lead} ${i}. ${longText.slice(0, 160).trim()}`;
  return `${lead} ${i}`;
}

// The distance to the end after each new message, by case, printed for the record with FEED_FOLLOW_REPORT=1.
const record = [];
after(() => {
  if (process.env.FEED_FOLLOW_REPORT) for (const line of record) console.log(line);
});

async function liveServer(t, count) {
  const server = await Server.start();
  t.after(() => server.stop());
  const owner = await registerAccount(server, 'Ада');
  await setUpServer(server, owner, 'Гавань');
  const reader = await registerAccount(server, 'Борис');
  // In order within each run of ten; the newest alone, last.
  for (let from = 1; from < count; from += 10) {
    await Promise.all(Array.from({ length: Math.min(10, count - from) }, (_, k) => say(server, owner, mixed(from + k))));
  }
  if (count) await say(server, owner, mixed(count));
  return { server, owner, reader };
}

async function readerPage(t, server, account, viewport) {
  const context = await watchedContext(t, viewport);
  await context.addCookies([{ ...account.cookie, url: server.origin }]);
  const page = await context.newPage();
  const problems = watchPage(page);
  await openMainPage(page, server.origin);
  return { page, problems };
}

// Enough frames for what came into view to be laid out at its real height.
async function frames(page, count = 5) {
  await page.evaluate((n) => new Promise((resolve) => {
    const step = () => (--n ? requestAnimationFrame(step) : resolve());
    requestAnimationFrame(step);
  }), count);
}

// What the person sees of the feed: how far it stands from its end, and whether its newest message lies inside it.
function feedView(page) {
  return page.evaluate(() => {
    const box = document.querySelector('.paper-scroll[data-feed-channel]');
    const items = box.querySelectorAll('article[data-message-id]');
    const last = items[items.length - 1];
    const area = box.getBoundingClientRect();
    const own = last.getBoundingClientRect();
    return {
      rest: Math.round(box.scrollHeight - box.scrollTop - box.clientHeight),
      inside: own.top >= area.top - 1 && own.bottom <= area.bottom + 1,
      text: last.querySelector('.paper-message-body > p').textContent,
    };
  });
}

async function assertAtEnd(page, text, label) {
  await page.waitForFunction((expected) => {
    const items = document.querySelectorAll('.paper-scroll[data-feed-channel] article[data-message-id]');
    return items[items.length - 1]?.querySelector('.paper-message-body > p')?.textContent === expected;
  }, text);
  const rests = [];
  // A few frames after the message came, and again once whatever was laid out late has come in.
  for (const wait of [5, 15]) {
    await frames(page, wait);
    const view = await feedView(page);
    rests.push(view.rest);
    assert.equal(view.text, text, `${label}: the newest message is the last one drawn`);
    assert.ok(view.inside && view.rest < 90, `${label}: the newest message is in view and the feed at its end (${view.rest} px from it)`);
  }
  return rests;
}

// The members toggle redraws the whole page (the header is drawn anew; a live feed stays); twice leaves the feed as
// it was shown.
async function fullRedraw(page) {
  for (let i = 0; i < 2; i++) {
    const before = await page.locator('.paper-main .paper-head').elementHandle();
    const toggle = page.locator('[data-concept="paperMembers"]:visible').first();
    await toggle.click();
    await page.waitForFunction((element) => !element.isConnected, before);
    await before.dispose();
    await frames(page, 2);
  }
}

const events = {
  'a message by another': async ({ server, owner }, page, i) => {
    const text = mixed(1000 + i, 'новое');
    await say(server, owner, text);
    return text;
  },
  "the reader's own send": async (s, page, i) => {
    const text = `мой ответ ${i}`;
    await composer(page).click();
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    return text;
  },
  'a full redraw between two messages': async ({ server, owner }, page, i) => {
    await fullRedraw(page);
    const text = mixed(1000 + i, 'после перерисовки');
    await say(server, owner, text);
    return text;
  },
};

for (const count of [100, 120, 250]) {
  for (const [name, step] of Object.entries(events)) {
    for (const viewport of [wide, narrow]) {
      const label = `opened at ${count} messages, ${name}, ${viewport.width}×${viewport.height}`;
      test(`live feed follows its end: ${label}`, async (t) => {
        const s = await liveServer(t, count);
        const { page, problems } = await readerPage(t, s.server, s.reader, viewport);
        await chatLoaded(page);
        await assertAtEnd(page, mixed(count), `${label}, opened`);
        const rests = [];
        for (let i = 1; i <= 3; i++) rests.push(...await assertAtEnd(page, await step(s, page, i), `${label}, message ${i}`));
        record.push(`${label}: ${rests.join(' / ')} px from the end`);
        assert.deepEqual(problems, []);
      });
    }
  }
}

// The first message of each item visible at the box's top edge, and where it stands.
function topOfFeed(page) {
  return page.evaluate(() => {
    const box = document.querySelector('.paper-scroll[data-feed-channel]');
    const edge = box.getBoundingClientRect().top;
    const item = [...box.querySelectorAll('article[data-message-id]')].find((element) => element.getBoundingClientRect().bottom > edge + 1);
    return { id: item.dataset.messageId, offset: Math.round(item.getBoundingClientRect().top - edge) };
  });
}

async function wheelUp(page, distance) {
  const area = await page.locator('.paper-scroll[data-feed-channel]').boundingBox();
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  for (let moved = 0; moved < distance; moved += 300) {
    await page.mouse.wheel(0, -300);
    await frames(page, 3);
  }
  await page.waitForTimeout(300);
  await frames(page);
}

for (const viewport of [wide, narrow]) {
  test(`live feed leaves a reader scrolled up where they are: ${viewport.width}×${viewport.height}`, async (t) => {
    const s = await liveServer(t, 250);
    const { page, problems } = await readerPage(t, s.server, s.reader, viewport);
    await chatLoaded(page);
    await assertAtEnd(page, mixed(250), 'opened');
    await wheelUp(page, 1500);
    const place = await topOfFeed(page);
    for (let i = 1; i <= 3; i++) {
      const text = mixed(2000 + i, 'новое');
      await say(s.server, s.owner, text);
      await page.waitForFunction((expected) => liveChat('general').messages.at(-1)?.text === expected, text);
      await frames(page, 20);
      assert.deepEqual(await topOfFeed(page), place, `message ${i}: the reader's place stays`);
      assert.ok((await feedView(page)).rest > 90, `message ${i}: the feed is not taken to its end`);
    }
    assert.deepEqual(problems, []);
  });
}

// ---- local channels ----

// 250 notes of several heights in «заметки».
function notes() {
  return Array.from({ length: 250 }, (_, i) => ({ id: `m-${i + 1}`, author: -1, time: '12:00', text: mixed(i + 1, 'заметка') }));
}

async function openNotes(page) {
  if (await page.evaluate(() => matchMedia('(max-width: 790px)').matches && !conceptState.paperNav)) {
    await page.locator('.paper-main [data-concept="paperNav"]').first().click();
  }
  await page.locator('.paper-row', { hasText: 'заметки' }).first().click();
  await page.waitForSelector('.paper-head h1[title="заметки"]');
  await page.waitForFunction(() => !document.querySelector('.paper-nav[inert]') || !conceptState.paperNav);
}

async function notesPage(t, viewport) {
  const s = await localSession(t, { storage: { [messagesKey]: { '0:notes': notes() } } });
  await s.page.setViewportSize(viewport);
  await openMainPage(s.page, s.server.origin);
  await openNotes(s.page);
  return s;
}

for (const viewport of [wide, { width: 600, height: 800 }, narrow]) {
  const size = `${viewport.width}×${viewport.height}`;

  test(`local channel opens at its end: ${size}`, async (t) => {
    const s = await notesPage(t, viewport);
    const rests = await assertAtEnd(s.page, mixed(250, 'заметка'), `${size}, opened`);
    record.push(`local channel opened, ${size}: ${rests.join(' / ')} px from the end`);
    s.assertClean();
  });

  test(`local channel brings a note sent from far up into view: ${size}`, async (t) => {
    const s = await notesPage(t, viewport);
    await s.page.locator('.paper-scroll[data-feed-channel="notes"] article').first().waitFor();
    await frames(s.page);
    await wheelUp(s.page, 3000);
    assert.ok((await feedView(s.page)).rest > 2000, 'the reader is far up');
    await composer(s.page).click();
    await s.page.keyboard.type('новая заметка');
    await s.page.keyboard.press('Enter');
    const rests = await assertAtEnd(s.page, 'новая заметка', `${size}, sent`);
    record.push(`local note sent from far up, ${size}: ${rests.join(' / ')} px from the end`);
    s.assertClean();
  });
}

// ---- a long day ----

test('live feed holds every message in order over full redraws with 2000 messages held, and the reader keeps the place', async (t) => {
  const s = await liveServer(t, 0);
  const { page, problems } = await readerPage(t, s.server, s.reader, wide);
  await chatLoaded(page);
  // Posted while the page polls, in batches that one poll takes each; every ninth a reply, every 50th mentions
  // everyone, and one carries markup that must be shown as text.
  const total = 2100;
  let last = null;
  for (let i = 1; i <= total; i++) {
    const text = i === 777 ? '<b>не жирный</b> & «кавычки»' : i % 50 === 0 ? `@everyone сводка ${i}` : mixed(i);
    const body = { channel: 'general', text, ...(i % 9 === 0 && last ? { reply_to: last } : {}) };
    const answer = await api(s.server, s.owner, 'POST', '/api/messages', body);
    assert.equal(answer.status, 201);
    last = answer.data.id;
    if (i % 100 === 0) await page.waitForFunction((n) => liveChat('general').messages.length >= n, i, { timeout: 30000 });
  }
  await page.waitForFunction((n) => liveChat('general').messages.length === n, total);
  const server = (await api(s.server, s.owner, 'GET', '/api/messages?channel=general')).data;
  const expected = async () => page.evaluate(() => liveChat('general').messages.map((m) => `live-${m.id}`));
  const held = await expected();
  assert.equal(held.length, total);
  assert.deepEqual(held.slice(-100), server.map((m) => `live-${m.id}`), 'the page holds what the server has');

  const drawn = () => page.evaluate(() => [...document.querySelectorAll('[data-live-messages="general"] article')].map((a) => ({
    id: a.dataset.messageId,
    text: a.querySelector('.paper-message-body > p').textContent,
    quote: a.querySelector('.paper-quote')?.dataset.jumpMessage ?? null,
    mention: a.classList.contains('has-everyone-mention'),
  })));
  const check = async (when) => {
    const feed = await drawn();
    assert.deepEqual(feed.map((m) => m.id), held, `${when}: every message once, in order`);
    const messages = await page.evaluate(() => liveChat('general').messages);
    for (const [i, message] of messages.entries()) {
      assert.equal(feed[i].text, message.text, `${when}: ${feed[i].id} reads as sent`);
      const original = message.reply_to ? messages.find((m) => m.id === message.reply_to) : null;
      assert.equal(feed[i].quote, original ? `live-${original.id}` : null, `${when}: ${feed[i].id} quotes its original`);
      assert.equal(feed[i].mention, message.mention_everyone, `${when}: ${feed[i].id} is marked as it mentions`);
    }
    assert.equal(await page.locator('[data-live-messages] b').count(), 0, `${when}: markup in a message stays text`);
  };
  await check('after the polls');

  await wheelUp(page, 2400);
  const place = await topOfFeed(page);
  await fullRedraw(page);
  await frames(page, 10);
  assert.deepEqual(await topOfFeed(page), place, 'the reader keeps the place over the redraws');
  await check('after the redraws');

  // Another channel and back: the feed comes back whole.
  await page.locator('.paper-row', { hasText: 'анонсы' }).first().click();
  await page.waitForSelector('[data-live-messages="news"]');
  await page.locator('.paper-row', { hasText: 'общий' }).first().click();
  await page.waitForSelector('[data-live-messages="general"] article');
  await check('after a channel switch');
  const text = 'после всего';
  await say(s.server, s.owner, text);
  await assertAtEnd(page, text, 'back in the channel');
  held.push(...(await expected()).slice(held.length));
  await check('after one more message');
  assert.deepEqual(problems, []);
});
