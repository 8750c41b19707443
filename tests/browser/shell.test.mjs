// The main page's frame as a person meets it: landing, channel list, server menu, panel width, the narrow
// layout, copying ids, sign-out, and the rights that must not go stale while the page stays open.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { png } from './support/images.mjs';
import { ownerSession, openMainPage, rowNames, waitForMainPage } from './support/session.mjs';
import { setVisibility } from './support/visibility.mjs';

const icon = 'data:image/png;base64,' + png(128, 128, (x) => (x < 64 ? [200, 40, 90] : [40, 90, 200])).toString('base64');
const hostile = '<b>A&B "x"</b> &amp;';

const handleValue = (page) => page.locator('.channel-panel-resizer').getAttribute('aria-valuenow');

test('signing in lands on the server: its name and icon, the seeded channels by category', async (t) => {
  const s = await ownerSession(t, { serverName: 'Ночная смена', icon });
  const { page } = s;
  assert.equal(await page.title(), '\u2068Ночная смена\u2069 · Marovale');
  assert.equal(await page.locator('.current-server .server-profile-image').getAttribute('src'), icon);
  assert.equal(await page.locator('.current-server strong').textContent(), 'Ночная смена');
  assert.deepEqual(await page.locator('.nav-heading .nav-toggle').allTextContents(), ['Текстовые', 'Голосовые']);
  assert.deepEqual(await rowNames(page), ['общий', 'анонсы', 'поиск-игры', 'Лобби', 'Тактическая', 'AFK']);
  assert.equal(await page.locator('.paper-row[aria-current="page"]').getAttribute('data-value'), 'general');
  assert.equal(await page.locator('.paper-head h1').textContent(), '# общий');
  // The first mention poll answers at once and turns the indicator from 'pending' to 'online'.
  await page.locator('[data-live-status][data-connection="online"]').first().waitFor();
  s.assertClean();
});

test('hostile server and account names are shown as written, escaped once', async (t) => {
  const s = await ownerSession(t, { serverName: hostile, owner: '&amp;<i>' });
  const { page } = s;
  assert.equal(await page.title(), `\u2068${hostile}\u2069 · Marovale`);
  assert.equal(await page.locator('.current-server strong').textContent(), hostile);
  assert.equal(await page.locator('.paper-serverbar-name').textContent(), hostile);
  assert.equal(await page.locator('.paper-server-slot[data-concept=server]').getAttribute('aria-label'), hostile);
  assert.equal(await page.locator('.paper-server-slot .slot-label').first().textContent(), hostile);
  assert.equal(await page.locator('.current-server .icon').count() > 0, true, 'no icon: the moon mark');
  await page.click('.current-server');
  assert.equal(await page.locator('.concept-picker [data-concept=server]').textContent(), hostile);
  assert.equal(await page.locator('b, i').count(), 0, 'no markup of the names reached the page');
  assert.equal(await page.evaluate(() => ownProfile.name), '&amp;<i>');
  s.assertClean();
});

test('channels switch, categories collapse and keep focus on their toggle', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.click('.paper-row[data-value=news]');
  assert.equal(await page.locator('.paper-row[aria-current="page"]').getAttribute('data-value'), 'news');
  assert.equal(await page.locator('.paper-head h1').textContent(), '# анонсы');
  assert.equal(await page.locator('.concept-composer input').getAttribute('placeholder'), 'Сообщение в #анонсы');

  const toggle = '.nav-toggle[data-value="0"]';
  await page.click(toggle);
  assert.equal(await page.locator(toggle).getAttribute('aria-expanded'), 'false');
  assert.ok(await page.locator('#paper-channel-group-0').isHidden());
  assert.ok(await page.locator(toggle).evaluate((el) => el === document.activeElement), 'focus stays on the toggle');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator(toggle).getAttribute('aria-expanded'), 'true');
  assert.ok(await page.locator('#paper-channel-group-0').isVisible());

  await page.click('.paper-row[data-value=lobby]');
  assert.equal(await page.locator('.paper-head h1').textContent(), 'Лобби');
  assert.equal(await page.locator('.concept-composer').count(), 0, 'a voice channel has no composer');
  s.assertClean();
});

