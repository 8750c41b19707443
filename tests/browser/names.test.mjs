// Names that people choose, drawn wherever the page shows them: one without a break point stays inside its box
// (wrapped or cut with an ellipsis), and one holding a right-to-left override turns no text after it.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ownerSession, memberSession, openMainPage } from './support/session.mjs';
import { createRole, assignRoles, openPanel, openSettings, withNotice } from './support/members.mjs';
import { say, chatLoaded } from './support/chat.mjs';
import { channelModel, modelKey } from './support/local-channels.mjs';
import { chooseFromMenu } from './support/menus.mjs';

const nickname = 'Оченьдлинноеимяучастникабезпробе'; // 32 letters, the longest nickname
const roleName = 'Р'.repeat(40);
const serverName = 'С'.repeat(48);
const channelName = 'каналсоченьдлиннымназваниембезединогопробела';

// Each drawn name: inside its parent and the window, and either whole in its own box or cut with an ellipsis.
function misfits(page, selector) {
  return page.evaluate((query) => {
    const elements = [...document.querySelectorAll(query)].filter((el) => el.getClientRects().length);
    if (!elements.length) return [`nothing drawn for ${query}`];
    return elements.filter((el) => {
      const style = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      const room = el.parentElement.getBoundingClientRect();
      const inside = box.left >= room.left - 1 && box.right <= room.right + 1 && box.right <= innerWidth + 1;
      // A flex box draws no ellipsis of its own, whatever its style says.
      const cut = style.textOverflow === 'ellipsis' && style.overflowX === 'hidden' && style.whiteSpace === 'nowrap' &&
        !style.display.includes('flex');
      const whole = style.display === 'inline' || el.scrollWidth <= el.clientWidth + 1;
      return !(inside && (cut || whole));
    }).map((el) => `${query}: ${Math.round(el.getBoundingClientRect().width)} px in ${Math.round(el.parentElement.getBoundingClientRect().width)} px`);
  }, selector);
}

async function longNamesSession(t) {
  const s = await ownerSession(t, { owner: nickname, serverName, open: false });
  const model = channelModel();
  model[0].rooms[0].name = channelName;
  await s.context.addInitScript(([key, value]) => {
    if (!localStorage.getItem(key)) localStorage.setItem(key, value);
  }, [modelKey, JSON.stringify(model)]);
  const role = await createRole(s.server, s.account, roleName);
  await assignRoles(s.server, s.account, s.account.id, [role.id]);
  await say(s.server, s.account, 'сообщение');
  await openMainPage(s.page, s.server.origin);
  await chatLoaded(s.page);
  return s;
}

test('names without a break point stay inside their boxes at 1280 and at 390 px', async (t) => {
  const s = await longNamesSession(t);
  const { page } = s;
  const places = [
    ['feed and rail', async () => {}, ['.paper-message-body > strong', '.paper-serverbar-name', '.slot-label']],
    ['channel column', async (narrow) => narrow && page.click('.nav-overlay-button'),
      ['.paper-row-name', '.server-title strong', '.identity-text strong']],
    ['server menu', async () => page.click('.current-server'), ['.concept-picker [data-concept="server"] span:last-child']],
    ['members panel', async (narrow) => {
      await page.keyboard.press('Escape');
      if (narrow) await page.click('.nav-close');
      await openPanel(page);
    }, ['.live-member-name', '.role-heading']],
    ['profile window', async () => {
      await page.click('.live-server-member');
      await page.waitForSelector('#settings[open] .public-profile');
    }, ['.public-profile-name', '.live-role-tag [data-role-style]']],
    ['profile server tab', async () => page.click('#profile-tab-server'), ['.profile-server b']],
    ['role list', async () => openSettings(page, 'roles'), ['.live-role-row .server-row-text b']],
    ['assignment page', async () => openSettings(page, 'members'), ['.server-row-text b', '.server-row-text small']],
    ['channel header', async () => page.keyboard.press('Escape'), ['.paper-head-name']],
  ];
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 844 });
    await page.waitForFunction((w) => innerWidth === w, width);
    for (const [place, open, selectors] of places) {
      await open(width < 780);
      for (const selector of selectors) assert.deepEqual(await misfits(page, selector), [], `${width} px, ${place}`);
    }
    await page.click('.paper-head [data-concept=paperMembers]');
  }
  s.assertClean();
});

