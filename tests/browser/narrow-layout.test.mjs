// The page on narrow windows as a person on a phone meets it: the closed channel column out of reach of Tab, the
// members panel's width and its closing when the window narrows, and dialogs, popovers and the hover card kept
// inside a small window and clear of what they describe.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ownerSession, openMainPage } from './support/session.mjs';
import { registerAccount } from './support/accounts.mjs';
import { assignRoles, createRole, openPanel, openSettings } from './support/members.mjs';
import { voiceServer, joinRoom } from './support/voice.mjs';
import { say } from './support/chat.mjs';
import { pageWithScrollbars } from './support/fixture.mjs';

async function resize(page, width, height = 800) {
  await page.setViewportSize({ width, height });
  await page.waitForFunction((w) => innerWidth === w, width);
  // Media-query changes are delivered before the next frame's callbacks.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

// Every control Tab reaches from the top of the page, once round: where it stands and whether it is in the column.
async function tabStops(page) {
  // From the top of the app: a redraw may have left the focus anywhere (a control that vanished hands it on), and a
  // blur alone keeps Tab going on from where it was.
  await page.evaluate(() => {
    const app = document.getElementById('chat-view');
    app.tabIndex = -1;
    app.focus();
    app.removeAttribute('tabindex');
    app.blur();
    window.tabSeen = new Map();
  });
  const stops = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body || window.tabSeen.has(el)) return null;
      window.tabSeen.set(el, true);
      const box = el.getBoundingClientRect();
      return { name: `${el.className} ${el.dataset.value ?? ''}`, x: Math.round(box.left), inNav: Boolean(el.closest('.paper-nav')) };
    });
    if (!stop) break;
    stops.push(stop);
  }
  return stops;
}

test('at 600 px Tab passes over the closed channel column and walks through it once it is open', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await resize(page, 600);
  const closed = await tabStops(page);
  assert.ok(closed.length > 3, 'Tab reaches the main column');
  assert.deepEqual(closed.filter((stop) => stop.inNav || stop.x < 0), [], 'nothing in or left of the closed column');

  await page.click('.nav-overlay-button');
  await page.waitForFunction(() => document.querySelector('.paper-nav').getBoundingClientRect().x >= 0);
  const open = await tabStops(page);
  assert.ok(open.some((stop) => stop.inNav && stop.name === 'paper-row games'), 'the open column is reachable');

  await page.click('.paper-row[data-value=news]');
  assert.deepEqual((await tabStops(page)).filter((stop) => stop.inNav), [], 'closed again by the choice');

  // By keys: the column opens with the focus on its close button, and closing hands the focus back to the header.
  const focused = () => page.evaluate(() => document.activeElement.className);
  await page.focus('.nav-overlay-button');
  await page.keyboard.press('Enter');
  assert.equal(await focused(), 'icon-btn nav-close');
  await page.keyboard.press('Enter');
  assert.equal(await focused(), 'icon-btn nav-overlay-button');
  await resize(page, 1280);
  assert.ok((await tabStops(page)).some((stop) => stop.inNav), 'the wide layout has the column in reach');
  s.assertClean();
});

const panelWidth = (page) => page.locator('.live-members-panel').evaluate((el) => el.getBoundingClientRect().width);

test('the members panel closes when the window narrows and is min(210 px, 62 %) wide there', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await openPanel(page);
  assert.equal(await panelWidth(page), 190);
  await resize(page, 1000);
  assert.equal(await page.locator('.live-members-panel').count(), 1, 'a resize within the wide layout keeps it');

  // A voice channel opens its own panel; both close on the way into the narrow layout and stay closed on the way back.
  await page.click('.paper-row[data-value=lobby]');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.live-members-panel').count(), 1);
  await resize(page, 600);
  assert.equal(await page.locator('.live-members-panel').count(), 0, 'the voice panel closed');
  await page.click('.nav-overlay-button');
  await page.click('.paper-row[data-value=general]');
  assert.equal(await page.locator('.live-members-panel').count(), 0, 'the text panel closed as well');

  for (const [width, expected] of [[600, () => 210], [320, (main) => main * 0.62]]) {
    await resize(page, width);
    if (!(await page.locator('.live-members-panel').count())) await openPanel(page);
    const main = await page.locator('.paper-main').evaluate((el) => el.clientWidth);
    assert.ok(Math.abs((await panelWidth(page)) - expected(main)) < 1, `${width} px: ${await panelWidth(page)} px`);
  }
  await resize(page, 1280);
  assert.equal(await panelWidth(page), 190, 'back to the wide layout the open panel is 190 px again');
  s.assertClean();
});