test('the server menu opens from the server button and closes on Escape and outside clicks', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.click('.current-server');
  assert.deepEqual(await page.locator('.concept-picker [role=menuitem]').allTextContents(), [
    'Настройки сервера', 'Пригласить на сервер', 'Уведомления сервера', 'Ночная смена', 'Подключиться к серверу',
  ]);
  assert.equal(await page.locator('.concept-picker a').getAttribute('href'), '/?choose=1');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.concept-picker').count(), 0);
  assert.ok(await page.locator('.current-server').evaluate((el) => el === document.activeElement));
  await page.click('.current-server');
  await page.click('.paper-head h1');
  assert.equal(await page.locator('.concept-picker').count(), 0);
  s.assertClean();
});

test('the channel panel width follows the mouse and the keys, is clamped and kept after reload', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  const handle = page.locator('.channel-panel-resizer');
  assert.equal(await handleValue(page), '272');
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 30, box.y + 200, { steps: 4 });
  assert.ok(await page.locator('#chat-view.channel-panel-resizing').count());
  await page.mouse.move(box.x + box.width / 2 + 500, box.y + 200, { steps: 4 });
  await page.mouse.up();
  assert.equal(await handleValue(page), '324', 'clamped to the maximum');
  assert.equal(await page.locator('#chat-view.channel-panel-resizing').count(), 0);
  assert.equal(Math.round((await page.locator('.paper-nav').boundingBox()).width), 324);

  await handle.focus();
  for (const [key, expected] of [['ArrowLeft', '314'], ['ArrowLeft', '304'], ['Home', '180'], ['ArrowLeft', '180'],
    ['ArrowRight', '190'], ['End', '324']]) {
    await page.keyboard.press(key);
    assert.equal(await handleValue(page), expected, key);
  }
  await page.keyboard.press('ArrowLeft');
  await page.reload();
  await waitForMainPage(page);
  assert.equal(await handleValue(page), '314');
  assert.equal(await page.evaluate(() => localStorage.getItem('marovale.channel-panel-width.v1')), '314');
  s.assertClean();
});

// Anything may redraw the app while the handle is held (a poll that changes the channel list); the drag goes on,
// its width is stored when the button comes up, and hovering the handle afterwards changes nothing.
test('a redraw in the middle of a drag neither ends it nor leaves the handle stuck to the pointer', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  const box = await page.locator('.channel-panel-resizer').boundingBox();
  const x = box.x + box.width / 2;
  await page.mouse.move(x, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(x - 20, box.y + 200, { steps: 2 });
  await page.evaluate(() => render());
  assert.ok(await page.locator('#chat-view.channel-panel-resizing').count(), 'still dragging after the redraw');
  await page.mouse.move(x - 50, box.y + 200, { steps: 3 });
  await page.mouse.up();
  assert.equal(await handleValue(page), '222');
  assert.equal(await page.evaluate(() => localStorage.getItem('marovale.channel-panel-width.v1')), '222');
  assert.equal(await page.locator('#chat-view.channel-panel-resizing').count(), 0);
  const handle = await page.locator('.channel-panel-resizer').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + 100);
  await page.mouse.move(handle.x + handle.width / 2 + 60, handle.y + 100, { steps: 3 });
  assert.equal(await handleValue(page), '222', 'a plain hover does not resize');
  s.assertClean();
});

