// A full redraw keeps the reader's place in every scrolled list: the item at the top of the box stays at the top
// (by what it is, not by how many pixels down it stood), a box at its end stays at its end, and a focused row keeps
// the focus and stays in view. One table: each list × each kind of redraw.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Server, browser, launchBrowser } from './support/fixture.mjs';
import { registerAccount, setUpServer } from './support/accounts.mjs';
import { api, chatLoaded, say } from './support/chat.mjs';
import { assignRoles, createRole } from './support/members.mjs';
import { openChannel } from './support/local-channels.mjs';
import { frames, longText, openReaderPage, readerStores, standsStill } from './support/reader.mjs';
import { crossNarrowLine, openMainPage } from './support/session.mjs';

let server;
let owner;
let reader;
let ownerContext;
// One case draws the page as a person sees it, scrollbars and all (Playwright hides them by default).
let scrollbarBrowser = null;
let voiceRooms = 0;

before(async () => {
  server = await Server.start();
  owner = await registerAccount(server, 'Ада');
  await setUpServer(server, owner, 'Гавань');
  reader = await registerAccount(server, 'Борис');
  // 78 more, in a hoisted role of their own, so that someone going offline mid-case moves no row of the list.
  const team = await createRole(server, owner, 'Команда', { hoist: true });
  const names = Array.from({ length: 78 }, (_, i) => `Участник-${String(i + 1).padStart(2, '0')}`);
  // One at a time: the server hashes only so many passwords at once.
  for (const name of names) await assignRoles(server, owner, (await registerAccount(server, name)).id, [team.id]);
  for (let i = 1; i <= 100; i++) await say(server, owner, i % 3 ? `сообщение ${i}` : `сообщение ${i}. ${longText}`);
  ownerContext = await (await browser()).newContext();
  await ownerContext.addCookies([{ ...owner.cookie, url: server.origin }]);
});

after(async () => {
  await ownerContext?.close();
  if (scrollbarBrowser) await (await scrollbarBrowser).close();
  await server?.stop();
});

async function readerPage(t, { scrollbars, stores }) {
  if (scrollbars) scrollbarBrowser ??= launchBrowser([], { ignoreDefaultArgs: ['--hide-scrollbars'] });
  const chromium = scrollbars ? scrollbarBrowser : browser();
  return openReaderPage(t, { origin: server.origin, cookie: reader.cookie, browser: chromium, stores });
}

// Turns the wheel over the box until `done` (evaluated in the page on the box) holds.
async function wheelUntil(page, box, deltaY, done, arg) {
  const area = await page.locator(box).boundingBox();
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  for (let i = 0; i < 80; i++) {
    if (await page.locator(box).evaluate(done, arg)) break;
    await page.mouse.wheel(0, deltaY);
    await frames(page);
  }
  assert.ok(await page.locator(box).evaluate(done, arg), `${box}: the wheel got there`);
}

// What a person sees at the top edge of the box: the first item found a few pixels down from the edge, by its key.
function topItem(page, box) {
  return page.evaluate(({ selector, items }) => {
    const scroller = document.querySelector(selector);
    const area = scroller.getBoundingClientRect();
    const keys = (element) => element.dataset.channelBefore ?? element.dataset.messageId ?? element.dataset.post
      ?? element.dataset.forumTopic ?? element.dataset.liveMember
      ?? (element.matches('.nav-heading') ? `категория ${element.dataset.channelDrop}` : null)
      ?? (element.matches('.forum-reply') ? `ответ ${[...scroller.querySelectorAll('.forum-reply')].indexOf(element) + 1}` : null)
      ?? (element.matches('.forum-reply-form') ? 'форма ответа' : null);
    const all = [...scroller.querySelectorAll(items)];
    // A message's toolbar reaches above its top edge: the item is the one whose own box holds the point.
    for (let y = area.top + scroller.clientTop + 1; y < area.top + 120; y += 4) {
      const hit = document.elementsFromPoint(area.left + area.width / 2, y).map((element) => element.closest(items))
        .find((item) => item && scroller.contains(item) && item.getBoundingClientRect().top <= y && item.getBoundingClientRect().bottom > y);
      if (hit) return { key: keys(hit), index: all.indexOf(hit), keys: all.map(keys) };
    }
    return { key: null, index: -1, keys: all.map(keys) };
  }, { selector: box.box, items: box.items });
}