// Parts of an open dialog or popover that stand outside the window, where no scrolling brings them back.
function outsideWindow(page) {
  return page.evaluate(() => {
    const found = [];
    const surfaces = document.querySelectorAll('dialog[open], :popover-open, .maro-context-menu:not([hidden]), #voice-member-tip:not([hidden])');
    for (const surface of surfaces) {
      for (const el of [surface, ...surface.querySelectorAll('*')]) {
        const box = el.getBoundingClientRect();
        if (!box.width || !box.height) continue;
        let left = box.left;
        let right = box.right;
        for (let clip = el.parentElement; clip && clip !== document.body; clip = clip.parentElement) {
          if (getComputedStyle(clip).overflowX === 'visible') continue;
          const room = clip.getBoundingClientRect();
          left = Math.max(left, room.left);
          right = Math.min(right, room.right);
        }
        if (right > left && (left < -0.5 || right > innerWidth + 0.5)) {
          found.push(`${el.localName}.${el.className} ${Math.round(left)}..${Math.round(right)}`);
        }
      }
    }
    return found;
  });
}

// Parts of an open dialog or popover that a card or another box with hidden overflow cuts off at its side: a scroll box
// can be scrolled, a card cannot.
function cutByCard(page) {
  return page.evaluate(() => {
    const found = [];
    const surfaces = document.querySelectorAll('dialog[open], :popover-open, .maro-context-menu:not([hidden]), #voice-member-tip:not([hidden])');
    for (const surface of surfaces) {
      for (const el of surface.querySelectorAll('*')) {
        const box = el.getBoundingClientRect();
        if (!box.width || !box.height) continue;
        for (let clip = el.parentElement; clip && clip !== surface.parentElement; clip = clip.parentElement) {
          const overflow = getComputedStyle(clip).overflowX;
          if (overflow === 'auto' || overflow === 'scroll') break;
          if (overflow === 'visible') continue;
          const room = clip.getBoundingClientRect();
          if (box.left < room.left - 0.5 || box.right > room.right + 0.5) {
            found.push(`${el.localName}.${el.className} ${Math.round(box.left)}..${Math.round(box.right)} in ${clip.localName}.${clip.className}`);
            break;
          }
        }
      }
    }
    return found;
  });
}

test('every dialog and the screen picker fit a 360 px window, each picker tab in reach', async (t) => {
  const s = await ownerSession(t, { owner: 'Оченьдлинноеимяучастникабезпробе', serverName: 'Д'.repeat(48) });
  const { page } = s;
  await createRole(s.server, s.account, 'Р'.repeat(40));
  await joinRoom(page, 'lobby');
  await resize(page, 360, 740);

  const types = await page.evaluate(() => Object.keys(settings));
  for (const type of types) {
    await page.evaluate((name) => openDialog(name, { channel: 'general', member: 1, value: 'ch-1-general' }), type);
    assert.deepEqual(await outsideWindow(page), [], type);
    assert.deepEqual(await cutByCard(page), [], type);
    await page.evaluate(() => closeDialog());
  }
  for (const section of ['profile', 'roles', 'members']) {
    await openSettings(page, section);
    assert.deepEqual(await outsideWindow(page), [], `settings: ${section}`);
    assert.deepEqual(await cutByCard(page), [], `settings: ${section}`);
  }
  await page.keyboard.press('Escape');
  await page.click('.nav-overlay-button');
  await page.click('.voice-account .identity');
  await page.waitForSelector('#settings[open] .public-profile');
  assert.deepEqual(await outsideWindow(page), [], 'own profile');
  assert.deepEqual(await cutByCard(page), [], 'own profile');
  await page.keyboard.press('Escape');

  await page.click('.voice-call [data-action=screen]');
  const picker = page.locator('#screen-picker[open]');
  for (const tab of ['Весь экран', 'Устройства', 'Приложения']) {
    await picker.locator('[data-screen-tab]', { hasText: tab }).click();
    assert.equal(await picker.locator('[data-screen-tab][aria-pressed="true"]').textContent(), tab);
    assert.deepEqual(await outsideWindow(page), [], `picker: ${tab}`);
  }
  s.assertClean();
});