// A menu is measured where it will fit: opened after the window shrank, it keeps its width instead of being
// squeezed against the edge it stood at before, and it stays 4 px inside the window.
test('a context menu opened at the window corner stays inside it at its own width', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  const openAt = (x, y) => page.evaluate(([cx, cy]) => {
    const row = document.querySelector('.paper-row[data-value=news]');
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: cx, clientY: cy }));
    const menu = document.getElementById('paper-channel-menu').getBoundingClientRect();
    return { right: innerWidth - menu.right, bottom: innerHeight - menu.bottom, width: menu.width, height: menu.height };
  }, [x, y]);
  const wide = await openAt(1279, 799);
  assert.deepEqual([Math.round(wide.right), Math.round(wide.bottom)], [4, 4]);
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1000, height: 800 });
  await page.waitForFunction(() => innerWidth === 1000);
  const narrow = await openAt(999, 799);
  assert.deepEqual([Math.round(narrow.right), Math.round(narrow.bottom)], [4, 4]);
  assert.deepEqual([narrow.width, narrow.height], [wide.width, wide.height], 'same size as before');
  s.assertClean();
});

test('the stored width is read with care and the viewport limits what is shown', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  for (const [stored, shown] of [['"wide"', '272'], ['500', '324'], ['{bad', '272'], ['300', '300']]) {
    await page.goto(s.url('/'));
    await page.evaluate((value) => localStorage.setItem('marovale.channel-panel-width.v1', value), stored);
    await openMainPage(page, s.server.origin);
    assert.equal(await handleValue(page), shown, stored);
  }
  const shows = (value) => page.waitForFunction(
    (v) => document.querySelector('.channel-panel-resizer').getAttribute('aria-valuenow') === v, value);
  await page.setViewportSize({ width: 800, height: 800 });
  await shows('210');
  assert.equal(await page.locator('.channel-panel-resizer').getAttribute('aria-valuemax'), '210');
  await page.setViewportSize({ width: 1280, height: 800 });
  await shows('300');
  assert.equal(await page.evaluate(() => localStorage.getItem('marovale.channel-panel-width.v1')), '300');
  s.assertClean();
});

test('at 600 px the channel list is an overlay that opens from the header and closes on a choice', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  // Crossing 790 px draws the app again, which closes the open channel-list menu; a resize that does not cross
  // leaves it open.
  await page.click('.admin-channel-tail', { button: 'right' });
  await page.setViewportSize({ width: 1000, height: 800 });
  // Media-query changes are delivered before the next frame's callbacks.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  assert.ok(await page.locator('#admin-menu').isVisible());
  await page.setViewportSize({ width: 600, height: 800 });
  await page.waitForSelector('#admin-menu', { state: 'hidden' });
  assert.ok(await page.locator('.channel-panel-resizer').isHidden());
  const nav = page.locator('.paper-nav');
  assert.ok((await nav.boundingBox()).x + (await nav.boundingBox()).width <= 0, 'the list is off screen');
  await page.click('.nav-overlay-button');
  assert.ok(await page.locator('#chat-view.mobile-open').count());
  assert.equal(await page.locator('.nav-overlay-button').getAttribute('aria-pressed'), 'true');
  await page.waitForFunction(() => document.querySelector('.paper-nav').getBoundingClientRect().x >= 0);
  assert.ok((await nav.boundingBox()).width <= 270);
  await page.click('.paper-row[data-value=games]');
  assert.equal(await page.locator('#chat-view.mobile-open').count(), 0);
  assert.equal(await page.locator('.paper-head h1').textContent(), '# поиск-игры');
  s.assertClean();
});

test('copying a channel id uses the clipboard, and a refused clipboard offers the id to select', async (t) => {
  const s = await ownerSession(t);
  const { page, context } = s;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.server.origin });
  await page.click('.paper-row[data-value=news]', { button: 'right' });
  await page.click('#paper-channel-menu [data-menu-item=copyId]');
  await page.waitForSelector('.notice:not([hidden])');
  assert.equal(await page.locator('.notice').textContent(), 'ID скопирован');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'ch-1-news');

  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
  });
  await page.click('.paper-row[data-value=general]', { button: 'right' });
  await page.click('#paper-channel-menu [data-menu-item=copyId]');
  await page.waitForSelector('#settings[open] [name=public-id]');
  assert.equal(await page.locator('#dialog-title').textContent(), 'Копировать ID');
  const box = page.locator('[name=public-id]');
  assert.equal(await box.inputValue(), 'ch-1-general');
  assert.deepEqual(await box.evaluate((el) => [el.selectionStart, el.selectionEnd, el === document.activeElement]), [0, 12, true]);
  await page.click('#settings .dialog-foot [data-action=closeDialog]');
  assert.ok(!(await page.locator('#settings').evaluate((el) => el.open)));
  s.assertClean();
});

