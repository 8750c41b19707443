// Live chat between several browsers on one server: the poll, the composer, replies and the jump,
// long histories, rights, refused sends and hostile texts.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownerSession, memberSession, openMainPage } from './support/session.mjs';
import { api, say, setEveryoneRights, chatLoaded, feedTexts, composer, sendButton, typeAndSend, stopServer } from './support/chat.mjs';
import { screenshot, pageWithScrollbars } from './support/fixture.mjs';
import { iconPixels } from './support/images.mjs';
import { registerAccount } from './support/accounts.mjs';

const article = (page, text) => page.locator('[data-live-messages] article', { hasText: text });

test('two members talk live: the message arrives, a reply quotes it and its quote jumps back', async (t) => {
  const s = await ownerSession(t, { owner: 'Хозяйка' });
  const guest = await memberSession(t, s, 'Гость');
  await chatLoaded(s.page);
  await chatLoaded(guest.page);

  await typeAndSend(s.page, '  Привет, гость  ');
  await article(guest.page, 'Привет, гость').waitFor();
  assert.equal(await composer(s.page).inputValue(), '', 'the sent text leaves the composer');
  assert.deepEqual(await feedTexts(guest.page), ['Привет, гость']);
  const sent = (await api(s.server, s.account, 'GET', '/api/messages')).data[0];
  const time = article(guest.page, 'Привет, гость').locator('time');
  assert.equal(await time.textContent(), new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' }).format(sent.sent_at * 1000));
  assert.equal(await time.getAttribute('datetime'), new Date(sent.sent_at * 1000).toISOString());
  assert.match(await time.getAttribute('title'), /\d{4}.*\d{2}:\d{2}:\d{2}/, 'the full date and time on hover');

  // The reply bar names the author; cancelling and choosing again is the user's to do.
  const original = article(guest.page, 'Привет, гость');
  await original.hover();
  await original.locator('[data-live-reply]').click();
  const bar = guest.page.locator('.paper-reply-slot .paper-reply-bar');
  assert.equal((await bar.textContent()).trim(), 'Ответ для Хозяйка');
  assert.ok(await composer(guest.page).evaluate((input) => input === document.activeElement), 'the composer takes focus');
  await bar.locator('[data-live-cancel-reply]').click();
  assert.equal(await bar.count(), 0);
  await original.hover();
  await original.locator('[data-live-reply]').click();
  await typeAndSend(guest.page, 'И тебе привет');
  await guest.page.locator('.paper-reply-bar').waitFor({ state: 'detached' });

  const answer = article(s.page, 'И тебе привет');
  await answer.waitFor();
  assert.equal(await answer.locator('.paper-quote-author').textContent(), 'Хозяйка');
  assert.equal(await answer.locator('.paper-quote-text').textContent(), 'Привет, гость');

  // Enough talk to push the first message out of view; its quote brings it back.
  for (let i = 0; i < 30; i += 1) await say(s.server, guest.account, `Болтовня ${i}`);
  await say(s.server, guest.account, 'Это про самое первое', 'general', sent.id);
  const latest = article(s.page, 'Это про самое первое');
  await latest.waitFor();
  const first = s.page.locator(`[data-message-id="live-${sent.id}"]`);
  assert.equal(await first.evaluate(inScroller), false, 'the first message starts out of view');
  await latest.locator('[data-jump-message]').click();
  await s.page.waitForFunction((id) => {
    const element = document.querySelector(`[data-message-id="live-${id}"]`);
    return element.getAnimations().length > 0;
  }, sent.id);
  assert.equal(await first.evaluate(inScroller), true, 'the jump scrolls the quoted message into view');

  s.assertClean();
  guest.assertClean();
});

function inScroller(element) {
  const box = element.getBoundingClientRect();
  const scroller = element.closest('.paper-scroll').getBoundingClientRect();
  return box.bottom > scroller.top && box.top < scroller.bottom;
}

test('each channel keeps its own draft and feed; blanks are not sent', async (t) => {
  const s = await ownerSession(t);
  await chatLoaded(s.page);
  await composer(s.page).fill('черновик для общего');
  await s.page.locator('.paper-row[data-value="news"]').click();
  await chatLoaded(s.page, 'news');
  assert.equal(await composer(s.page).inputValue(), '');
  await typeAndSend(s.page, 'в анонсы');
  await article(s.page, 'в анонсы').waitFor();
  await s.page.locator('.paper-row[data-value="general"]').click();
  await chatLoaded(s.page);
  assert.equal(await composer(s.page).inputValue(), 'черновик для общего');
  assert.deepEqual(await feedTexts(s.page), [], 'news stays in news');

  const posts = [];
  s.page.on('request', (request) => request.method() === 'POST' && posts.push(request.postDataJSON()?.text));
  await composer(s.page).fill('   \n  ');
  await sendButton(s.page).click();
  await composer(s.page).press('Enter');
  // Requests are seen in the order they are sent, so a real send after the blanks shows whether they sent anything.
  await typeAndSend(s.page, 'уже не пусто');
  await article(s.page, 'уже не пусто').waitFor();
  assert.deepEqual(posts, ['уже не пусто'], 'a text of blanks only is not sent');
  assert.deepEqual((await api(s.server, s.account, 'GET', '/api/messages')).data.map((message) => message.text), ['уже не пусто']);
  s.assertClean();
});

test('a channel that holds more than 100 messages shows the newest 100 in order, then follows', async (t) => {
  const s = await ownerSession(t, { open: false });
  const ids = [];
  for (let i = 1; i <= 250; i += 1) ids.push((await say(s.server, s.account, `Сообщение ${i}`)).id);
  await s.page.goto(s.server.origin + '/');
  await chatLoaded(s.page);
  const texts = await feedTexts(s.page);
  assert.equal(texts.length, 100);
  assert.equal(texts[0], 'Сообщение 151');
  assert.equal(texts[99], 'Сообщение 250');
  const scroller = s.page.locator('.paper-scroll');
  const fromBottom = () => scroller.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  assert.ok((await fromBottom()) < 2, 'the first page opens at the bottom');

  // A reply to a message before the loaded history has nothing to quote.
  await say(s.server, s.account, 'Ответ на старое', 'general', ids[9]);
  await article(s.page, 'Ответ на старое').waitFor();
  assert.equal(await article(s.page, 'Ответ на старое').locator('.paper-quote').textContent(),
    'Исходное сообщение вне загруженной истории');
  assert.ok((await fromBottom()) < 2, 'a reader at the bottom follows');

  // Scrolled up, the reader keeps the place; a burst of 150 arrives in pages without gaps.
  await scroller.evaluate((e) => (e.scrollTop = 200));
  const burst = [];
  for (let i = 1; i <= 150; i += 1) burst.push(`Поток ${i}`);
  for (const text of burst) await say(s.server, s.account, text);
  await s.page.waitForFunction(() => liveChat('general').messages.length === 251);
  assert.equal(await scroller.evaluate((e) => e.scrollTop), 200);
  const all = await feedTexts(s.page);
  assert.deepEqual(all.slice(101), burst);
  assert.equal(new Set(await s.page.locator('[data-live-messages] article').evaluateAll(
    (articles) => articles.map((a) => a.dataset.messageId))).size, 251, 'no message is shown twice');

  // A full render of the long feed opens at its true bottom, and a quote still reaches a message
  // far above, out of what the page has laid out.
  await s.page.locator('.paper-row[data-value="news"]').click();
  await chatLoaded(s.page, 'news');
  await s.page.locator('.paper-row[data-value="general"]').click();
  await s.page.locator('[data-live-messages="general"]').waitFor();
  assert.ok((await fromBottom()) < 2, 'the redrawn feed opens at the bottom');
  await say(s.server, s.account, 'Вспомним начало', 'general', ids[150]);
  await article(s.page, 'Вспомним начало').waitFor();
  assert.ok((await fromBottom()) < 2, 'and follows from there');
  await article(s.page, 'Вспомним начало').locator('[data-jump-message]').click();
  await s.page.waitForFunction((id) => {
    const target = document.querySelector(`[data-message-id="live-${id}"]`).getBoundingClientRect();
    const box = document.querySelector('.paper-scroll').getBoundingClientRect();
    return target.top >= box.top - 1 && target.bottom <= box.bottom + 1;
  }, ids[150]);
  s.assertClean();
});

test('a message that arrives while the emoji picker is open follows the feed and leaves the picker as it was', async (t) => {
  const s = await ownerSession(t);
  const guest = await registerAccount(s.server, 'Гость');
  for (let i = 1; i <= 40; i += 1) await say(s.server, guest, `Разговор ${i}`);
  await chatLoaded(s.page);
  await article(s.page, 'Разговор 40').waitFor();
  const scroller = s.page.locator('.paper-scroll');
  const fromBottom = () => scroller.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  assert.ok(await scroller.evaluate((e) => e.scrollHeight > e.clientHeight), 'the feed scrolls');
  assert.ok((await fromBottom()) < 2);
  const picker = s.page.locator('#paper-emoji-picker');
  const search = picker.locator('input');
  await s.page.locator('.concept-composer [data-emoji-picker]').click();
  await s.page.keyboard.type('сер');

  await say(s.server, guest, 'Пока ты выбирал');
  await article(s.page, 'Пока ты выбирал').waitFor();
  await s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.ok((await fromBottom()) < 2, 'the reader at the bottom follows');
  assert.ok(await picker.isVisible(), 'the picker stays open');
  assert.equal(await search.inputValue(), 'сер');
  assert.ok(await search.evaluate((el) => el === document.activeElement), 'the search keeps the focus');
  await s.page.keyboard.type('дце');
  assert.equal(await search.inputValue(), 'сердце', 'the next keys land in the search');

  // The reader's own scroll still closes it.
  await scroller.hover();
  await s.page.mouse.wheel(0, -300);
  await picker.waitFor({ state: 'hidden' });
  s.assertClean();
});

// Holds the page's next chat poll until `gesture` is done: the feed then follows the new message within the
// moment after the gesture.
async function followRightAfter(page, post, gesture) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  let arrived;
  const held = new Promise((resolve) => (arrived = resolve));
  let sent = null;
  const hold = (route) => {
    arrived();
    sent = gate.then(() => route.continue());
    return sent;
  };
  const poll = (url) => url.pathname === '/api/messages';
  await page.route(poll, hold, { times: 1 });
  await post();
  await held;
  await gesture();
  release();
  await sent;
}

