// A scroll the person has begun goes on over a full redraw that someone else causes: a key's smooth scroll glides
// its whole way, a touch swipe runs its length, and a scrollbar dragged with the mouse goes on moving the list. One
// table: each scrolled list that a redraw draws anew × each way of scrolling it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Server, launchBrowser } from './support/fixture.mjs';
import { registerAccount, setUpServer } from './support/accounts.mjs';
import { chatLoaded, say } from './support/chat.mjs';
import { assignRoles, createRole } from './support/members.mjs';
import { openChannel } from './support/local-channels.mjs';
import { frames, longText, openReaderPage, standsStill } from './support/reader.mjs';

let server;
let owner;
let reader;
let ownerContext;
// Scrollbars drawn as desktop systems draw them, so that one can be dragged (Playwright hides them by default).
let scrollbarBrowser = null;
let voiceRooms = 0;

before(async () => {
  server = await Server.start();
  owner = await registerAccount(server, 'Ада');
  await setUpServer(server, owner, 'Гавань');
  reader = await registerAccount(server, 'Борис');
  // In a hoisted role of their own, so that someone going offline mid-case moves no row of the list.
  const team = await createRole(server, owner, 'Команда', { hoist: true });
  for (let i = 1; i <= 40; i++) {
    const member = await registerAccount(server, `Участник-${String(i).padStart(2, '0')}`);
    await assignRoles(server, owner, member.id, [team.id]);
  }
  // More than the page loads at once (100), of mixed length.
  for (let i = 1; i <= 120; i++) await say(server, owner, i % 3 ? `сообщение ${i}` : `сообщение ${i}. ${longText}`);
  scrollbarBrowser = launchBrowser([], { ignoreDefaultArgs: ['--hide-scrollbars'] });
  ownerContext = await (await scrollbarBrowser).newContext();
  await ownerContext.addCookies([{ ...owner.cookie, url: server.origin }]);
});

after(async () => {
  await ownerContext?.close();
  if (scrollbarBrowser) await (await scrollbarBrowser).close();
  await server?.stop();
});