async function pressLogout(page) {
  await page.evaluate(() => {
    const button = document.createElement('button');
    button.dataset.action = 'liveLogout';
    button.id = 'logout-probe';
    button.textContent = 'Выйти';
    document.body.append(button);
  });
  await page.click('#logout-probe');
}

test('signing out leads to the account page; a refused sign-out keeps the page', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.route('**/api/account/logout', (route) => route.fulfill({ status: 500, body: '{}' }));
  await pressLogout(page);
  await page.waitForSelector('.notice:not([hidden])');
  assert.equal(await page.locator('.notice').textContent(), 'Не удалось выйти из аккаунта');
  assert.ok(await page.locator('#logout-probe').isEnabled());
  await page.unroute('**/api/account/logout');
  await page.click('#logout-probe');
  await page.waitForURL(s.url('/'));
  await page.waitForSelector('html[data-stage=account]');
  const cookies = await s.context.cookies();
  const answer = await page.evaluate(() => fetch('/api/members').then((r) => r.status));
  assert.equal(answer, 401, `the session ended (${cookies.length} cookies left)`);
  s.assertClean();
});

// The rights that sending, voice and screen sharing depend on come from the directory; it is read again
// every 30 s while the page is visible, at once when it becomes visible, and at once after a 403.
test('the directory is read again while visible, on becoming visible and after a refusal', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  await page.clock.install();
  await openMainPage(page, s.server.origin);
  await page.evaluate(() => {
    window.directoryReads = 0;
    liveDirectoryReady = true;
    pollLiveDirectory = () => { window.directoryReads += 1; };
  });
  const reads = () => page.evaluate(() => window.directoryReads);

  await page.clock.runFor(29000);
  const early = await reads();
  await page.clock.runFor(31000);
  assert.ok((await reads()) >= early + 1, 'read at least once in 30 s while visible');

  await setVisibility(page, false);
  const hidden = await reads();
  await page.clock.runFor(65000);
  assert.equal(await reads(), hidden, 'no reads while hidden');
  await setVisibility(page, true);
  assert.equal(await reads(), hidden + 1, 'read at once when visible again');

  await page.route('**/api/voice', (route) => route.fulfill({ status: 403, contentType: 'application/json', body: '{"error":"Нет доступа."}' }));
  const before = await reads();
  await page.clock.runFor(2600);
  await page.waitForFunction((n) => window.directoryReads > n, before);
  s.assertClean();
});

test('the tray hook toggles the local microphone and posts the call state; unknown actions do nothing', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  await page.addInitScript(() => {
    window.ipc = { postMessage: (m) => (window.posted ||= []).push(m) };
  });
  await openMainPage(page, s.server.origin);
  await page.evaluate(() => window.marovaleTrayAction('hangup'));
  await page.evaluate(() => window.marovaleTrayAction('mic'));
  assert.equal(await page.locator('.notice').textContent(), 'Микрофон выключен в макете');
  assert.deepEqual(await page.evaluate(() => window.posted.map((m) => JSON.parse(m))), [
    { trayVoice: { micMuted: false, deafened: false } },
    { trayVoice: { micMuted: true, deafened: false } },
  ]);
  s.assertClean();
});