test('a wheel or a key over a picker or a menu scrolls no feed: a message that comes then leaves them open', async (t) => {
  const s = await ownerSession(t);
  const guest = await registerAccount(s.server, 'Гость');
  for (let i = 1; i <= 40; i += 1) await say(s.server, guest, `Беседа ${i}`);
  await chatLoaded(s.page);
  await article(s.page, 'Беседа 40').waitFor();
  const { page } = s;
  const scroller = page.locator('.paper-scroll');
  const fromBottom = () => scroller.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  const picker = page.locator('#paper-emoji-picker');
  const memberMenu = page.locator('#live-member-context');
  const openPicker = async () => {
    await page.locator('.concept-composer [data-emoji-picker]').click();
    await page.keyboard.type('с');
  };
  const cases = [
    // what is open, how it opens, what the person does over it, what holds the focus after that
    ['the emoji picker under a wheel', picker, openPicker, async () => {
      await picker.locator('[data-emoji-option]').first().hover();
      await page.mouse.wheel(0, 200);
    }, '#paper-emoji-picker input'],
    ['the emoji picker under an arrow on an emoji', picker, openPicker, async () => {
      await picker.locator('[data-emoji-option]').first().focus();
      await page.keyboard.press('ArrowDown');
    }, '#paper-emoji-picker [data-emoji-option]'],
    ['the members panel menu under an arrow', memberMenu, async () => {
      if (!(await page.locator('[data-live-roster-results]').isVisible())) await page.click('[data-concept="paperMembers"]');
      await page.locator(`[data-live-roster-results] [data-live-member="${guest.id}"]`).click({ button: 'right' });
      await memberMenu.waitFor();
    }, () => page.keyboard.press('ArrowDown'), '#live-member-context button'],
  ];
  for (const [name, open, opening, gesture, holder] of cases) {
    await opening();
    assert.ok(await open.isVisible(), `${name}: open`);
    const text = `Пока открыто: ${name}`;
    await followRightAfter(page, () => say(s.server, guest, text), gesture);
    await article(page, text).waitFor();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.ok((await fromBottom()) < 2, `${name}: the feed follows`);
    assert.ok(await open.isVisible(), `${name}: stays open`);
    assert.ok(await page.evaluate((selector) => document.activeElement?.matches(selector) ?? false, holder), `${name}: keeps the focus`);
    await page.keyboard.press('Escape');
    await open.waitFor({ state: 'hidden' });
  }
  s.assertClean();
});