function focusedControl(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return null;
    const mark = ['data-concept', 'data-value', 'data-live-member', 'data-post', 'name', 'class']
      .filter((name) => element.hasAttribute(name)).map((name) => `${name}=${element.getAttribute(name)}`).join(' ');
    return `${element.localName} ${mark}`;
  });
}

// The focused element lies inside the box's visible area, and inside the window.
function focusInView(page, box) {
  return page.evaluate((selector) => {
    const element = document.activeElement;
    const scroller = document.querySelector(selector);
    if (!element || element === document.body) return false;
    const own = element.getBoundingClientRect();
    const area = scroller.contains(element) ? scroller.getBoundingClientRect() : { top: 0, bottom: innerHeight };
    return own.top >= area.top - 1 && own.bottom <= area.bottom + 1 && own.top >= 0 && own.bottom <= innerHeight;
  }, box.box);
}

async function openForumTopic(page) {
  await openChannel(page, 'доска');
  await page.locator('.forum-post-card[data-post="t-long"]').click();
  await page.locator('article[data-forum-topic="t-long"]').waitFor();
}

// A redraw keeps each list in its box and draws what is around it anew.
const redrawn = '.paper-main .paper-head';

// A place partway down each list, reached by the wheel (the live feed opens at its end, so it goes up); in the
// members list by Tab from the search field, and in the topic by typing a reply at its foot.
const boxes = [
  {
    name: 'channel list',
    box: '.paper-folders',
    items: 'li[data-channel-before], .nav-heading',
    async place(page) {
      await wheelUntil(page, this.box, 120, (box) => box.scrollTop >= 300);
    },
  },
  {
    name: 'live feed',
    box: '.paper-scroll[data-feed-channel="general"]',
    items: 'article[data-message-id]',
    async open(page) {
      // The page loads the newest 100; the rest arrive while it is open, as on a long day.
      await chatLoaded(page);
      const first = Number((await page.locator('[data-live-messages] article').first().getAttribute('data-message-id')).slice(5));
      for (let i = 0; i < 150; i++) await say(server, owner, i % 3 ? `новое ${i + 1}` : `новое ${i + 1}. ${longText}`);
      await page.waitForFunction(() => document.querySelectorAll('[data-live-messages] article').length === 250, null, { timeout: 15000 });
      this.middle = `live-${first + 170}`;
    },
    async place(page) {
      // Read from the first message down into the middle block of three: the blocks above were laid out once.
      await wheelUntil(page, this.box, -3000, (box) => box.scrollTop === 0);
      await wheelUntil(page, this.box, 500, (box, middle) => box.querySelector(`[data-message-id="${middle}"]`).getBoundingClientRect().top
        <= box.getBoundingClientRect().top, this.middle);
    },
  },
  {
    name: 'local feed',
    box: '.paper-scroll[data-feed-channel="notes"]',
    items: 'article[data-message-id]',
    async open(page) {
      await openChannel(page, 'заметки');
    },
    async place(page) {
      // Up to the first note, which draws the earlier part of the feed, and down again, to a note that the feed's
      // first step (its newest 150) does not hold.
      await wheelUntil(page, this.box, -3000, (box) => box.scrollTop === 0 && !box.querySelector('[data-paper-earlier]'));
      await wheelUntil(page, this.box, 500, (box) => box.querySelector('[data-message-id="m-60"]').getBoundingClientRect().top
        <= box.getBoundingClientRect().top);
    },
  },
  {
    name: 'forum list',
    box: '.paper-scroll',
    items: '.forum-post-card[data-post]',
    async open(page) {
      await openChannel(page, 'доска');
    },
    async place(page) {
      // Past the first step of 60 cards, which the list draws more of as the wheel nears its end.
      await wheelUntil(page, this.box, 600, (box) => box.querySelector('[data-post="t-70"]')?.getBoundingClientRect().top
        <= box.getBoundingClientRect().top);
    },
  },
  {
    name: 'forum topic',
    box: '.paper-scroll',
    items: 'article[data-forum-topic], .forum-reply, .forum-reply-form',
    focus: true,
    async open(page) {
      await openForumTopic(page);
    },
    async place(page) {
      await wheelUntil(page, this.box, 1500, (box) => box.scrollHeight - box.scrollTop - box.clientHeight < 1);
      await page.locator('.forum-reply-form textarea').click();
      await page.keyboard.type('Пишу ответ внизу темы');
    },
  },
  {
    name: 'members list',
    box: '[data-live-roster-results]',
    items: '[data-live-member]',
    focus: true,
    async open(page) {
      await page.click('.paper-head [data-concept="paperMembers"]');
      await page.waitForSelector('[data-live-roster-results] .live-server-member');
      await page.waitForFunction(() => liveDirectory.members.length === 80);
    },
    async place(page) {
      await page.locator('.live-member-search').click();
      // At a person's pace: each row in view is drawn before the next press. Far enough down that the rows drawn
      // from the list's start for one window's height do not reach the row at the top.
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press('Tab');
        await frames(page);
      }
      await frames(page);
      assert.ok(await page.evaluate(() => document.activeElement.matches('[data-live-roster-results] [data-live-member]')));
    },
  },
];