test('each poll skips its turn while its previous request still runs', async (t) => {
  const s = await ownerSession(t, { open: false });
  const { page } = s;
  await page.clock.install();
  await openMainPage(page, s.server.origin);
  // Each poller is replaced by one whose request never ends; the schedule must not start a second one.
  await page.evaluate(() => {
    window.started = { chat: 0, mentions: 0, voice: 0, directory: 0 };
    const hang = (name) => () => {
      window.started[name] += 1;
      return new Promise(() => {});
    };
    liveDirectoryReady = false;
    pollLiveChat = hang('chat');
    pollLiveMentions = hang('mentions');
    pollLiveVoice = hang('voice');
    pollLiveDirectory = hang('directory');
  });
  await page.clock.runFor(40000);
  assert.deepEqual(await page.evaluate(() => window.started), { chat: 1, mentions: 1, voice: 1, directory: 1 });
  s.assertClean();
});

// Waits until the page has sent one more request to `path` and taken in its answer.
async function nextAnswer(page, path, settled) {
  await page.waitForRequest((request) => new URL(request.url()).pathname === path);
  await page.waitForFunction(settled);
}

// Only the mention poll sets the indicator; setting it updates the labels in place, without a redraw.
test('the connection indicator changes in place, and a repeated state changes nothing', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  // The first answers are in: from here on every poll brings what the page holds already.
  await page.locator('[data-live-status][data-connection="online"]').first().waitFor();
  await page.waitForFunction(() => liveDirectoryReady);
  const first = await page.evaluate(() => {
    const label = document.querySelector('[data-live-status]');
    setLiveConnection('offline');
    setLiveConnection('online');
    window.viewChanges = [];
    new MutationObserver((records) => window.viewChanges.push(...records.map((record) =>
      `${record.type} ${record.attributeName ?? ''} on ${record.target.nodeName} ${record.target.className ?? ''}`))).observe(
      document.getElementById('chat-view'), { subtree: true, childList: true, attributes: true, characterData: true });
    setLiveConnection('online');
    return [label.isConnected, label.dataset.connection, label.dataset.connected, label.textContent];
  });
  assert.deepEqual(first, [true, 'online', 'true', 'Сервер на связи']);
  // Each mention poll says 'online' again; each chat poll brings no message.
  await Promise.all([
    nextAnswer(page, '/api/mentions', () => !liveMentionLoading),
    nextAnswer(page, '/api/messages', () => !liveChat('general').loading),
  ]);
  assert.deepEqual(await page.evaluate(() => window.viewChanges), [], 'the repeated state touched nothing');
  await page.evaluate(() => setLiveConnection('offline'));
  assert.equal(await page.locator('.current-server [data-live-status]').textContent(), 'Нет связи');
  s.assertClean();
});

// A stand-in live feed of the given number of lines for 'general', drawn through the chat hooks the shell calls.
async function standInFeed(page, lines) {
  await page.evaluate((count) => {
    window.feedLines = count;
    isLiveChat = (id) => id === 'general';
    liveChat = () => ({ draft: '', connected: true, sending: false });
    liveMessageList = () => Array.from({ length: window.feedLines }, (_, i) => `<p>строка ${i}</p>`).join('');
    render();
  }, lines);
}

const feedBox = (page) => page.evaluate(() => {
  const feed = document.querySelector('.paper-scroll');
  return { top: feed.scrollTop, bottom: feed.scrollHeight - feed.scrollTop - feed.clientHeight };
});

async function scrollFeed(page, top) {
  await page.evaluate((value) => new Promise((resolve) => {
    const feed = document.querySelector('.paper-scroll');
    feed.addEventListener('scroll', () => resolve(), { once: true });
    feed.scrollTop = value;
  }), top);
}

test('redraws keep a reader who scrolled up where they are, follow the bottom otherwise, and keep focus', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await standInFeed(page, 80);
  assert.ok((await feedBox(page)).bottom < 1, 'a new feed starts at its bottom');

  await scrollFeed(page, 120);
  await page.evaluate(() => { window.feedLines = 120; render(); });
  assert.equal((await feedBox(page)).top, 120, 'the reader 90 px or more above the bottom stays put');

  await scrollFeed(page, 100000);
  await page.evaluate(() => { window.feedLines = 160; render(); });
  assert.ok((await feedBox(page)).bottom < 1, 'a reader at the bottom follows new lines');

  await page.focus('.concept-composer [name=message]');
  await page.evaluate(() => render());
  assert.ok(await page.locator('.concept-composer [name=message]').evaluate((el) => el === document.activeElement));
  s.assertClean();
});