test('rights come from the server: no sending, then no reading, then reading again', async (t) => {
  const s = await ownerSession(t);
  const member = await memberSession(t, s, 'Участник');
  for (let i = 1; i <= 3; i += 1) await say(s.server, s.account, `Правила ${i}`);
  await article(member.page, 'Правила 3').waitFor();

  await setEveryoneRights(s.server, s.account, { send_messages: false });
  await article(member.page, 'Правила 3').hover();
  await article(member.page, 'Правила 3').locator('[data-live-reply]').click();
  await typeAndSend(member.page, 'можно мне?');
  const notice = member.page.locator('.notice');
  await notice.filter({ hasText: 'Нет права отправлять сообщения в этот канал.' }).waitFor();
  assert.equal(await composer(member.page).inputValue(), 'можно мне?', 'the refused text stays');
  assert.equal(await member.page.locator('.paper-reply-bar strong').textContent(), s.account.name, 'the reply stays');

  await setEveryoneRights(s.server, s.account, { view_channels: false });
  const empty = member.page.locator('[data-live-messages="general"] [data-live-empty]');
  await empty.filter({ hasText: 'Нет права читать этот канал.' }).waitFor();
  assert.equal(await member.page.locator('[data-live-messages] article').count(), 0);
  assert.equal(await sendButton(member.page).isDisabled(), true);

  await say(s.server, s.account, 'Правила 4');
  await setEveryoneRights(s.server, s.account, {});
  await article(member.page, 'Правила 4').waitFor();
  assert.deepEqual(await feedTexts(member.page), ['Правила 1', 'Правила 2', 'Правила 3', 'Правила 4'],
    'the newest messages are loaded afresh');
  await sendButton(member.page).click();
  await article(s.page, 'можно мне?').waitFor();
  assert.equal(await article(s.page, 'можно мне?').locator('.paper-quote-text').textContent(), 'Правила 3');
  s.assertClean();
  member.assertClean();
});