function readerPage(t) {
  return openReaderPage(t, { origin: server.origin, cookie: reader.cookie, browser: scrollbarBrowser });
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

// Each list, opened and scrolled partway down, with room to scroll on a good way further.
const boxes = [
  {
    name: 'channel list',
    box: '.paper-folders',
    async place(page) {
      await wheelUntil(page, this.box, 100, (box) => box.scrollTop >= 200);
    },
  },
  {
    name: 'live feed',
    box: '.paper-scroll[data-feed-channel="general"]',
    // A redraw kept this box already, and a drag or a swipe went on in it; a key's glide was taken back to the
    // place held from before the redraw.
    ways: ['smooth PageDown'],
    async place(page) {
      // It opens at its end: the reader goes up into the day's history.
      await chatLoaded(page);
      await wheelUntil(page, this.box, -500, (box) => box.scrollHeight - box.scrollTop - box.clientHeight > 3000);
    },
  },
  {
    name: 'local feed',
    box: '.paper-scroll[data-feed-channel="notes"]',
    async place(page) {
      await openChannel(page, 'заметки');
      // Up to the first note, which draws the earlier part of the feed, and down again a little way.
      await wheelUntil(page, this.box, -3000, (box) => box.scrollTop === 0 && !box.querySelector('[data-paper-earlier]'));
      await wheelUntil(page, this.box, 500, (box) => box.querySelector('[data-message-id="m-60"]').getBoundingClientRect().top
        <= box.getBoundingClientRect().top);
    },
  },
  {
    name: 'forum list',
    box: '.paper-scroll',
    async place(page) {
      await openChannel(page, 'доска');
      await wheelUntil(page, this.box, 600, (box) => box.querySelector('[data-post="t-30"]')?.getBoundingClientRect().top
        <= box.getBoundingClientRect().top);
    },
  },
  {
    name: 'forum topic',
    box: '.paper-scroll',
    async place(page) {
      await openChannel(page, 'доска');
      await page.locator('.forum-post-card[data-post="t-long"]').click();
      await page.locator('article[data-forum-topic="t-long"]').waitFor();
      await wheelUntil(page, this.box, 500, (box) => box.scrollTop >= 1500);
    },
  },
  {
    name: 'members list',
    box: '[data-live-roster-results]',
    async place(page) {
      await page.click('.paper-head [data-concept="paperMembers"]');
      await page.waitForSelector('[data-live-roster-results] .live-server-member');
      await page.waitForFunction(() => liveDirectory.members.length === 42);
      await wheelUntil(page, this.box, 100, (box) => box.scrollTop >= 300);
    },
  },
];

// The items of every list, each by the first of these attributes it carries.
const items = 'li[data-channel-before], article[data-message-id], .forum-post-card[data-post], article[data-forum-reply], [data-live-member]';
const names = ['data-channel-before', 'data-message-id', 'data-post', 'data-forum-reply', 'data-live-member'];

// An item wholly in view in the lower part of the box: how far the list has moved is how far that item has gone up.
// Measured by an item, not by the box's pixels: what is laid out only in view comes in at other heights.
function lowItem(page, selector) {
  return page.evaluate(({ selector, items, names }) => {
    const box = document.querySelector(selector);
    const area = box.getBoundingClientRect();
    const low = [...box.querySelectorAll(items)].filter((item) => {
      const own = item.getBoundingClientRect();
      return own.height && own.top >= area.top + box.clientHeight / 2 && own.bottom <= area.top + box.clientHeight;
    }).at(-1);
    if (!low) return null;
    const name = names.find((attribute) => low.hasAttribute(attribute));
    return { name, value: low.getAttribute(name), top: low.getBoundingClientRect().top };
  }, { selector, items, names });
}

// How far the item has gone up since `mark`, as a function of the page (for a moment the test cannot wait for).
function watchTravel(page) {
  return page.evaluate(() => {
    window.travelSince = (selector, mark) => {
      const item = document.querySelector(selector)?.querySelector(`[${mark.name}="${CSS.escape(mark.value)}"]`);
      return item ? mark.top - item.getBoundingClientRect().top : null;
    };
  });
}

async function travel(page, selector, mark) {
  const gone = await page.evaluate(({ selector, mark }) => travelSince(selector, mark), { selector, mark });
  assert.notEqual(gone, null, `${mark.name}=${mark.value} is still drawn`);
  return gone;
}

// The next voice poll held back until `redraw`: the owner's new voice channel then comes in and the page is drawn
// anew, at a moment the test picks. `redraw` gives how far the list had gone at that moment.
async function heldRedraw(page) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  let holding;
  const held = new Promise((resolve) => (holding = resolve));
  let taken = false;
  await page.route('**/api/voice', async (route) => {
    if (taken || route.request().method() !== 'GET') return route.continue();
    taken = true;
    holding();
    const answer = await route.fetch();
    await gate;
    await route.fulfill({ response: answer });
  });
  voiceRooms += 1;
  const id = `under-way-${voiceRooms}`;
  const made = await ownerContext.request.put(`${server.origin}/api/voice/channels/${id}`, { data: { name: `Комната ${voiceRooms}` } });
  assert.equal(made.status(), 204);
  await held;
  return {
    // Notes how far the list had gone when the redraw came, and whether a key had been pressed before it.
    async arm(selector, mark) {
      await page.evaluate(({ id, selector, mark }) => {
        window.redrawn = null;
        window.keyPressed = false;
        addEventListener('keydown', () => (window.keyPressed = true), { capture: true, once: true });
        const watch = new MutationObserver(() => {
          if (!document.querySelector(`.paper-row[data-value="${id}"]`)) return;
          window.redrawn = { gone: travelSince(selector, mark), afterKey: window.keyPressed };
          watch.disconnect();
        });
        watch.observe(document.getElementById('chat-view'), { childList: true, subtree: true });
      }, { id, selector, mark });
    },
    release,
    async drawn() {
      await page.locator(`.paper-row[data-value="${id}"]`).waitFor({ state: 'attached', timeout: 15000 });
      await page.unroute('**/api/voice');
      return page.evaluate(() => window.redrawn);
    },
    async redraw(selector, mark) {
      await this.arm(selector, mark);
      release();
      return (await this.drawn()).gone;
    },
  };
}

// Waits until the box has moved at least `by` pixels from where it stood, frame by frame.
function movedBy(page, selector, from, by) {
  return page.waitForFunction(({ selector, from, by }) => Math.abs(document.querySelector(selector).scrollTop - from) >= by,
    { selector, from, by }, { polling: 'raf', timeout: 5000 });
}

// A point in the box on no control (a message's text, the space between rows): a click there takes no focus and opens
// nothing, and the keys then scroll the box.
function quietPoint(page, selector) {
  return page.evaluate((selector) => {
    const box = document.querySelector(selector);
    const area = box.getBoundingClientRect();
    for (let y = area.top + 20; y < area.bottom - 20; y += 7) {
      for (let x = area.left + 10; x < area.right - 20; x += 13) {
        const hit = document.elementFromPoint(x, y);
        if (hit && box.contains(hit) && !hit.closest('button, a, input, textarea, select, label, summary, [tabindex], [draggable="true"]')) return { x, y };
      }
    }
    return null;
  }, selector);
}

// The middle of the box's scrollbar thumb, and how many pixels of list one pixel of the thumb moves.
function thumb(page, selector) {
  return page.evaluate((selector) => {
    const box = document.querySelector(selector);
    const area = box.getBoundingClientRect();
    const bar = box.offsetWidth - box.clientWidth - box.clientLeft * 2;
    // The feed's and the channel list's own thin bar has no arrow buttons; a plain one has one at each end.
    const buttons = getComputedStyle(box, '::-webkit-scrollbar').width === '8px' ? 0 : bar;
    const track = box.clientHeight - 2 * buttons;
    const length = Math.max(track * box.clientHeight / box.scrollHeight, 18);
    const room = box.scrollHeight - box.clientHeight;
    return {
      x: area.right - box.clientLeft - bar / 2,
      y: area.top + box.clientTop + buttons + (track - length) * box.scrollTop / room + length / 2,
      ratio: room / (track - length),
      bar,
    };
  }, selector);
}