const boxOf = (locator) => locator.evaluate((el) => {
  const box = el.getBoundingClientRect();
  return { left: box.left, right: box.right, top: box.top, bottom: box.bottom };
});
const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

test('at 390 px the voice hover card covers neither its entry nor, from the stage, the members panel', async (t) => {
  const s = await voiceServer(t, ['Ада'], { viewport: { width: 390, height: 844 } });
  const { page } = s.people[0];
  await page.click('.nav-overlay-button');
  await joinRoom(page, 'lobby');
  await page.locator('.live-members-panel [data-live-roster-tab=room]').click();
  const tip = page.locator('#voice-member-tip');
  const panel = page.locator('.live-members-panel');
  for (const [place, entry, clearOfPanel] of [
    ['stage tile', page.locator('.voice-stage [data-voice-member]').first(), true],
    ['panel row', panel.locator('[data-voice-member]').first(), false],
  ]) {
    await page.mouse.move(1, 1);
    await entry.hover({ position: { x: 5, y: 5 } });
    await tip.waitFor();
    const card = await boxOf(tip);
    assert.ok(card.left >= 8 && card.right <= 382 && card.top >= 8 && card.bottom <= 836, `${place}: inside the window`);
    assert.ok(!overlap(card, await boxOf(entry)), `${place}: the entry stays visible`);
    if (clearOfPanel) assert.ok(!overlap(card, await boxOf(panel)), `${place}: clear of the members panel`);
  }
  s.assertClean();
});

// Whether the focused control is the one `selector` finds, and one a person can reach (not in the closed column).
const focusedOn = (page, selector) => page.evaluate((wanted) =>
  document.activeElement.matches(wanted) && !document.activeElement.closest('[inert]'), selector);

test('a channel chosen or a room joined from the narrow column leaves the focus in the channel, else on the header', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  const openColumn = async (width) => {
    if (width > 780) return;
    await page.focus('.nav-overlay-button');
    await page.keyboard.press('Enter');
  };
  const choose = async (row, how) => {
    if (how === 'tap') return page.click(`.paper-row[data-value=${row}]`);
    await page.focus(`.paper-row[data-value=${row}]`);
    await page.keyboard.press(how);
  };
  const composer = '.concept-composer input';
  const header = '.paper-head .nav-overlay-button';
  // [window width, how the row is chosen, the row, where the focus is then]
  const choices = [
    [600, 'Enter', 'news', composer],
    [600, 'tap', 'games', composer],
    [600, 'tap', 'team', header],
    [1280, 'Enter', 'general', '.paper-row[data-value=general]'],
  ];
  for (const [width, how, row, focus] of choices) {
    await resize(page, width);
    await openColumn(width);
    await choose(row, how);
    await page.waitForSelector(`.paper-row[data-value=${row}][aria-current=page]`);
    assert.ok(await focusedOn(page, focus), `${width} px, ${row} by ${how}: ${focus}`);
    await page.keyboard.press('Escape'); // a voice row's join popover
  }

  // Joining by keys: Enter on the row, Enter on the popover's button.
  const joins = [[1280, 'lobby', '.paper-row[data-value=lobby]'], [390, 'team', header]];
  for (const [width, room, focus] of joins) {
    await resize(page, width);
    await openColumn(width);
    await choose(room, 'Enter');
    await page.waitForFunction(() => document.activeElement.matches('#voice-join-popover [data-voice-join]'));
    await page.keyboard.press('Enter');
    await page.waitForSelector(`.voice-dock .voice-call`);
    await page.waitForFunction((id) => conceptState.room === id, room);
    assert.ok(await focusedOn(page, focus), `${width} px, joined ${room}: ${focus}`);
    }
  s.assertClean();
});