test('the server stopped and started again under an open page: offline, no sending, back with nothing lost or doubled', async (t) => {
  const s = await ownerSession(t);
  const member = await memberSession(t, s, 'Участник');
  await say(s.server, member.account, 'до остановки');
  await article(s.page, 'до остановки').waitFor();
  await member.page.locator('.paper-row[data-value="games"]').click();
  await chatLoaded(member.page, 'games');

  const start = await stopServer(t, s);
  const status = (page) => page.locator('#chat-view [data-live-status]').first();
  await status(s.page).filter({ hasText: 'Нет связи' }).waitFor();
  await s.page.waitForFunction(() => !liveChat('general').connected);
  assert.equal(await sendButton(s.page).isDisabled(), true, 'no sending while the server is away');
  await composer(s.page).fill('написано без связи');
  await member.page.locator('[data-live-empty]').filter({ hasText: 'Нет связи · повторяем подключение' }).waitFor();

  await start();
  await say(s.server, member.account, 'после запуска');
  await article(s.page, 'после запуска').waitFor();
  await status(s.page).filter({ hasText: 'Сервер на связи' }).waitFor();
  await member.page.locator('[data-live-empty]').filter({ hasText: 'Здесь пока нет сообщений.' }).waitFor();
  assert.equal(await composer(s.page).inputValue(), 'написано без связи');
  await sendButton(s.page).click();
  await article(s.page, 'написано без связи').waitFor();
  await member.page.locator('.paper-row[data-value="general"]').click();
  await article(member.page, 'написано без связи').waitFor();
  const expected = ['до остановки', 'после запуска', 'написано без связи'];
  assert.deepEqual(await feedTexts(s.page), expected);
  assert.deepEqual(await feedTexts(member.page), expected);
  s.assertClean();
  member.assertClean();
});

test('once the member directory has loaded, its send right gates the send button', async (t) => {
  const s = await ownerSession(t);
  await chatLoaded(s.page);
  // Set and read in one turn of the page, so a directory poll cannot come between.
  const gate = (rights) => s.page.evaluate((given) => {
    liveDirectoryReady = true;
    liveDirectory.rights = given;
    updateLiveControls('general');
    const button = document.querySelector('.concept-composer [type=submit]');
    return { disabled: button.disabled, title: button.title };
  }, rights);
  assert.deepEqual(await gate({ view_channels: true, send_messages: false }), { disabled: true, title: 'Нет права отправлять сообщения' });
  assert.deepEqual(await gate({ view_channels: true, send_messages: true }), { disabled: false, title: '' });
  s.assertClean();
});

test('a poll that fails leaves the feed offline until the next one; a 401 on any chat request leads back to "/"', async (t) => {
  const s = await ownerSession(t);
  await chatLoaded(s.page);
  const empty = s.page.locator('[data-live-empty]');
  await empty.filter({ hasText: 'Здесь пока нет сообщений.' }).waitFor();
  const failures = [
    ['server error', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Ошибка хранилища сообщений."}' })],
    ['a body that is not JSON', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '[{"id":' })],
    ['network failure', (route) => route.abort()],
  ];
  for (const [name, answer] of failures) {
    await s.page.route('**/api/messages?*', answer);
    await empty.filter({ hasText: 'Нет связи · повторяем подключение' }).waitFor();
    assert.equal(await sendButton(s.page).isDisabled(), true, name);
    await s.page.unrouteAll({ behavior: 'ignoreErrors' });
    await empty.filter({ hasText: 'Здесь пока нет сообщений.' }).waitFor();
    assert.equal(await sendButton(s.page).isDisabled(), false, name);
  }

  const signedOut = (route) => route.fulfill({ status: 401, contentType: 'application/json', body: '{"error":"Войдите в аккаунт."}' });
  const roads = [
    ['the chat poll', '**/api/messages?*', async () => {}],
    ['the mention poll', '**/api/mentions*', async () => {}],
    ['a sent message', '**/api/messages', () => typeAndSend(s.page, 'уже не войти')],
  ];
  for (const [name, pattern, act] of roads) {
    await s.page.route(pattern, signedOut);
    const left = s.page.waitForEvent('framenavigated', { timeout: 8000 });
    await act();
    assert.equal(new URL((await left).url()).pathname, '/', name);
    await s.page.unrouteAll({ behavior: 'ignoreErrors' });
    await chatLoaded(s.page);
  }
  s.assertClean();
});