// Where every character of the element's text after `name` (and before `until`, when given) stands ({x, top}), in
// text order; controls and blanks draw nothing.
function characterPlaces(locator, name = '', until = '') {
  return locator.evaluate((el, [after, before]) => {
    const start = after ? el.textContent.indexOf(after) + after.length : 0;
    const end = before ? el.textContent.indexOf(before, start) : el.textContent.length;
    const places = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let offset = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (offset + i < start || offset + i >= end || /[\s\u2066-\u2069\u202a-\u202e]/.test(node.data[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getBoundingClientRect();
        places.push({ x: Math.round(box.left), top: Math.round(box.top) });
      }
      offset += node.data.length;
    }
    return places;
  }, [name, until]);
}

// Each character right of the one before on its line, or on a line further down.
const leftToRight = (places) => places.length > 1 && places.every((place, i) => {
  if (i === 0) return true;
  const before = places[i - 1];
  return Math.abs(place.top - before.top) < 3 ? place.x > before.x : place.top > before.top;
});

test('a name holding a right-to-left override turns nothing after it: message time, role heading, mention notice', async (t) => {
  const s = await ownerSession(t);
  const turned = '\u202Eабв';
  const member = await memberSession(t, s, turned, { open: false });
  const role = await createRole(s.server, s.account, '\u202EРоль');
  await assignRoles(s.server, s.account, member.account.id, [role.id]);
  const { page } = s;
  const sent = await say(s.server, member.account, 'обычный текст');
  await page.locator(`[data-message-id="live-${sent.id}"] time`).waitFor();
  const time = page.locator(`[data-message-id="live-${sent.id}"] time`);
  assert.ok(leftToRight(await characterPlaces(time)), `the time ${await time.textContent()} reads left to right`);

  await openPanel(page);
  const heading = page.locator('.role-heading', { hasText: '\u202EРоль' });
  assert.ok(leftToRight(await characterPlaces(heading, '\u202EРоль')), 'the count after the role name reads left to right');

  await say(s.server, member.account, '@everyone привет');
  const notice = page.locator('.notice', { hasText: 'упоминает всех' });
  await notice.waitFor();
  assert.equal(await notice.textContent(), `\u2068${turned}\u2069 упоминает всех в #\u2068общий\u2069`);
  assert.ok(leftToRight(await characterPlaces(notice, turned)), 'the notice reads on after the name');
  s.assertClean();
  member.assertClean();
});

test('names with a right-to-left override in the settings: the sync hint and the move note wrap a long one, the audit log reads on', async (t) => {
  const owner = '\u202Eабв';
  const category = '\u202E' + 'К'.repeat(63); // 64 letters, the longest category name, without a break point
  const s = await ownerSession(t, { owner, open: false });
  const model = channelModel();
  model[0].categories[0].name = category;
  await s.context.addInitScript(([key, value]) => {
    if (!localStorage.getItem(key)) localStorage.setItem(key, value);
  }, [modelKey, JSON.stringify(model)]);
  await openMainPage(s.page, s.server.origin);
  const { page } = s;

  // Both notes stand in the dialog's scroll box: the name wraps inside it, and the words after it (the move note
  // ends with the name) read on. The move is kept, so the audit log has an entry of this person.
  const dialogNotes = [
    ['sync hint', () => chooseFromMenu(page, page.locator('.paper-row[data-value="general"]'), '#paper-channel-menu', 'Права доступа'),
      () => page.locator('#settings .dialog-foot [data-action=closeDialog]').click(), true],
    ['move note', () => page.locator('.paper-row[data-value="lobby"]').dragTo(page.locator('[data-admin-category="0"] .nav-heading')),
      () => withNotice(page, 'Изменения сохранены', () => page.locator('#settings .dialog-foot [type=submit]').click()), false],
  ];
  for (const [place, open, leave, followed] of dialogNotes) {
    await open();
    const note = page.locator('#settings .dialog-content p', { hasText: category }).first();
    await note.waitFor();
    const column = await page.locator('#settings .dialog-main').evaluate((el) => [el.scrollWidth, el.clientWidth]);
    assert.ok(column[0] <= column[1], `${place}: nothing hides past the dialog's side (${column[0]} px in ${column[1]} px)`);
    assert.deepEqual(await note.locator('bdi').allTextContents(), [category], `${place}: the name is isolated`);
    if (followed) assert.ok(leftToRight(await characterPlaces(note, category)), `${place}: the text after the name reads left to right`);
    await leave();
  }

  await openSettings(page, 'audit');
  const line = page.locator('.server-audit-row small').first();
  assert.deepEqual(await line.locator('bdi').evaluateAll((names) => names.map((el) => [el.textContent, getComputedStyle(el).unicodeBidi])),
    [[owner, 'isolate']], 'the name is isolated');
  assert.ok(leftToRight(await characterPlaces(line, owner)), `the date after the name reads left to right: ${await line.textContent()}`);
  s.assertClean();
});

test('names in invites: the row and the role summary isolate them, the numbers and the date read on; so does the tab title', async (t) => {
  const owner = '\u202Eабв';
  const role = '\u202EРоль';
  const serverName = 'שרת הלילה';
  const s = await ownerSession(t, { owner, serverName, open: false });
  const model = channelModel();
  model[0].roles[1].name = role;
  await s.context.addInitScript(([key, value]) => {
    if (!localStorage.getItem(key)) localStorage.setItem(key, value);
  }, [modelKey, JSON.stringify(model)]);
  await openMainPage(s.page, s.server.origin);
  const { page } = s;
  // The name keeps its own direction in the tab's plain text: " · Marovale" stays after it.
  assert.equal(await page.title(), `\u2068${serverName}\u2069 · Marovale`);

  await openSettings(page, 'invites');
  await page.click('[data-server-setting-action="invite-new"]');
  await page.selectOption('[name="invite-uses"]', '5');
  await page.click('.invite-roles summary');
  await page.check(`[name="invite-role"][value="${role}"]`);
  await page.check('[name="invite-role"][value="Участники"]');
  const summary = page.locator('[data-invite-roles-summary]');
  assert.deepEqual(await summary.locator('bdi').allTextContents(), [role, 'Участники'], 'the summary isolates each name');
  assert.ok(leftToRight(await characterPlaces(summary, role)), `the summary reads on after the name: ${await summary.textContent()}`);
  await page.click('#settings [type="submit"]');
  await page.waitForSelector('[data-invite-status]:text-is("Ссылка для предварительного просмотра.")');
  await page.click('.server-settings-nested .back-button');

  const line = page.locator('.server-row small').first();
  assert.deepEqual(await line.locator('bdi').evaluateAll((names) => names.map((el) => [el.textContent, getComputedStyle(el).unicodeBidi])),
    [[owner, 'isolate'], [role, 'isolate'], ['Участники', 'isolate']], 'the author and the role names are isolated');
  const text = await line.textContent();
  assert.match(text, /^\u202Eабв · 0 \/ 5 · \d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d · \u202EРоль, Участники$/);
  assert.ok(leftToRight(await characterPlaces(line, owner, role)), `the uses and the date read left to right: ${text}`);
  s.assertClean();
});