// Rows of buttons that must show every button whole: each inside its row's box and its label uncut, and the row with
// nothing hidden past its edge.
function cutButtons(page, rowSelector) {
  return page.evaluate((query) => {
    const rows = [...document.querySelectorAll(query)].filter((row) => row.getClientRects().length);
    if (!rows.length) return [`nothing drawn for ${query}`];
    const found = [];
    for (const row of rows) {
      const room = row.getBoundingClientRect();
      if (row.scrollWidth > row.clientWidth + 1) found.push(`${query}: ${row.scrollWidth} px in ${row.clientWidth} px`);
      for (const button of row.querySelectorAll('button')) {
        const box = button.getBoundingClientRect();
        const label = button.textContent.trim();
        if (box.left < room.left - 0.5 || box.right > room.right + 0.5) found.push(`"${label}" ${Math.round(box.left)}..${Math.round(box.right)} outside ${Math.round(room.left)}..${Math.round(room.right)}`);
        for (const part of [button, ...button.querySelectorAll('*')]) {
          if (part.scrollWidth > part.clientWidth + 1 && getComputedStyle(part).overflowX !== 'visible') found.push(`"${label}" cut`);
        }
      }
    }
    return found;
  }, rowSelector);
}

test('at phone widths a voice room chosen in the column offers its join at the open room, clear of the members panel', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  const popover = '#voice-join-popover';
  const found = [];
  for (const [width, height] of [[390, 844], [360, 740]]) {
    await resize(page, width, height);
    for (const how of ['tap', 'Enter']) {
      await page.click('.nav-overlay-button');
      await page.waitForFunction(() => document.querySelector('.paper-nav').getBoundingClientRect().x >= 0);
      if (how === 'tap') await page.click('.paper-row[data-value=lobby]');
      else {
        await page.focus('.paper-row[data-value=lobby]');
        await page.keyboard.press('Enter');
      }
      await page.waitForSelector(`${popover}:popover-open`);
      await page.locator('.live-members-panel').waitFor();
      const faults = await page.evaluate((query) => {
        const box = document.querySelector(query).getBoundingClientRect();
        const title = document.querySelector('.paper-head h1').getBoundingClientRect();
        const panel = document.querySelector('.live-members-panel').getBoundingClientRect();
        const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
        const out = [];
        if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) out.push('outside the window');
        if (meet(box, panel)) out.push('over the members panel');
        if (meet(box, title)) out.push('over the title');
        // Beside the title it offers, not somewhere down the page where the closed column's row stood.
        if (box.bottom < title.top - 24 || box.top > title.bottom + 24) out.push(`${Math.round(box.top)}..${Math.round(box.bottom)} away from the title at ${Math.round(title.top)}..${Math.round(title.bottom)}`);
        return out;
      }, popover);
      found.push(...faults.map((fault) => `${width} px, ${how}: ${fault}`));
      await page.keyboard.press('Escape');
      await page.waitForFunction((query) => !document.querySelector(query).matches(':popover-open'), popover);
    }
  }
  assert.deepEqual(found, []);
  s.assertClean();
});