test('a failed send keeps the text and the reply and says why', async (t) => {
  const s = await ownerSession(t, { open: false });
  await s.page.clock.install();
  await openMainPage(s.page, s.server.origin);
  await chatLoaded(s.page);
  await say(s.server, s.account, 'Исходное');
  await article(s.page, 'Исходное').waitFor();
  await article(s.page, 'Исходное').hover();
  await article(s.page, 'Исходное').locator('[data-live-reply]').click();

  const cases = [
    { name: 'server error text', answer: (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Ошибка хранилища сообщений."}' }), notice: 'Ошибка хранилища сообщений.' },
    { name: 'plain-text refusal', answer: (route) => route.fulfill({ status: 413, contentType: 'text/plain', body: 'Payload Too Large' }), notice: 'Не удалось отправить сообщение.' },
    { name: 'network failure', answer: (route) => route.abort(), notice: 'Нет связи с сервером: Failed to fetch' },
    { name: 'no answer within the time-out', answer: () => {}, notice: 'Сервер не подтвердил отправку. Проверьте историю.', timedOut: true },
  ];
  for (const c of cases) {
    let sent;
    const arrived = new Promise((resolve) => (sent = resolve));
    await s.page.route('**/api/messages', (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      sent();
      return c.answer(route);
    });
    if (c.timedOut) {
      // The page's clock stands still from here, past the notice of the case before: the limit is met to the
      // millisecond however slowly the machine runs.
      await s.page.clock.pauseAt(await s.page.evaluate(() => Date.now() + 3000));
      await s.page.locator('.notice').waitFor({ state: 'hidden' });
    }
    await typeAndSend(s.page, `попытка: ${c.name}`);
    if (c.timedOut) {
      await arrived;
      await s.page.clock.runFor(4999);
      assert.ok(await s.page.evaluate(() => liveChat('general').sending), 'still waiting 1 ms before the limit');
      await s.page.clock.runFor(1);
    }
    await s.page.locator('.notice').filter({ hasText: c.notice }).waitFor();
    assert.equal(await composer(s.page).inputValue(), `попытка: ${c.name}`, c.name);
    assert.equal(await s.page.locator('.paper-reply-bar strong').count(), 1, c.name);
    await s.page.waitForFunction(() => !liveChat('general').sending);
    await s.page.unrouteAll({ behavior: 'ignoreErrors' });
  }
  assert.deepEqual(await feedTexts(s.page), ['Исходное']);
  s.assertClean();
});

test('text typed while a send is in flight stays after it succeeds', async (t) => {
  const s = await ownerSession(t);
  await chatLoaded(s.page);
  const release = await holdSends(s.page);
  await typeAndSend(s.page, 'первое');
  assert.equal(await sendButton(s.page).isDisabled(), true, 'no second send while one is in flight');
  await composer(s.page).press('End');
  await composer(s.page).pressSequentially(' и второе');
  release();
  await article(s.page, 'первое').waitFor();
  await s.page.waitForFunction(() => !liveChat('general').sending);
  assert.equal(await composer(s.page).inputValue(), ' и второе', 'the sent text leaves, the typed stays');
  assert.equal(await sendButton(s.page).isDisabled(), false);
  s.assertClean();
});

test('a send that succeeded is not aborted by its time-out afterwards, though its answer goes unread', async (t) => {
  const s = await ownerSession(t, { open: false });
  await s.page.clock.install();
  await openMainPage(s.page, s.server.origin);
  await chatLoaded(s.page);
  // Only the send: a poll still on its way when the clock jumps is rightly cut off by its own time-out.
  const failed = [];
  s.page.on('requestfailed', (request) => {
    if (request.method() === 'POST') failed.push(`${new URL(request.url()).pathname}: ${request.failure()?.errorText}`);
  });
  await typeAndSend(s.page, 'дошло');
  await article(s.page, 'дошло').waitFor();
  await s.page.waitForFunction(() => !liveChat('general').sending && !liveChat('general').loading);
  // Past the send's time-out; the next poll is sent after it, so its answer comes after any abort.
  const later = s.page.waitForResponse((response) => response.request().method() === 'GET' && new URL(response.url()).pathname === '/api/messages');
  await s.page.clock.runFor(6000);
  await later;
  assert.deepEqual(failed, []);
  s.assertClean();
});

test('mentions of everyone are highlighted only where the server marked them', async (t) => {
  const s = await ownerSession(t, { owner: 'Ведущая' });
  const member = await memberSession(t, s, 'Без права');
  const role = await api(s.server, s.account, 'POST', '/api/roles', {
    name: 'Тихие', color: '#336699', config: { rights: { view_channels: true, send_messages: true } },
  });
  await setEveryoneRights(s.server, s.account, { view_channels: false, send_messages: false, mention_everyone: false });
  assert.equal((await api(s.server, s.account, 'PUT', `/api/members/${member.account.id}/roles`, { roles: [role.data.id] })).status, 204);

  await say(s.server, s.account, 'Всем привет, @ВСЕМ и mail@everyone');
  await say(s.server, member.account, '@everyone тут без права');
  await article(member.page, 'тут без права').waitFor();
  const marked = article(member.page, 'Всем привет');
  assert.equal(await marked.evaluate((e) => e.classList.contains('has-everyone-mention')), true);
  assert.deepEqual(await marked.locator('.live-mention-token').allTextContents(), ['@ВСЕМ']);
  assert.equal(await marked.locator('p').textContent(), 'Всем привет, @ВСЕМ и mail@everyone');
  const plain = article(member.page, 'тут без права');
  assert.equal(await plain.evaluate((e) => e.classList.contains('has-everyone-mention')), false);
  assert.equal(await plain.locator('.live-mention-token').count(), 0);
  s.assertClean();
  member.assertClean();
});

test('the highlight marks only a standalone @everyone or @всем in any case', async (t) => {
  const s = await ownerSession(t);
  const cases = [
    ['Всем привет, @ВСЕМ', ['@ВСЕМ']],
    ['@everyone, (@всем) и -@EveryOne.', ['@everyone', '@всем', '@EveryOne']],
    ['mail@everyone a.@everyone x/@everyone x:@всем _@всем @@everyone', []],
    ['@everyone_ @everyones @всеми @everyone@host @всем1', []],
    ['строка\n@everyone\tконец', ['@everyone']],
    ['<b>&amp;</b> @everyone <i>', ['@everyone']],
  ];
  for (const [text, tokens] of cases) {
    const found = await s.page.evaluate((message) => {
      const holder = document.createElement('p');
      holder.innerHTML = liveMentionText({ text: message, mention_everyone: true });
      return { tokens: [...holder.querySelectorAll('.live-mention-token')].map((e) => e.textContent), text: holder.textContent, elements: holder.querySelectorAll('*').length };
    }, text);
    assert.deepEqual(found.tokens, tokens, text);
    assert.equal(found.text, text, `${text}: the text itself is unchanged`);
    assert.equal(found.elements, tokens.length, `${text}: no markup but the highlight`);
  }
  const unmarked = await s.page.evaluate(() => liveMentionText({ text: '@everyone <b>', mention_everyone: false }));
  assert.equal(unmarked, '@everyone &lt;b&gt;');
  s.assertClean();
});

test('hostile nicknames and texts show literally in the feed, the quote and the reply bar', async (t) => {
  const s = await ownerSession(t);
  const hostileName = '<img src=x onerror=__x=1>&amp;';
  const hostileText = '&amp; <b onmouseover=__x=2>жирный</b> "кавычки" \'апостроф\'';
  const guest = await memberSession(t, s, hostileName);
  const first = await say(s.server, guest.account, hostileText);
  await say(s.server, guest.account, 'ответ себе', 'general', first.id);
  await article(s.page, 'ответ себе').waitFor();

  const body = article(s.page, 'ответ себе');
  assert.equal(await body.locator('strong').textContent(), hostileName);
  assert.equal(await body.locator('.paper-quote-author').textContent(), hostileName);
  assert.equal(await body.locator('.paper-quote-text').textContent(), hostileText);
  assert.deepEqual(await feedTexts(s.page), [hostileText, 'ответ себе']);
  await body.hover();
  await body.locator('[data-live-reply]').click();
  assert.equal(await s.page.locator('.paper-reply-bar strong').textContent(), hostileName);
  assert.equal(await s.page.locator('#chat-view img:not(.profile-avatar-image):not(.server-profile-image), #chat-view b').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__x), undefined);
  s.assertClean();
  guest.assertClean();
});

test('screenshot: a busy channel with replies and a highlighted mention of everyone', async (t) => {
  const s = await ownerSession(t, { owner: 'Марина', serverName: 'Ночная смена', open: false });
  const others = [];
  for (const name of ['Олег', 'Света', 'Дима']) others.push(await registerAccount(s.server, name));
  const [oleg, sveta, dima] = others;
  const talk = [
    [oleg, 'Всем доброе утро! Кто сегодня на смене?'],
    [sveta, 'Я до шести, потом Дима.'],
    [dima, 'Подтверждаю, с шести до полуночи на мне.'],
    [s.account, 'Отлично. Напоминаю про релиз в четверг — проверьте свои задачи.'],
    [oleg, 'Мои две задачи уже в ревью, одна ждёт тестов.'],
  ];
  const posted = [];
  for (const [who, text] of talk) posted.push(await say(s.server, who, text));
  await say(s.server, sveta, 'Тесты я возьму после обеда.', 'general', posted[4].id);
  await say(s.server, s.account, '@everyone в 15:00 короткий созвон по релизу, ссылка в анонсах.');
  await say(s.server, dima, 'Буду, только с телефона.', 'general', posted[3].id);
  await say(s.server, oleg, 'Принято 👍');
  await s.page.goto(s.server.origin + '/');
  await chatLoaded(s.page);
  await article(s.page, 'Принято').waitFor();
  await article(s.page, 'Тесты я возьму').hover();
  await article(s.page, 'Тесты я возьму').locator('[data-live-reply]').click();
  await composer(s.page).fill('Спасибо, Света!');
  await s.page.mouse.move(900, 120);
  await screenshot(s.page, 'chat-busy');
  await s.page.setViewportSize({ width: 420, height: 800 });
  await s.page.locator('.paper-reply-bar').waitFor();
  await screenshot(s.page, 'chat-busy-narrow');
  await s.page.setViewportSize({ width: 1280, height: 800 });
  await article(s.page, 'Буду, только с телефона').hover();
  await screenshot(s.page, 'chat-hover');
  s.assertClean();
});

test('the feed\'s scrollbar thumb lightens under the pointer', async (t) => {
  const s = await ownerSession(t, { open: false });
  for (let i = 0; i < 40; i += 1) await say(s.server, s.account, `Строка ${i}`);
  const { page, problems } = await pageWithScrollbars(t, s.account.cookie, s.server.origin);
  await page.goto(s.url('/'));
  await chatLoaded(page);
  const feed = page.locator('.paper-scroll:has([data-live-messages="general"])');
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-live-messages="general"]').closest('.paper-scroll');
    return box.scrollHeight > box.clientHeight * 2 && box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
  });
  const box = await feed.boundingBox();
  // The thumb sits at the foot of the track while the feed shows its newest messages.
  const spot = { x: box.x + box.width - 4, y: box.y + box.height - 30 };
  const colour = async () => {
    const shot = await page.screenshot({ clip: { x: spot.x - 1, y: spot.y - 1, width: 3, height: 3 } });
    return (await iconPixels(page, `data:image/png;base64,${shot.toString('base64')}`, [[1, 1]])).colours[0];
  };
  assert.deepEqual(await colour(), [0x69, 0x6a, 0x77]);
  await page.mouse.move(spot.x, spot.y);
  assert.deepEqual(await colour(), [0x83, 0x84, 0x92]);
  assert.deepEqual(problems, []);
});