// What redraws the whole page. Each returns the control the person pressed, when the press moved the focus.
const causes = [
  {
    name: 'own click',
    async run({ page, box }) {
      if (box.name === 'channel list') {
        // The lowest text channel row in view.
        const value = await page.evaluate((selector) => {
          const list = document.querySelector(selector);
          const bottom = list.getBoundingClientRect().bottom;
          const rows = [...list.querySelectorAll('.paper-row[data-value^="extra-"]')]
            .filter((row) => row.getBoundingClientRect().bottom <= bottom - 4);
          return rows.at(-1).dataset.value;
        }, box.box);
        await page.click(`.paper-row[data-value="${value}"]`);
        return `.paper-row[data-value="${value}"]`;
      }
      if (box.name === 'members list') {
        await page.click('[data-concept="paperGroup"][data-value="1"]');
        return '[data-concept="paperGroup"][data-value="1"]';
      }
      await page.click('.paper-head [data-concept="paperMembers"]');
      return '.paper-head [data-concept="paperMembers"]';
    },
  },
  {
    name: 'another person\'s voice channel',
    async run({ page }) {
      voiceRooms += 1;
      const id = `item-place-${voiceRooms}`;
      const made = await ownerContext.request.put(`${server.origin}/api/voice/channels/${id}`, { data: { name: `Комната ${voiceRooms}` } });
      assert.equal(made.status(), 204);
      await page.locator(`.paper-row[data-value="${id}"]`).waitFor({ state: 'attached', timeout: 15000 });
    },
  },
  {
    name: 'width crossing',
    scrollbars: true,
    async run({ page, box }) {
      // The members panel closes under 780 px, so its list crosses the line alone.
      await crossNarrowLine(page, redrawn, box.name === 'members list' ? 785 : 700);
    },
  },
  {
    name: 'another tab\'s write',
    async prepare({ context, page }) {
      const other = await context.newPage();
      await openMainPage(other, server.origin);
      await openChannel(other, 'заметки');
      await page.bringToFront();
      return other;
    },
    async run({ other }) {
      await other.locator('.concept-composer input').fill('из другой вкладки');
      await other.keyboard.press('Enter');
    },
  },
];

for (const box of boxes) {
  for (const cause of causes) {
    test(`${box.name} keeps its place over a redraw: ${cause.name}`, async (t) => {
      const { context, page, problems } = await readerPage(t, { scrollbars: Boolean(cause.scrollbars) });
      const other = cause.prepare ? await cause.prepare({ context, page }) : null;
      if (box.open) await box.open(page);
      await box.place(page);
      await frames(page);
      const before = await topItem(page, box);
      assert.ok(before.key, `${box.name}: an item at the top before`);
      const focusBefore = await focusedControl(page);
      const drawn = await page.locator(redrawn).elementHandle();

      const pressed = await cause.run({ page, box, other, context });
      await page.waitForFunction((element) => !element.isConnected, drawn);
      await frames(page);

      const after = await topItem(page, box);
      const was = after.keys.indexOf(before.key);
      t.diagnostic(`top before: ${before.key}; after: ${after.key}`);
      assert.ok(was >= 0 && after.index >= 0 && Math.abs(after.index - was) <= 1,
        `${box.name}, ${cause.name}: ${before.key} at the top before, ${after.key} after`);
      if (pressed) {
        assert.equal(await page.evaluate((selector) => document.activeElement.matches(selector), pressed), true, 'the pressed control keeps the focus');
        assert.ok(await focusInView(page, box), 'the pressed control stays in view');
      } else if (box.focus) {
        assert.equal(await focusedControl(page), focusBefore, 'the focused row keeps the focus');
        assert.ok(await focusInView(page, box), 'the focused row stays in view');
      }
      if (box.name === 'forum topic') {
        assert.equal(await page.locator('.forum-reply-form textarea').inputValue(), 'Пишу ответ внизу темы');
      }
      assert.deepEqual(problems, [], 'the page raised errors or CSP violations');
    });
  }
}