// Ways of scrolling: each begins, the redraw comes while it is under way, and it gives how far the list went at the
// redraw (`at`), in all (`went`) and how far it was meant to go (`meant`).
const gestures = [
  {
    name: 'smooth PageDown',
    // The redraw may come after a key's short glide has ended, or too near its end, which proves nothing: the case
    // then goes again.
    tries: 6,
    async prepare({ page, box }) {
      // The person clicked into the list on no control, and pages down from the keyboard.
      const quiet = await quietPoint(page, box.box);
      assert.ok(quiet, 'a point on no control');
      await page.mouse.click(quiet.x, quiet.y);
    },
    async again({ page, box }) {
      await page.keyboard.press('PageUp');
      await standsStill(page, box.box, 8);
    },
    async run({ page, box, held }) {
      await standsStill(page, box.box, 8);
      const mark = await lowItem(page, box.box);
      const meant = await page.locator(box.box).evaluate((element) => Math.floor(element.clientHeight * 0.875));
      await held.arm(box.box, mark);
      // The redraw is let through as the key goes down: it comes early in the glide.
      await page.keyboard.down('PageDown');
      held.release();
      await page.keyboard.up('PageDown');
      const { gone: at, afterKey } = await held.drawn();
      await standsStill(page, box.box, 8);
      return { at, went: await travel(page, box.box, mark), meant, early: afterKey && at <= meant - 40 };
    },
  },
  {
    name: 'scrollbar drag',
    async run({ page, box, held }) {
      const grip = await thumb(page, box.box);
      assert.ok(grip.bar > 0, 'the box draws a scrollbar');
      const mark = await lowItem(page, box.box);
      const from = await page.locator(box.box).evaluate((element) => element.scrollTop);
      await page.mouse.move(grip.x, grip.y);
      await page.mouse.down();
      await page.mouse.move(grip.x, grip.y + 10, { steps: 2 });
      await movedBy(page, box.box, from, 5);
      const at = await held.redraw(box.box, mark);
      // The drag goes on after the redraw: the thumb follows the mouse down.
      await page.mouse.move(grip.x, grip.y + 40, { steps: 6 });
      await frames(page);
      const went = await travel(page, box.box, mark);
      await page.mouse.up();
      // The thumb moved 40 px in all; what lies in the list comes in at other heights as it goes.
      const meant = 40 * grip.ratio * 0.8;
      return { at, went, meant, early: at < meant / 2 };
    },
  },
  {
    name: 'touch swipe',
    async run({ page, box, held }) {
      const mark = await lowItem(page, box.box);
      const from = await page.locator(box.box).evaluate((element) => element.scrollTop);
      const area = await page.locator(box.box).boundingBox();
      const x = area.x + area.width / 2;
      let y = area.y + area.height * 0.8;
      const cdp = await page.context().newCDPSession(page);
      const touch = (type) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
      const slide = async (steps) => {
        for (let i = 0; i < steps; i++) {
          y -= 10;
          await touch('touchMove');
          await frames(page, 1);
        }
      };
      await touch('touchStart');
      await slide(6);
      await movedBy(page, box.box, from, 5);
      const at = await held.redraw(box.box, mark);
      // The finger goes on up the screen: the list goes on with it.
      await slide(12);
      const went = await travel(page, box.box, mark);
      await touch('touchEnd');
      await standsStill(page, box.box, 8);
      // The finger moved 180 px in all, the first few of them before the list takes the touch as a scroll.
      const meant = 18 * 10 * 0.8;
      return { at, went, meant, early: at < meant / 2 };
    },
  },
];

for (const box of boxes) {
  for (const gesture of gestures.filter((entry) => !box.ways || box.ways.includes(entry.name))) {
    test(`${box.name}: a ${gesture.name} under way goes on over a redraw`, async (t) => {
      const { page, problems } = await readerPage(t);
      await box.place(page);
      await frames(page);
      await watchTravel(page);
      await gesture.prepare?.({ page, box });
      let result = null;
      for (let attempt = 1; attempt <= (gesture.tries ?? 1) && !result?.early; attempt++) {
        if (result) {
          t.diagnostic(`the redraw came after ${result.at} px of ${result.meant}: again`);
          await gesture.again({ page, box });
        }
        result = await gesture.run({ page, box, held: await heldRedraw(page) });
      }
      const { at, went, meant, early } = result;
      t.diagnostic(`${at} px at the redraw, ${went} px in all; meant ${meant}`);
      assert.ok(early, `the redraw came while the scroll was under way (${at} px of ${meant})`);
      // A redraw that comes before the glide's first frame costs it a few pixels at most; a cut glide stops where it
      // was.
      assert.ok(went >= meant * 0.95, `${box.name}: the ${gesture.name} went ${went} px, meant ${meant}`);
      assert.deepEqual(problems, [], 'the page raised errors or CSP violations');
    });
  }
}