// The owner on general with the page's time held, so that no time-out can end a request the test holds back
// however slow the machine; clock.runFor moves the page on.
async function heldTimeSession(t) {
  const s = await ownerSession(t, { open: false });
  const start = Date.now();
  await s.page.clock.install({ time: start });
  await openMainPage(s.page, s.server.origin);
  await chatLoaded(s.page);
  await s.page.clock.pauseAt(start + 600000);
  // The jump fires every pending timer once, the time-out of a poll still under way among them: that poll is cut
  // off and the chat reads disconnected until a later one answers. Held time starts no poll of itself, so move it
  // on a second at a time, never past a poll in flight, until one has answered. A chat that never reconnects fails
  // here, not at the run's time-out.
  const heldSeconds = 60;
  await s.page.waitForFunction(() => !liveChat('general').loading);
  for (let second = 0; !(await s.page.evaluate(() => liveChat('general').connected)); second += 1) {
    if (second === heldSeconds) assert.fail(`the chat did not reconnect within ${heldSeconds} s of held time`);
    await s.page.clock.runFor(1000);
    await s.page.waitForFunction(() => !liveChat('general').loading);
  }
  return s;
}

test('a chat poll that hangs in one channel does not hold back the channel opened next', async (t) => {
  const s = await heldTimeSession(t);
  const held = [];
  const hanging = new Promise((resolve) => s.page.route(/\/api\/messages\?channel=general/, (route) => {
    held.push(route);
    resolve();
  }));
  await s.page.clock.runFor(1000);
  await hanging;
  await s.page.locator('.paper-row[data-value="news"]').click();
  await s.page.locator('[data-live-messages="news"] [data-live-empty]').filter({ hasText: 'Здесь пока нет сообщений.' }).waitFor();
  assert.equal(await s.page.evaluate(() => liveChat('general').loading), true, 'general\'s poll is still under way');
  assert.equal(await sendButton(s.page).isDisabled(), false, 'news may send at once');
  await typeAndSend(s.page, 'в анонсы, пока общий молчит');
  await article(s.page, 'в анонсы, пока общий молчит').waitFor();

  await s.page.unrouteAll({ behavior: 'ignoreErrors' });
  for (const route of held) await route.fallback().catch(() => {});
  await s.page.clock.resume();
  await s.page.locator('.paper-row[data-value="general"]').click();
  await say(s.server, s.account, 'общий снова на связи');
  await article(s.page, 'общий снова на связи').waitFor();
  s.assertClean();
});