test('at 390 and 360 px the own card and the role editor show every button whole', async (t) => {
  const s = await ownerSession(t, { open: false });
  const role = await createRole(s.server, s.account, 'Модераторы');
  await createRole(s.server, s.account, 'Гости');
  await assignRoles(s.server, s.account, s.account.id, [role.id]);
  await openMainPage(s.page, s.server.origin);
  const { page } = s;
  const surfaces = [
    ['own card', async () => {
      if (!(await page.locator('.live-members-panel').count())) await openPanel(page);
      await page.click(`.live-server-member[data-live-member="${s.account.id}"]`);
      await page.waitForSelector('#settings[open] .public-profile.is-own');
    }, ['.public-profile.is-own', '.public-profile-actions']],
    ['role editor', async () => {
      await openSettings(page, 'roles');
      await page.click(`[data-live-role-command="edit"][data-value="${role.id}"]`);
      await page.waitForSelector('.live-role-editor');
    }, ['.live-role-side', '.live-role-tabs']],
  ];
  for (const width of [390, 360]) {
    await resize(page, width, 800);
    for (const [surface, open, rows] of surfaces) {
      await open();
      for (const row of rows) assert.deepEqual(await cutButtons(page, row), [], `${width} px, ${surface}: ${row}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#settings', { state: 'hidden' });
    }
  }
  s.assertClean();
});

// What a person cannot see of each element found by `selectors` (the first drawn match of each): a part outside the
// window or outside a box that clips it, or another box over its centre.
function outOfSight(page, selectors) {
  return page.evaluate((queries) => queries.flatMap((query) => {
    const el = [...document.querySelectorAll(query)].find((found) => found.getClientRects().length);
    if (!el) return [`nothing drawn for ${query}`];
    const box = el.getBoundingClientRect();
    const rooms = [{ left: 0, top: 0, right: innerWidth, bottom: innerHeight }];
    for (let clip = el.parentElement; clip; clip = clip.parentElement) {
      if (getComputedStyle(clip).overflowY !== 'visible' || getComputedStyle(clip).overflowX !== 'visible') rooms.push(clip.getBoundingClientRect());
    }
    if (rooms.some((room) => box.left < room.left - 0.5 || box.right > room.right + 0.5 || box.top < room.top - 0.5 || box.bottom > room.bottom + 0.5)) {
      return [`${query} is not all in sight`];
    }
    const hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    return el.contains(hit) ? [] : [`${query} lies under ${hit?.localName}.${hit?.className}`];
  }), selectors);
}

// Texts a person cannot read: cut short at their box's edge, or squeezed to a few letters a line.
function squeezed(page, selector) {
  return page.evaluate((query) => {
    const elements = [...document.querySelectorAll(query)].filter((el) => el.getClientRects().length);
    if (!elements.length) return [`nothing drawn for ${query}`];
    return elements.flatMap((el) => {
      const text = el.textContent.trim();
      if (el.scrollWidth > el.clientWidth + 1) return [`"${text}" cut: ${el.scrollWidth} px in ${el.clientWidth} px`];
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom))).size;
      return lines > 1 && text.length / lines < 6 ? [`"${text}" drawn in ${lines} lines`] : [];
    });
  }, selector);
}

// Rows found by `selector` whose name is cut short with no title that gives it whole.
function cutUntitled(page, selector) {
  return page.$$eval(selector, (rows) => rows.flatMap((row) => {
    const name = row.querySelector('span:last-child');
    const cut = name.scrollWidth > name.clientWidth + 1;
    return cut && row.title !== name.textContent ? [`"${name.textContent}" is cut with the title "${row.title}"`] : [];
  }));
}

// Sideways scrolling inside the boxes found by `selector`.
function sideways(page, selector) {
  return page.$$eval(selector, (boxes) => boxes.filter((box) => box.scrollWidth > box.clientWidth + 1)
    .map((box) => `${box.localName}.${box.className} scrolls sideways: ${box.scrollWidth} px in ${box.clientWidth} px`));
}

// Boxes found by `inner` that reach out of the first box found by `outer` on the left or right.
function sticksOut(page, inner, outer) {
  return page.evaluate(([part, whole]) => {
    const room = document.querySelector(whole)?.getBoundingClientRect();
    if (!room) return [`nothing drawn for ${whole}`];
    return [...document.querySelectorAll(part)].map((el) => el.getBoundingClientRect())
      .filter((box) => box.left < room.left - 0.5 || box.right > room.right + 0.5 || box.top < room.top - 0.5 || box.bottom > room.bottom + 0.5)
      .map((box) => `${part} ${Math.round(box.left)}..${Math.round(box.right)} outside ${whole} ${Math.round(room.left)}..${Math.round(room.right)}`);
  }, [inner, outer]);
}

// The last characters of each heading found by `selector` (its count) outside the heading's own box.
function countCut(page, selector) {
  return page.$$eval(selector, (headings) => headings.flatMap((heading) => {
    const walker = document.createTreeWalker(heading, NodeFilter.SHOW_TEXT);
    let last = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.trim()) last = node;
    const digits = /\d+\s*$/.exec(last.data);
    const range = document.createRange();
    range.setStart(last, digits.index);
    range.setEnd(last, last.data.length);
    const count = range.getBoundingClientRect();
    const box = heading.getBoundingClientRect();
    return count.right > box.right + 0.5 || count.left < box.left - 0.5 ? [`the count of "${heading.textContent}" is cut`] : [];
  }));
}

// Each foot control sharing a line with the screen picker's summary.
function besideSummary(page) {
  return page.evaluate(() => {
    const summary = document.querySelector('#screen-picker .screen-summary').getBoundingClientRect();
    return [...document.querySelector('#screen-picker .screen-picker-foot').children]
      .filter((el) => !el.matches('.screen-summary') && getComputedStyle(el).position !== 'absolute' && el.getClientRects().length)
      .filter((el) => { const box = el.getBoundingClientRect(); return box.top < summary.bottom - 0.5 && summary.top < box.bottom - 0.5; })
      .map((el) => `${el.localName}.${el.className} beside the summary`);
  });
}

// Texts found by `selector` that a person cannot read whole on one line: drawn on more lines than one, or cut at the
// edge of their own box or of a box that clips them.
function notOneLine(page, selector) {
  return page.evaluate((query) => {
    const elements = [...document.querySelectorAll(query)].filter((el) => el.getClientRects().length);
    if (!elements.length) return [`nothing drawn for ${query}`];
    return elements.flatMap((el) => {
      const text = el.textContent.trim();
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom))).size;
      if (lines !== 1) return [`"${text}" drawn in ${lines} lines`];
      const words = range.getBoundingClientRect();
      for (let clip = el; clip; clip = clip.parentElement) {
        if (clip !== el && getComputedStyle(clip).overflowX === 'visible') continue;
        const room = clip.getBoundingClientRect();
        if (words.left < room.left - 0.5 || words.right > room.right + 0.5) return [`"${text}" cut by ${clip.localName}.${clip.className}`];
      }
      return [];
    });
  }, selector);
}

// Makes text channels in the voice category from its "+" until the new one's row lies past the first screen of the
// list, and tells what a person cannot see of that row, the open one, then.
async function newChannelRow(page) {
  for (let made = 0; made < 10; made++) {
    if ((await page.getAttribute('.nav-overlay-button', 'aria-pressed')) !== 'true') await page.click('.nav-overlay-button');
    await page.click('.nav-add[data-value="1"]');
    await page.click('#admin-menu [data-menu-item=createChannel]');
    await page.fill('[name=admin-name]', `смена-${made}`);
    await page.selectOption('[name=kind]', 'text');
    await page.click('#settings [type=submit]');
    await page.waitForSelector('#settings', { state: 'hidden' });
    const open = page.locator('.paper-folders .paper-row[aria-current="page"]');
    assert.equal(await open.locator('.paper-row-name').textContent(), `смена-${made}`);
    const past = await open.evaluate((row) => {
      const list = row.closest('.paper-folders');
      return row.getBoundingClientRect().bottom - list.getBoundingClientRect().top + list.scrollTop > list.clientHeight;
    });
    if (past) {
      return outOfSight(page, ['.paper-folders .paper-row[aria-current="page"]']);
    }
  }
  return ['no new row fell past the first screen of the list'];
}

// A refusal of the role editor's `command`: where the line and the pressed button stand, and whether the sticky
// save bar grew for it.
async function roleRefusal(page, command) {
  const bar = () => page.locator('.live-role-save').evaluate((el) => el.getBoundingClientRect().height);
  const before = await bar();
  await page.click(`[data-live-role-command="${command}"]`);
  await page.waitForSelector('[data-settings-error]:not([hidden])');
  const faults = await outOfSight(page, ['[data-settings-error]', `[data-live-role-command="${command}"]`]);
  if ((await bar()) > before + 0.5) faults.push(`the save bar grew from ${before} px to ${await bar()} px`);
  return faults;
}

test('at phone widths settings, panels, cards and the feed keep every text readable and every control in sight', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  const long = await createRole(s.server, s.account, 'Старшие модераторы ночной смены сервера');
  const guests = await createRole(s.server, s.account, 'Гости');
  const member = await registerAccount(s.server, 'Борис');
  await assignRoles(s.server, s.account, member.id, [long.id]);
  await assignRoles(s.server, s.account, s.account.id, [long.id]);
  const first = await say(s.server, s.account, 'Кто сегодня дежурит ночью? Напишите, пожалуйста, до девяти вечера, чтобы я успел составить список');
  await say(s.server, member, 'Я', 'general', first.id);
  await openMainPage(page, s.server.origin);
  await joinRoom(page, 'lobby');
  await page.click('.paper-row[data-value=general]');

  // A second browser that draws its scrollbars, as desktop systems do.
  const { page: barsPage, problems: barsProblems } = await pageWithScrollbars(t, s.account.cookie, s.server.origin);
  await openMainPage(barsPage, s.server.origin);

  const fromColumn = async (target, width) => {
    if (width <= 780 && (await target.getAttribute('.nav-overlay-button', 'aria-pressed')) !== 'true') await target.click('.nav-overlay-button');
  };
  const editor = async (role) => {
    await openSettings(page, 'roles');
    // The editor stays open from one visit of the window to the next.
    if (await page.locator('.live-role-editor').count()) await page.click('[data-live-role-command="back"]');
    await page.click(`.live-role-row [data-live-role-command="edit"][data-value="${role}"]`);
    await page.waitForSelector('.live-role-editor');
  };
  // [place, window widths, the page, how it is opened, what the person cannot see or read there]
  const places = [
    ['role editor: a refused save', [390, 360], page, async () => {
      await editor(guests.id);
      await page.fill('[name="role-name"]', '');
    }, () => roleRefusal(page, 'save')],
    ['role editor: a save refused for the name left empty, from either tab', [390, 360], page, async (width) => {
      await editor(guests.id);
      await page.fill('[name="role-name"]', '');
      // At the wider width the save is pressed from the rights: the refusal shows the name's tab again.
      if (width === 390) await page.click('[data-live-role-tab="rights"]');
      await page.click('[data-live-role-command="save"]');
      await page.waitForSelector('[data-settings-error]:not([hidden])');
    }, async () => [...await outOfSight(page, ['[name="role-name"]', '[data-settings-error]', '[data-live-role-command="save"]']),
      ...await page.evaluate(() => (document.activeElement?.name === 'role-name' ? [] : [`the focus is on ${document.activeElement?.localName}`]))]],
    ['app settings page tabs', [390, 360], page, async (width) => {
      await fromColumn(page, width);
      await page.click('.voice-account [data-action="appSettings"]');
      await page.waitForSelector('#settings[open] .dialog-nav');
    }, () => notOneLine(page, '#settings .dialog-nav button')],
    ['role editor: a refused copy', [390, 360], page, async () => {
      await editor(guests.id);
      await page.route('**/copy', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'Роль недоступна или достигнут лимит ролей.' }) }));
      await page.click('.live-role-title summary');
      await page.click('.live-role-title [data-live-role-command="copy"]');
    }, () => roleRefusal(page, 'apply-copy')],
    ['invite dialog with its link', [390, 360], page, async (width) => {
      await fromColumn(page, width);
      await page.click('.paper-nav .invite-button');
      await page.click('#settings [type=submit]');
      await page.waitForSelector('[data-invite-result]:not([hidden])');
    }, async () => [...await outsideWindow(page), ...await cutByCard(page), ...await sideways(page, '#settings, #settings :is(form, div, section)'),
      ...await outOfSight(page, ['[data-action="copyInvite"]'])]],
    ['assignment page with the roles open', [600, 390, 360], page, async () => {
      await openSettings(page, 'members');
      for (const summary of await page.locator('.live-role-assign summary').all()) await summary.click();
    }, async () => [...await squeezed(page, '.live-member-row .server-row-text > *'), ...await outsideWindow(page)]],
    ['role editor: the side list', [1280, 390], page, () => editor(guests.id),
      async () => [...await sticksOut(page, '.live-role-side-item', '.live-role-side'), ...await cutUntitled(page, '.live-role-side-item')]],
    ['role list', [390, 360], page, async () => {
      await openSettings(page, 'roles');
      if (await page.locator('.live-role-editor').count()) await page.click('[data-live-role-command="back"]');
    },
      () => squeezed(page, '.live-role-row .server-row-text b')],
    ['members panel', [1280, 390], page, () => openPanel(page), () => countCut(page, '.role-heading')],
    ['reply quote', [1280, 390], page, async () => page.waitForSelector('.paper-chat-message > .paper-quote'), async () => [
      ...await sticksOut(page, '.paper-chat-message:has(> .paper-quote) > .paper-quote', '.paper-chat-message:has(> .paper-quote)'),
      ...await sideways(page, '.paper-scroll')]],
    ['own profile card', [600, 390, 360], page, async (width) => {
      await fromColumn(page, width);
      await page.click('.voice-account .identity');
      await page.waitForSelector('#settings[open] .public-profile.is-own');
    }, () => sticksOut(page, '.public-profile-close', '.public-profile.is-own')],
    ['screen picker', [530, 390, 360], page, async (width) => {
      await fromColumn(page, width);
      await page.click('.voice-call [data-action=screen]');
      await page.waitForSelector('#screen-picker[open]');
    }, () => besideSummary(page)],
    ['settings section list', [1280, 1024, 800], barsPage, () => openSettings(barsPage, 'profile'),
      () => sideways(barsPage, '.server-settings-nav')],
    // Last: it opens channels of its own.
    ['a new channel made from the column, in a call', [390, 360], page, () => {}, () => newChannelRow(page)],
  ];
  const found = [];
  for (const [place, widths, target, open, faults] of places) {
    for (const width of widths) {
      await resize(target, width, width <= 390 ? (width === 360 ? 740 : 844) : 800);
      await open(width);
      found.push(...(await faults()).map((fault) => `${width} px, ${place}: ${fault}`));
      for (const surface of ['#settings', '#screen-picker']) {
        if (await target.locator(`${surface}[open]`).count()) {
          await target.keyboard.press('Escape');
          await target.waitForSelector(surface, { state: 'hidden' });
        }
      }
      if (await target.locator('.live-members-panel').count()) await target.click('.paper-head [data-concept="paperMembers"]');
      if ((await target.getAttribute('.nav-overlay-button', 'aria-pressed')) === 'true') await target.click('.nav-close');
      await page.unroute('**/copy');
    }
  }
  assert.deepEqual(found, []);
  assert.deepEqual(barsProblems, []);
  s.assertClean();
});