// Where the item of that key stands below the box's top edge, in pixels.
function itemOffset(page, box, key) {
  return page.evaluate(({ selector, key }) => {
    const scroller = document.querySelector(selector);
    const item = scroller.querySelector(`[data-message-id="${key}"]`);
    return item.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop;
  }, { selector: box.box, key });
}

// Someone sets up rooms one after another while the reader stays at a note beyond the feed's first step. The notes
// above it come in at their real heights over the frames after each redraw, and the place is held through them:
// the note does not creep by a pixel a redraw. Notes of four lengths, so that their heights fall between pixels.
const noteLengths = [
  (i) => `заметка ${i + 1}`,
  (i) => `заметка ${i + 1}. ${longText}`,
  (i) => `заметка ${i + 1}. ${longText.repeat(3)}`,
  (i) => `заметка ${i + 1} ${'коротко '.repeat(12)}`,
];

test('local feed keeps its note to the pixel over a run of redraws', async (t) => {
  const box = boxes.find((entry) => entry.name === 'local feed');
  const stores = readerStores((i) => noteLengths[(i * 7) % 4](i));
  const { page, problems } = await readerPage(t, { scrollbars: false, stores });
  await box.open(page);
  await wheelUntil(page, box.box, -3000, (scroller) => scroller.scrollTop === 0 && !scroller.querySelector('[data-paper-earlier]'));
  await wheelUntil(page, box.box, 400, (scroller) => scroller.querySelector('[data-message-id="m-60"]').getBoundingClientRect().top
    <= scroller.getBoundingClientRect().top);
  await frames(page);
  const { key } = await topItem(page, box);
  assert.ok(key, 'a note at the top before');
  const start = await itemOffset(page, box, key);
  const seen = [];
  for (let i = 0; i < 12; i++) {
    const drawn = await page.locator(redrawn).elementHandle();
    await causes[1].run({ page });
    await page.waitForFunction((element) => !element.isConnected, drawn);
    await frames(page);
    await frames(page);
    seen.push(Math.round((await itemOffset(page, box, key)) - start));
  }
  t.diagnostic(`${key} at ${start.toFixed(1)} px: moved ${seen.join(' ')} px`);
  assert.equal((await topItem(page, box)).key, key, 'the same note at the top');
  assert.ok(seen.every((moved) => Math.abs(moved) <= 2), `${key} crept: ${seen.join(' ')} px`);
  assert.deepEqual(problems, [], 'the page raised errors or CSP violations');
});

// The person clicked into the feed's text, which takes no focus, and scrolls on from the keyboard; each key comes
// after someone else's redraw has taken away the node they had clicked. Each key moves the feed its way.
const scrollingKeys = [
  ['PageUp', (from, to) => to < from - 100],
  ['PageDown', (from, to) => to > from + 100],
  ['ArrowUp', (from, to) => to < from],
  ['ArrowDown', (from, to) => to > from],
  ['Space', (from, to) => to > from + 100],
  // Notes laid out only in view come in at their real heights as the feed glides: Home and End land only near their
  // ends, a long way from where they started.
  ['Home', (from, to) => to < from - 1000],
  ['End', (from, to) => to > from + 1000],
];

for (const box of boxes.filter((entry) => entry.name === 'live feed' || entry.name === 'local feed')) {
  test(`${box.name} goes on scrolling from the keyboard after a redraw`, async (t) => {
    const { page, problems } = await readerPage(t, { scrollbars: false });
    if (box.open) await box.open(page);
    await box.place(page);
    await frames(page);
    const area = await page.locator(box.box).boundingBox();
    await page.mouse.click(area.x + area.width / 2, area.y + area.height / 2);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the click took no focus');
    for (const [key, moved] of scrollingKeys) {
      const drawn = await page.locator(redrawn).elementHandle();
      await causes[1].run({ page });
      await page.waitForFunction((element) => !element.isConnected, drawn);
      const from = await standsStill(page, box.box);
      await page.keyboard.press(key);
      const to = await standsStill(page, box.box);
      t.diagnostic(`${key}: ${from} → ${to}`);
      assert.ok(moved(from, to), `${box.name}: ${key} moved the feed from ${from} to ${to}`);
    }
    assert.deepEqual(problems, [], 'the page raised errors or CSP violations');
  });
}