// Holds every sent message until the returned function lets them go on to the server.
async function holdSends(page) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/api/messages', async (route) => {
    if (route.request().method() !== 'POST') return route.fallback();
    await held;
    return route.fallback();
  });
  return release;
}

test('a slow send hands the focus back to the composer only when the person left it nowhere else', async (t) => {
  const s = await ownerSession(t);
  await chatLoaded(s.page);
  const search = s.page.locator('#paper-emoji-picker input');
  const cases = [
    // what the person does while the send is under way, where the focus is once it ends
    ['nothing', async () => {}, composer(s.page)],
    ['opens the emoji picker and searches', async () => {
      await s.page.locator('.concept-composer [data-emoji-picker]').click();
      await s.page.keyboard.type('сер');
    }, search],
  ];
  for (const [name, meanwhile, focused] of cases) {
    const release = await holdSends(s.page);
    await typeAndSend(s.page, `отправка: ${name}`);
    await meanwhile();
    release();
    await article(s.page, `отправка: ${name}`).waitFor();
    await s.page.waitForFunction(() => !liveChat('general').sending);
    assert.ok(await focused.evaluate((element) => element === document.activeElement), name);
    await s.page.unrouteAll({ behavior: 'ignoreErrors' });
  }
  await s.page.keyboard.type('дце');
  assert.equal(await search.inputValue(), 'сердце', 'the next keys land in the search');
  assert.ok(await s.page.locator('#paper-emoji-picker').isVisible());
  s.assertClean();
});