test('every control the Tab key reaches shows the accent ring 2 px away, the composer and the members search too', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.click('.paper-head [data-concept="paperMembers"]');
  await page.waitForSelector('[data-live-roster-results] .live-server-member');
  const places = [
    ['the main page', async () => {}, ['Сообщение', 'Поиск участников']],
    ['the role editor', async () => {
      await page.evaluate(() => openServerSettings('roles'));
      await page.click('[data-live-role-command="new"]');
      await page.waitForSelector('[name="role-name"]');
    }, ['role-name', 'role-color']],
  ];
  for (const [place, open, named] of places) {
    await open();
    const rings = new Map();
    // Once round: until the first control holds the focus again. The page's own document is skipped.
    for (let press = 0; press < 100; press++) {
      await page.keyboard.press('Tab');
      const seen = await page.evaluate(() => {
        const control = document.activeElement;
        if (control === document.body) return null;
        if (window.firstFocused === control) return 'round';
        window.firstFocused ??= control;
        const style = getComputedStyle(control);
        return [control.getAttribute('aria-label') || control.name || control.textContent.trim() || control.className,
          `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`];
      });
      if (seen === 'round') break;
      if (seen) rings.set(...seen);
    }
    await page.evaluate(() => delete window.firstFocused);
    for (const name of named) assert.ok(rings.has(name), `${place}: Tab reaches ${name}`);
    for (const [name, ring] of rings) assert.equal(ring, 'solid 2px rgb(169, 151, 255) 2px', `${place}: ${name}`);
  }
  s.assertClean();
});

test('a focused field shows one ring: no border around it changes colour beside its own ring', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await page.click('.paper-head [data-concept="paperMembers"]');
  await page.waitForSelector('[data-live-roster-results] .live-server-member');
  const appSettings = async () => {
    if (await page.locator('#settings[open] .dialog-nav').count()) return;
    await page.click('.voice-account [data-action="appSettings"]');
    await page.waitForSelector('#settings[open] [name="public-bio"]');
  };
  // [field, how the person gets there, how it takes the focus]
  const fields = [
    ['.concept-composer input', async () => {}, (field) => field.click()],
    ['.live-member-search', async () => {}, (field) => field.click()],
    ['[name="public-bio"]', appSettings, (field) => field.click()],
    ['[name="public-status"]', appSettings, async () => {
      await page.click('[name="public-bio"]');
      await page.keyboard.press('Tab');
    }],
  ];
  // The field and the boxes round it, as far as a box that holds more than it.
  const looks = (selector) => page.evaluate((query) => {
    const seen = [];
    for (let box = document.querySelector(query), up = 0; box && up < 4; box = box.parentElement, up++) {
      const style = getComputedStyle(box);
      seen.push({ box: `${box.localName}.${box.className}`, border: style.borderTopColor, shadow: style.boxShadow, outline: style.outlineStyle });
    }
    return seen;
  }, selector);
  const found = [];
  for (const [selector, reach, focus] of fields) {
    await reach();
    const field = page.locator(selector);
    await page.evaluate(() => document.activeElement?.blur());
    const before = await looks(selector);
    await focus(field);
    assert.ok(await field.evaluate((el) => el === document.activeElement), `${selector} has the focus`);
    const after = await looks(selector);
    if (after[0].outline !== 'solid') found.push(`${selector}: no ring of its own`);
    after.forEach((look, i) => {
      if (look.border !== before[i].border) found.push(`${selector}: the border of ${look.box} turns ${look.border}`);
      if (look.shadow !== before[i].shadow) found.push(`${selector}: ${look.box} gains the shadow ${look.shadow}`);
      if (i > 0 && look.outline !== before[i].outline) found.push(`${selector}: ${look.box} gains an outline`);
    });
  }
  assert.deepEqual(found, []);
  s.assertClean();
});
