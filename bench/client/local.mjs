// The page's own work when opening channels that live only in the browser, with a lot in them:
// a text channel with 2000 stored messages (reactions on every tenth, ten pins) and a forum with
// 500 topics, 100 of them with an image in the image store; and one search keystroke in that forum.
//
//   bench/client/run, or MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server \
//     node bench/client/local.mjs [--messages 2000] [--topics 500] [--images 100] [--runs 15]
//
// Each figure is taken inside the page with the performance API, from the click (or the input
// event) to the laid-out result (a forced layout), and to the next painted frame. Targets: opening
// under 100 ms, a search keystroke under 16 ms.

import { Server, browser } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { option, percentile, signedInPage } from './common.mjs';

const messageCount = option('--messages', 2000);
const topicCount = option('--topics', 500);
const imageCount = option('--images', 100);
const runs = option('--runs', 15);

const words = ['турнир', 'команда', 'вечер', 'правила', 'новости', 'голос', 'сервер', 'игра', 'карта', 'обновление', 'встреча', 'план'];
const phrase = (n, length) => Array.from({ length }, (_, i) => words[(n * 7 + i * 3) % words.length]).join(' ');
const emoji = ['❤️', '👍', '🤣', '🔥', '🎉'];

function storage(now) {
  const messages = Array.from({ length: messageCount }, (_, i) => ({
    id: `item-${i.toString(16)}-b`, author: -1, text: `${i}: ${phrase(i, 6 + (i % 14))}`, time: '12:34',
    ...(i % 9 === 5 ? { replyTo: `item-${(i - 3).toString(16)}-b` } : {}),
    ...(i % 25 === 0 ? { editedAt: now } : {}),
  }));
  const reactions = {};
  for (let i = 0; i < messageCount; i += 10) reactions[`0:notes:item-${i.toString(16)}-b`] = emoji.slice(0, 1 + (i % 3));
  const pins = { '0:notes': Array.from({ length: 10 }, (_, i) => `item-${(i * 150).toString(16)}-b`) };
  const tags = ['игры', 'новости', 'медиа', 'вопросы', 'гайды'];
  const topics = Array.from({ length: topicCount }, (_, i) => ({
    id: `item-t${i}-c`, author: 'Ада', created: now - i * 600000, updated: now - i * 300000,
    title: `Тема ${i}: ${phrase(i, 3)}`, body: phrase(i + 1, 30), tags: [tags[i % 5], tags[(i + 2) % 5]],
    image: i < imageCount ? { id: `item-img${i}-d`, name: `картинка-${i}.png` } : null,
    replies: Array.from({ length: i % 4 }, (_, r) => ({ body: phrase(r, 8), time: now - r * 1000, author: 'Ада' })),
    ...(i === 7 ? { pinned: true } : {}), ...(i % 17 === 3 ? { closed: true } : {}),
  }));
  const text = (id, name) => ({ id, name, voice: false, category: '0', acl: null });
  const model = {
    0: {
      categories: [{ id: '0', name: 'Текстовые', acl: {} }, { id: '1', name: 'Голосовые', acl: {} }],
      rooms: [text('general', 'общий'), text('news', 'анонсы'), text('notes', 'заметки'),
        { ...text('board', 'доска'), forum: true, forumSettings: { tags, layout: 'gallery', reaction: '🔥' } }],
      roles: [{ id: 'everyone', name: '@everyone', color: '#a7c4cd', rights: { view: true, send: true } }],
      assignments: {},
      forumPosts: { board: topics },
    },
  };
  return {
    'marovale.dialogues.admin.v1': model,
    'marovale.messages.v1': { '0:notes': messages },
    'marovale.message-reactions.v1': reactions,
    'marovale.message-pins.v1': pins,
  };
}

// The previews and full images of the first topics, drawn and stored as the page itself would.
async function storeImages(page) {
  await page.evaluate(async (count) => {
    const encode = (w, h, hue) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d');
      g.fillStyle = `hsl(${hue} 60% 45%)`;
      g.fillRect(0, 0, w, h);
      return new Promise((resolve) => canvas.toBlob(resolve, 'image/webp', 0.84));
    };
    for (let i = 0; i < count; i++) {
      const record = { full: await encode(1600, 900, i * 7), preview: await encode(480, 270, i * 7) };
      await forumImageStore('readwrite', (store) => store.put(record, `item-img${i}-d`));
    }
  }, imageCount);
}

function summary(values) {
  return `median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms`;
}

// From a click on the channel's row to the laid-out page and to the next painted frame.
function openChannel(page, name) {
  return page.evaluate((label) => new Promise((resolve) => {
    const row = [...document.querySelectorAll('.paper-row')].find((b) => b.textContent.includes(label));
    const start = performance.now();
    row.click();
    void document.body.offsetHeight;
    const laidOut = performance.now() - start;
    requestAnimationFrame(() => setTimeout(() => resolve([laidOut, performance.now() - start])));
  }), name);
}

async function main() {
  const server = await Server.start();
  try {
    const account = await registerAccount(server, 'Ада');
    await setUpServer(server, account, 'Гавань');
    const { context, page } = await signedInPage(server, account);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(server.origin + '/');
    await page.evaluate((values) => {
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, JSON.stringify(value));
    }, storage(Date.now()));
    await page.reload();
    await page.waitForSelector('.paper-row');
    await storeImages(page);
    await page.reload();
    await page.waitForSelector('.paper-row');

    const local = [];
    const forum = [];
    for (let run = 0; run < runs; run++) {
      local.push(await openChannel(page, 'заметки'));
      forum.push(await openChannel(page, 'доска'));
    }
    await openChannel(page, 'заметки');
    const articles = await page.evaluate(() => document.querySelectorAll('.paper-chat-message').length);
    await openChannel(page, 'доска');
    const covers = await page.waitForFunction(() => {
      const drawn = document.querySelectorAll('.forum-cover img[data-forum-preview]').length;
      return drawn > 0 && document.querySelectorAll('.forum-cover.has-image').length === drawn;
    }, null, { timeout: 20000 }).then(() => 'every drawn preview shown', () => 'previews missing');

    // One keystroke at a time into the search field: the input event to the laid-out results.
    const keys = await page.evaluate(async (text) => {
      const field = document.querySelector('[data-forum-search]');
      field.focus();
      const times = [];
      for (const typed of [text, '', text, '']) {
        if (!typed) {
          field.value = '';
          field.dispatchEvent(new Event('input', { bubbles: true }));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
          continue;
        }
        for (const ch of typed) {
          field.value += ch;
          const start = performance.now();
          field.dispatchEvent(new Event('input', { bubbles: true }));
          void document.body.offsetHeight;
          times.push(performance.now() - start);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
        }
      }
      return times;
    }, 'тема 1');

    console.log(`local channel, ${messageCount} messages (${articles} articles drawn): open to layout ${summary(local.map((t) => t[0]))}; to next frame ${summary(local.map((t) => t[1]))} (target < 100 ms)`);
    console.log(`forum, ${topicCount} topics, ${imageCount} with images: open to layout ${summary(forum.map((t) => t[0]))}; to next frame ${summary(forum.map((t) => t[1]))} (target < 100 ms); ${covers}`);
    console.log(`forum search keystroke (${keys.length} keys): ${summary(keys)} (target < 16 ms)`);
    if (errors.length) console.log(`page errors: ${errors.join('; ')}`);
    await context.close();
  } finally {
    await (await browser()).close();
    await server.stop();
  }
}

await main();