test('an emoji chosen in a picker opened while a send was under way lands at the caret as it is after the send', async (t) => {
  const s = await ownerSession(t);
  await chatLoaded(s.page);
  const box = composer(s.page);
  const release = await holdSends(s.page);
  await box.fill('первое');
  await box.press('Enter');
  await s.page.waitForFunction(() => liveChat('general').sending);
  // More typed meanwhile, and the caret taken a word back; few steps, well inside the send's 5 s time-out.
  await s.page.keyboard.insertText(' второе');
  await box.press('Control+ArrowLeft');
  await s.page.locator('.concept-composer [data-emoji-picker]').click();
  await s.page.locator('#paper-emoji-picker').waitFor();
  release();
  await s.page.waitForFunction(() => !liveChat('general').sending);
  assert.equal(await box.inputValue(), ' второе');
  await s.page.locator('#paper-emoji-picker [data-emoji-option="👍"]').click();
  assert.equal(await box.inputValue(), ' 👍второе');
  await s.page.keyboard.type('!');
  assert.equal(await box.inputValue(), ' 👍!второе', 'the caret follows the emoji');
  await s.page.unrouteAll({ behavior: 'ignoreErrors' });
  s.assertClean();
});

test('a send under way takes only its own text out of what was typed meanwhile', async (t) => {
  const s = await heldTimeSession(t);
  const cases = [
    // sent, what the user does while the send is under way, the composer after it, and after one more key
    ['быстро 1', (box) => box.pressSequentially('быстро 2'), 'быстро 2', 'быстро 2!'],
    ['второй', async (box) => {
      await box.press('Home');
      await box.pressSequentially('Ну, ');
    }, 'Ну, второй', 'Ну, !второй'],
    ['третий', (box) => box.fill('совсем другое'), 'совсем другое', 'совсем другое!'],
  ];
  for (const [sent, meanwhile, left, typedOn] of cases) {
    const release = await holdSends(s.page);
    await composer(s.page).fill(sent);
    await composer(s.page).press('Enter');
    await s.page.waitForFunction(() => liveChat('general').sending);
    await meanwhile(composer(s.page));
    release();
    await s.page.waitForFunction(() => !liveChat('general').sending);
    assert.equal(await composer(s.page).inputValue(), left, sent);
    await s.page.keyboard.type('!');
    assert.equal(await composer(s.page).inputValue(), typedOn, `${sent}: the caret stays where the user typed`);
    await s.page.unrouteAll({ behavior: 'ignoreErrors' });
    await article(s.page, sent).waitFor();
    await composer(s.page).fill('');
  }
  assert.deepEqual(await feedTexts(s.page), ['быстро 1', 'второй', 'третий'], 'each text was sent once');
  s.assertClean();
});

test('the composer holds 2000 characters, an emoji counting as one, and never more than the server stores', async (t) => {
  const s = await ownerSession(t);
  await chatLoaded(s.page);
  const box = composer(s.page);
  // A paste that does not fit loses its own end, not the text after the caret.
  await box.fill('б'.repeat(1990));
  await box.press('Home');
  await s.page.keyboard.insertText('😀'.repeat(20));
  assert.equal(await box.inputValue(), '😀'.repeat(10) + 'б'.repeat(1990));
  // The emoji picker writes into the field itself: a full composer takes nothing more.
  await box.press('Home');
  await s.page.locator('.concept-composer [data-emoji-picker]').click();
  await s.page.locator('#paper-emoji-picker [data-emoji-option="👍"]').click();
  assert.equal(await box.inputValue(), '😀'.repeat(10) + 'б'.repeat(1990));
  // An input method's word in the making is left whole; what does not fit goes when it is committed.
  const cdp = await s.context.newCDPSession(s.page);
  await box.fill('😀'.repeat(1998));
  await cdp.send('Input.imeSetComposition', { text: 'вгд', selectionStart: 3, selectionEnd: 3 });
  assert.equal(await box.inputValue(), '😀'.repeat(1998) + 'вгд');
  await cdp.send('Input.insertText', { text: 'вгд' });
  assert.equal(await box.inputValue(), '😀'.repeat(1998) + 'вг');
  assert.equal(await s.page.evaluate(() => liveChat('general').draft), '😀'.repeat(1998) + 'вг', 'the draft holds what fits');

  const full = '😀'.repeat(2000);
  await box.fill(full + '😀');
  assert.equal(await box.inputValue(), full);
  await box.press('Enter');
  await s.page.waitForFunction(() => liveChat('general').messages.length === 1);
  const stored = (await api(s.server, s.account, 'GET', '/api/messages')).data;
  assert.equal(stored[0].text, full, '2000 emoji are stored whole');
  assert.deepEqual(await feedTexts(s.page), [full]);
  s.assertClean();
});
