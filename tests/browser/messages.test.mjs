// Messages of a text channel that lives only in this browser: sending, replies, edit and
// delete, reactions, pins, the emoji picker, automatic moderation, and what storage keeps.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { png } from './support/images.mjs';
import {
  channelModel, localSession, messagesKey, modelKey, openChannel, pinsKey, reactionsKey, refuseStorage, stored,
} from './support/local-channels.mjs';
import { crossNarrowLine } from './support/session.mjs';
import { chatLoaded, say } from './support/chat.mjs';

const composer = '.paper-composer .concept-composer input';

async function send(page, text) {
  await page.fill(composer, text);
  await page.press(composer, 'Enter');
}

// The local message whose text starts with `start`.
function article(page, start) {
  const pattern = new RegExp('^' + start.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return page.locator('article.paper-chat-message', { has: page.locator('.paper-message-body p', { hasText: pattern }) });
}

async function notice(page, text) {
  await page.locator('.notice', { hasText: text }).waitFor();
}

async function menuCommand(page, message, command) {
  await message.hover();
  await message.locator('[data-paper-message-more]').click();
  await page.locator(`#paper-message-menu [data-message-command="${command}"]`).click();
}

async function submitDialog(page) {
  await page.locator('#settings [type=submit]').click();
}

test('send, reply, edit and delete; a reply to a deleted message says so, also after reload', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  assert.equal(await page.locator('.paper-inner .admin-empty').textContent(), 'Здесь пока нет сообщений.');

  await send(page, '   ');
  assert.equal(await page.locator('article.paper-chat-message').count(), 0, 'blanks send nothing');

  await send(page, '  Первое <b>сообщение</b>  ');
  const first = article(page, 'Первое');
  await first.waitFor();
  assert.equal(await first.locator('.paper-message-body p').textContent(), 'Первое <b>сообщение</b>');
  assert.equal(await page.inputValue(composer), '');
  assert.ok(await page.locator(composer).evaluate((el) => el === document.activeElement));
  assert.match(await first.locator('time').textContent(), /^\d\d:\d\d$/);

  await first.hover();
  await first.locator('[data-reply-message]').click();
  assert.equal(await page.locator('.paper-reply-slot .paper-reply-bar').textContent(), 'Ответ для Ада');
  await send(page, 'Ответ на первое');
  const reply = article(page, 'Ответ на первое');
  await reply.waitFor();
  assert.equal(await reply.locator('.paper-quote .paper-quote-text').textContent(), 'Первое <b>сообщение</b>');
  assert.equal(await page.locator('.paper-reply-slot').innerHTML(), '', 'the draft went with the message');

  // Edit: blanks are refused in place, the same text saves nothing new, a new text is marked.
  await first.hover();
  await first.locator('[data-edit-paper-message]').click();
  await page.fill('#settings [name="edit-message"]', '   ');
  await submitDialog(page);
  assert.equal(await page.locator('#settings [data-edit-error]').textContent(), 'Введите текст сообщения.');
  assert.ok(await page.locator('#settings').evaluate((d) => d.open));
  await page.fill('#settings [name="edit-message"]', 'Первое <b>сообщение</b>');
  await submitDialog(page);
  await notice(page, 'Сообщение сохранено');
  assert.equal(await first.locator('.paper-edited').count(), 0, 'an unchanged text is no edit');
  await menuCommand(page, first, 'edit');
  await page.fill('#settings [name="edit-message"]', 'Первое, исправленное');
  await submitDialog(page);
  const edited = article(page, 'Первое, исправленное');
  await edited.locator('.paper-edited', { hasText: 'Изменено' }).waitFor();
  assert.equal(await reply.locator('.paper-quote-text').textContent(), 'Первое, исправленное');

  await menuCommand(page, edited, 'delete');
  assert.equal(await page.locator('#settings .note').textContent(), 'Первое, исправленное');
  await submitDialog(page);
  await notice(page, 'Сообщение удалено');
  assert.equal(await edited.count(), 0);
  assert.equal(await reply.locator('div.paper-quote').textContent(), 'Исходное сообщение удалено');

  await page.reload();
  await openChannel(page, 'заметки');
  await reply.waitFor();
  assert.equal(await page.locator('article.paper-chat-message').count(), 1);
  assert.equal(await reply.locator('div.paper-quote').textContent(), 'Исходное сообщение удалено');
  const list = (await stored(page, messagesKey))['0:notes'];
  assert.equal(list.length, 1);
  assert.equal(list[0].author, -1);
  assert.match(list[0].id, /^item-[0-9a-f]+-[0-9a-f]+$/);
  s.assertClean();
});

test('reactions and pins are kept over a reload; deleting a pinned message takes its pin and reactions', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  // 95 characters, the first of them outside the Basic Multilingual Plane: the banner counts it once.
  const long = '🎮' + 'д'.repeat(94);
  await send(page, long);
  await send(page, 'Второе');
  const one = article(page, '🎮д');
  const two = article(page, 'Второе');
  await two.waitFor();

  await one.hover();
  await one.locator('.paper-quick-emoji[data-toggle-emoji="❤️"]').click();
  const heart = one.locator('.paper-reactions .paper-reaction[data-toggle-emoji="❤️"]');
  assert.equal(await heart.getAttribute('aria-pressed'), 'true');
  assert.equal(await heart.locator('span').textContent(), '1');
  assert.ok(await heart.evaluate((el) => el === document.activeElement), 'the new chip takes focus');
  await heart.click();
  assert.equal(await heart.count(), 0, 'the same reaction again takes it away');
  assert.ok(await one.locator('[data-emoji-picker]').evaluate((el) => el === document.activeElement));

  await one.hover();
  await one.locator('[data-emoji-picker]').click();
  await page.fill('#paper-emoji-picker input', 'огонь');
  await page.locator('#paper-emoji-picker [data-emoji-option="🔥"]').click();
  assert.ok(await page.locator('#paper-emoji-picker').isHidden());
  await one.locator('.paper-reaction[data-toggle-emoji="🔥"]').waitFor();
  await two.hover();
  await two.locator('.paper-quick-emoji[data-toggle-emoji="👍"]').click();

  await menuCommand(page, two, 'pin');
  await notice(page, 'Сообщение закреплено');
  await menuCommand(page, one, 'pin');
  // The banner shows the pinned message that comes last in the feed, not the last one pinned.
  assert.equal(await page.locator('.paper-pin strong').textContent(), 'Второе');
  await one.hover();
  await one.locator('[data-paper-message-more]').click();
  assert.equal(await page.locator('#paper-message-menu [data-message-command="pin"]').textContent(), 'Открепить сообщение');
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('#paper-message-menu').isHidden());
  assert.ok(await one.locator('[data-paper-message-more]').evaluate((el) => el === document.activeElement));

  await page.reload();
  await openChannel(page, 'заметки');
  await one.locator('.paper-reaction[data-toggle-emoji="🔥"]').waitFor();
  assert.equal(await two.locator('.paper-reaction').count(), 1);
  await page.locator('.paper-pin').click();
  const entries = page.locator('#settings .paper-pinned-entry');
  assert.equal(await entries.count(), 2);
  await entries.first().locator('button').click();
  assert.ok(!(await page.locator('#settings').evaluate((d) => d.open)));
  assert.ok(await one.evaluate((el) => {
    const box = el.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= innerHeight;
  }), 'the jump brings the message into view');

  await menuCommand(page, two, 'delete');
  await submitDialog(page);
  await notice(page, 'Сообщение удалено');
  assert.equal(await page.locator('.paper-pin strong').textContent(), Array.from(long).slice(0, 90).join(''));
  await menuCommand(page, one, 'delete');
  await submitDialog(page);
  await page.locator('.paper-inner .admin-empty').waitFor();
  assert.equal(await page.locator('.paper-pin').count(), 0);
  assert.deepEqual(await stored(page, reactionsKey), {});
  assert.deepEqual(await stored(page, pinsKey), {});
  s.assertClean();
});

const stickerPng = `data:image/png;base64,${png(8, 8, () => [200, 80, 160]).toString('base64')}`;
const sticker = { id: 'item-5-6', name: 'котик', src: stickerPng, author: 'Ада' };

test('the emoji picker inserts at the caret, offers stickers only to the composer, and stays inside the window', async (t) => {
  const s = await localSession(t, { storage: { model: channelModel({ settings: { media: { emoji: [], stickers: [sticker], sounds: [] } } }) } });
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  await page.fill(composer, 'ab');
  await page.locator(composer).evaluate((el) => el.setSelectionRange(1, 1));
  const button = page.locator('.concept-composer [data-emoji-picker]');
  await button.click();
  const picker = page.locator('#paper-emoji-picker');
  await picker.waitFor();
  assert.equal(await button.getAttribute('aria-expanded'), 'true');
  assert.ok(await picker.locator('input').evaluate((el) => el === document.activeElement));
  assert.equal(await picker.locator('[data-emoji-option]').count(), 31, 'the catalog and the sticker');
  // The composer sits at the bottom: the panel opens above its button and inside the window.
  const [panel, anchor] = [await picker.boundingBox(), await button.boundingBox()];
  assert.ok(panel.y + panel.height <= anchor.y, 'above the button');
  assert.ok(panel.y >= 4 && panel.x + panel.width <= 1280 - 4);

  await picker.locator('input').fill('ничего такого');
  assert.equal(await picker.locator('.emoji-options p').textContent(), 'Эмодзи не найдены');
  await picker.locator('input').fill('ОГОНЬ');
  assert.equal(await picker.locator('[data-emoji-option]').count(), 1);
  await picker.locator('[data-emoji-option]').click();
  assert.equal(await page.inputValue(composer), 'a🔥b');
  assert.deepEqual(await page.locator(composer).evaluate((el) => [el.selectionStart, document.activeElement === el]), [3, true]);
  assert.equal(await button.getAttribute('aria-expanded'), 'false');

  await button.click();
  await picker.locator('[data-emoji-option=":item-5-6:"]').click();
  assert.equal(await page.inputValue(composer), 'a🔥:item-5-6:b');
  await page.press(composer, 'Enter');
  const message = article(page, 'a🔥');
  await message.locator('img.chat-custom-sticker[alt="котик"]').waitFor();

  await message.hover();
  await message.locator('[data-emoji-picker]').click();
  assert.equal(await picker.locator('[data-emoji-option]').count(), 30, 'no stickers as reactions');
  await page.keyboard.press('Escape');
  assert.ok(await picker.isHidden());
  assert.ok(await message.locator('[data-emoji-picker]').evaluate((el) => el === document.activeElement));

  // The live composer has the picker too.
  await openChannel(page, 'общий');
  await page.locator('.concept-composer [data-emoji-picker]').click();
  await picker.locator('[data-emoji-option="👍"]').click();
  assert.equal(await page.inputValue(composer), '👍');
  // The live chat keeps it as its draft: a redraw of the whole page brings it back.
  await crossNarrowLine(page, composer);
  assert.equal(await page.inputValue(composer), '👍');
  s.assertClean();
});

// Two frames: a scroll that a change started has reached the page's listeners by then.
const frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

test('the composer\'s emoji picker stands clear of the composer\'s frame and inside the window at every width', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  const picker = page.locator('#paper-emoji-picker');
  for (const [width, height] of [[1280, 800], [390, 844], [360, 740]]) {
    await page.setViewportSize({ width, height });
    await page.locator('.concept-composer [data-emoji-picker]').click();
    await picker.waitFor();
    const [panel, frame] = [await picker.boundingBox(), await page.locator('.concept-composer').boundingBox()];
    const where = `${width}×${height}`;
    assert.ok(panel.y + panel.height <= frame.y, `${where}: above the composer's top border`);
    assert.ok(panel.y >= 0 && panel.x >= 0 && panel.x + panel.width <= width, `${where}: inside the window`);
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'hidden' });
  }
  s.assertClean();
});

test('a draft wider than the composer still opens the picker, and the emoji goes where the draft ends', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  const picker = page.locator('#paper-emoji-picker');
  // Wider than the field at both widths: leaving it for the picker's search, the field scrolls its text back.
  const draft = 'Очень длинный черновик, который давно не помещается в поле ввода, '.repeat(3).trim();
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 800 });
    await page.fill(composer, draft);
    assert.ok(await page.locator(composer).evaluate((field) => field.scrollWidth > field.clientWidth), `${width} px: wider`);
    await page.locator('.concept-composer [data-emoji-picker]').click();
    await frames(page);
    assert.ok(await picker.isVisible(), `${width} px: the picker stays open`);
    assert.ok(await picker.locator('input').evaluate((el) => el === document.activeElement));
    await page.keyboard.type('огонь');
    await picker.locator('[data-emoji-option="🔥"]').click();
    assert.equal(await page.inputValue(composer), draft + '🔥');
    assert.equal(await page.locator(composer).evaluate((field) => field.selectionStart), draft.length + 2);
  }
  s.assertClean();
});

test('a composer drawn again keeps its draft and caret, live or local, over a width crossing and a channel switch', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await page.goto(s.url('/'));
  const picker = page.locator('#paper-emoji-picker');
  const caretOf = () => page.locator(composer).evaluate((field) => [field.value, field.selectionStart, field.selectionEnd]);
  for (const channel of ['общий', 'заметки']) {
    for (const redraw of ['narrow line', 'another channel and back']) {
      const label = `${channel}, ${redraw}`;
      await openChannel(page, channel);
      await page.fill(composer, 'раз два три');
      await page.press(composer, 'Home');
      for (let i = 0; i < 3; i++) await page.press(composer, 'ArrowRight');
      if (redraw === 'narrow line') {
        await crossNarrowLine(page, composer);
        assert.deepEqual(await caretOf(), ['раз два три', 3, 3], label);
        assert.ok(await page.locator(composer).evaluate((field) => field === document.activeElement), label);
        // The next key lands where the person was typing.
        await page.keyboard.type('!');
        assert.equal(await page.inputValue(composer), 'раз! два три', label);
      } else {
        await openChannel(page, 'анонсы');
        assert.equal(await page.inputValue(composer), '', `${label}: the other channel has its own draft`);
        await openChannel(page, channel);
        assert.deepEqual(await caretOf(), ['раз два три', 3, 3], label);
        // Unfocused, the caret still says where an emoji goes.
        await page.locator('.concept-composer [data-emoji-picker]').click();
        await picker.locator('[data-emoji-option="👍"]').click();
        assert.equal(await page.inputValue(composer), 'раз👍 два три', label);
      }
      await page.fill(composer, '');
    }
  }
  s.assertClean();
});

test('a menu opened from the keyboard closes the emoji picker first', async (t) => {
  const s = await localSession(t, { storage: { [messagesKey]: { '0:notes': [{ id: 'item-1-a', author: -1, text: 'Заметка', time: '10:00' }] } } });
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  const picker = page.locator('#paper-emoji-picker');
  const smile = page.locator('.concept-composer [data-emoji-picker]');
  for (const [target, key, menu] of [
    ['.paper-row[data-value="news"]', 'Shift+F10', '#paper-channel-menu'],
    ['.voice-dock .identity', 'Shift+F10', '#paper-member-menu'],
    ['[data-action="adminCreateChannel"]', 'Enter', '#admin-menu'],
    ['article[data-message-id="item-1-a"] [data-paper-message-more]', 'Enter', '#paper-message-menu'],
  ]) {
    await smile.click();
    await picker.waitFor();
    // Away from the picker without a press: by the keyboard, as Tab would take it.
    await page.locator(target).first().focus();
    await page.keyboard.press(key);
    await page.locator(menu).waitFor();
    assert.ok(await picker.isHidden(), `${menu}: the picker closed`);
    assert.equal(await smile.getAttribute('aria-expanded'), 'false', menu);
    await page.keyboard.press('Escape');
    await page.locator(menu).waitFor({ state: 'hidden' });
  }
  s.assertClean();
});

test('automatic moderation refuses a local message, keeps the text and writes the audit entry', async (t) => {
  const automod = { enabled: true, words: 'спам\n', limit: 0, response: 'Так писать нельзя.' };
  const s = await localSession(t, { storage: { model: channelModel({ settings: { automod } }) } });
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  await send(page, 'Это СПАМ');
  await notice(page, 'Так писать нельзя.');
  assert.equal(await page.inputValue(composer), 'Это СПАМ');
  assert.equal(await page.locator('article.paper-chat-message').count(), 0);
  assert.equal(await stored(page, messagesKey), null);
  const audit = (await stored(page, modelKey))['0'].audit;
  assert.equal(audit[0].kind, 'Автомод');
  assert.equal(audit[0].detail, 'заметки');
  s.assertClean();
});

test('with storage refusing, each change still shows and says it lasts until the page is closed', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  await send(page, 'Сохранённое');
  const kept = article(page, 'Сохранённое');
  await kept.waitFor();
  await refuseStorage(page);

  await send(page, 'Только в памяти');
  await notice(page, 'Сообщение доступно до закрытия страницы');
  const memory = article(page, 'Только в памяти');
  for (const [act, text] of [
    [async () => { await memory.hover(); await memory.locator('.paper-quick-emoji').first().click(); }, 'Реакция сохранена до закрытия страницы'],
    [() => menuCommand(page, memory, 'pin'), 'Изменение доступно до закрытия страницы'],
  ]) {
    await act();
    await notice(page, text);
  }
  await memory.locator('.paper-reaction').waitFor();
  assert.equal(await page.locator('.paper-pin strong').textContent(), 'Только в памяти');

  await page.reload();
  await openChannel(page, 'заметки');
  await kept.waitFor();
  assert.equal(await memory.count(), 0);
  assert.equal(await page.locator('.paper-pin').count(), 0);
  s.assertClean();
});

test('a long feed draws its newest messages first and the earlier ones on the way up; a quote reaches back', async (t) => {
  const messages = Array.from({ length: 400 }, (_, i) => ({ id: `item-${i + 1}-a`, author: -1, text: `Сообщение номер ${i}`, time: '10:00' }));
  messages[399].replyTo = 'item-1-a';
  const s = await localSession(t, { storage: { [messagesKey]: { '0:notes': messages } } });
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  const drawn = page.locator('article.paper-chat-message');
  await article(page, 'Сообщение номер 399').waitFor();
  assert.ok(await drawn.count() < 400, 'not every message is drawn at once');
  assert.equal(await page.locator('.paper-inner .date').count(), 0);

  await article(page, 'Сообщение номер 399').scrollIntoViewIfNeeded();
  await article(page, 'Сообщение номер 399').locator('button.paper-quote').click();
  const first = article(page, 'Сообщение номер 0');
  await first.waitFor();
  await page.waitForFunction(() => {
    const box = document.querySelector('article[data-message-id="item-1-a"]').getBoundingClientRect();
    return box.top >= 0 && box.bottom <= innerHeight;
  });

  // Opening the channel again starts from the newest end; scrolling up draws the rest in order.
  await openChannel(page, 'общий');
  await openChannel(page, 'заметки');
  assert.ok(await drawn.count() < 400);
  await page.waitForFunction(() => {
    const scroller = document.querySelector('.paper-scroll');
    scroller.scrollTop = 0;
    return document.querySelector('.paper-inner .date');
  }, null, { polling: 100 });
  const texts = await page.locator('article.paper-chat-message .paper-message-body p').allTextContents();
  assert.deepEqual(texts, messages.map((m) => m.text));
  s.assertClean();
});

test('a local channel opens at its newest message and keeps a reader\'s place over redraws of that channel', async (t) => {
  const messages = Array.from({ length: 60 }, (_, i) => ({ id: `item-${i + 1}-a`, author: -1, text: `Строка ${i}`, time: '10:00' }));
  const s = await localSession(t, { storage: { [messagesKey]: { '0:notes': messages } } });
  const { page } = s;
  const feed = page.locator('.paper-scroll');
  const away = () => feed.evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight);
  const atBottom = () => page.waitForFunction(() => {
    const box = document.querySelector('.paper-scroll');
    return box.scrollHeight > box.clientHeight && box.scrollHeight - box.scrollTop - box.clientHeight < 2;
  });
  // A wheel scrolls smoothly, and two still frames can come in the middle of it on a busy machine: start from a
  // feed that has stood still for three frames, wait until the whole turn has arrived (the lowest place seen,
  // since a redraw may take a reader near the bottom back down at once), then for one more frame so that the
  // page has seen its scroll event.
  const wheelUp = async (px) => {
    const start = await page.evaluate(() => new Promise((resolve) => {
      const top = () => document.querySelector('.paper-scroll').scrollTop;
      let last = top();
      let still = 0;
      const frame = () => {
        const now = top();
        still = now === last ? still + 1 : 0;
        last = now;
        if (still < 3) return requestAnimationFrame(frame);
        window.wheelLowest = now;
        if (!window.wheelWatched) {
          window.wheelWatched = true;
          document.addEventListener('scroll', () => { window.wheelLowest = Math.min(window.wheelLowest, top()); }, true);
        }
        resolve(now);
      };
      requestAnimationFrame(frame);
    }));
    await page.mouse.wheel(0, -px);
    await page.waitForFunction((end) => window.wheelLowest - end < 1, Math.max(0, start - px));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  };
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  await atBottom();
  await page.waitForFunction(() => {
    const last = document.querySelector('article[data-message-id="item-60-a"]').getBoundingClientRect();
    return last.bottom <= document.querySelector('.paper-scroll').getBoundingClientRect().bottom + 1;
  });

  // Scrolled back, the reader stays put while the page is drawn again around the same channel: the message at the
  // top edge stands where it stood, to within a pixel, once the messages above it are laid out again.
  await feed.hover();
  await wheelUp(800);
  assert.ok((await away()) >= 400);
  const topMessage = () => feed.evaluate((box) => {
    const edge = box.getBoundingClientRect().top;
    const message = [...box.querySelectorAll('article[data-message-id]')].find((item) => item.getBoundingClientRect().bottom > edge);
    return { id: message.dataset.messageId, top: message.getBoundingClientRect().top - edge };
  });
  const place = await topMessage();
  const standsThere = () => page.waitForFunction(({ id, top }) => {
    const box = document.querySelector('.paper-scroll');
    const message = box.querySelector(`[data-message-id="${id}"]`);
    return Math.abs(message.getBoundingClientRect().top - box.getBoundingClientRect().top - top) <= 1;
  }, place);
  const members = page.locator('.paper-head .members-toggle');
  await members.click();
  await page.waitForSelector('.paper-head .members-toggle[aria-label="Скрыть список участников"]');
  await standsThere();
  assert.equal((await topMessage()).id, place.id);
  await members.click();
  await page.waitForSelector('.paper-head .members-toggle[aria-label="Показать список участников"]');
  await standsThere();
  assert.equal((await topMessage()).id, place.id);

  // Another channel and back: the newest message again; a reader close to the bottom follows it over a redraw.
  await openChannel(page, 'общий');
  await openChannel(page, 'заметки');
  await atBottom();
  await feed.hover();
  await wheelUp(40);
  assert.ok((await away()) < 90);
  await members.click();
  await atBottom();
  s.assertClean();
});

test('a message\'s hover toolbar stands whole over the message above and takes presses at its top edge', async (t) => {
  const messages = Array.from({ length: 8 }, (_, i) => ({ id: `item-${i + 1}-a`, author: -1, text: `Строка ${i}`, time: '10:00' }));
  const s = await localSession(t, { storage: { [messagesKey]: { '0:notes': messages } } });
  const { page } = s;
  // The first 100 fill the live feed's first block; of the 101 that arrive with the page open, the first opens a block
  // that is not the last one.
  for (let i = 1; i <= 100; i++) await say(s.server, s.account, `Живое ${i}`);
  await page.goto(s.url('/'));
  await chatLoaded(page);
  const arrived = [];
  for (let i = 101; i <= 201; i++) arrived.push(await say(s.server, s.account, `Живое ${i}`));
  await page.waitForFunction(() => liveChat('general').messages.length === 201);

  for (const [place, channel, message] of [
    ['live, first of a block', 'общий', page.locator(`article[data-message-id="live-${arrived[0].id}"]`)],
    ['local', 'заметки', article(page, 'Строка 4')],
  ]) {
    await openChannel(page, channel);
    await message.scrollIntoViewIfNeeded();
    await message.hover();
    const toolbar = message.locator('.paper-message-toolbar');
    const topmost = await toolbar.evaluate((bar) => {
      const box = bar.getBoundingClientRect();
      return [0.1, 0.5, 0.9].map((share) => bar.contains(document.elementFromPoint(box.left + box.width * share, box.top + 2)));
    });
    assert.deepEqual(topmost, [true, true, true], `${place}: the toolbar's top edge is its own`);
    assert.equal(await page.locator('.paper-reply-bar').count(), 0);
    const reply = await toolbar.locator('[aria-label="Ответить"]').boundingBox();
    await page.mouse.click(reply.x + reply.width / 2, reply.y + 2);
    await page.locator('.paper-reply-bar').waitFor();
  }
  s.assertClean();
});

test('the message menu copies text and ids, and falls back to a dialog when the clipboard refuses', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await s.context.addInitScript(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  await send(page, 'Текст для копии');
  const message = article(page, 'Текст для копии');
  await message.waitFor();
  const id = await message.getAttribute('data-message-id');

  await menuCommand(page, message, 'copy');
  const copy = page.locator('#settings textarea[readonly]');
  await copy.waitFor();
  assert.equal(await copy.inputValue(), 'Текст для копии');
  assert.deepEqual(await copy.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 'Текст для копии'.length]);
  await page.keyboard.press('Escape');

  await menuCommand(page, message, 'id');
  assert.equal(await page.inputValue('#settings [name="public-id"]'), `msg-ch-1-notes-${id}`);
  await page.keyboard.press('Escape');

  // A right click opens the same menu at the pointer; in a live channel it opens none.
  const box = await message.boundingBox();
  await page.mouse.click(box.x + 40, box.y + 10, { button: 'right' });
  const menu = page.locator('#paper-message-menu');
  await menu.waitFor();
  const placed = await menu.boundingBox();
  assert.ok(Math.abs(placed.x - (box.x + 40)) <= 1 && Math.abs(placed.y - (box.y + 10)) <= 1, 'at the pointer');
  await page.keyboard.press('Escape');

  await fetch(s.url('/api/messages'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Cookie: `${s.account.cookie.name}=${s.account.cookie.value}` },
    body: JSON.stringify({ channel: 'general', text: 'Живое сообщение' }),
  });
  await openChannel(page, 'общий');
  const live = page.locator('article.paper-chat-message', { hasText: 'Живое сообщение' });
  await live.waitFor();
  await live.click({ button: 'right' });
  assert.ok(await menu.isHidden());
  s.assertClean();
});

test('the notification mode of a local channel is chosen from the header or the channel menu, for this page only', async (t) => {
  const s = await localSession(t);
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  const bell = page.locator('.paper-head [data-action="paperNotifications"]');
  await bell.click();
  const mode = page.locator('#settings [name="paper-notification-mode"]');
  assert.equal(await mode.inputValue(), 'mentions');
  assert.match(await page.locator('#settings .field').first().textContent(), /Уведомления для #заметки/);
  await mode.selectOption('off');
  await page.locator('#settings [type=submit]').click();
  await notice(page, 'Параметры уведомлений применены в макете');
  assert.equal(await bell.getAttribute('aria-pressed'), 'true');
  assert.ok(await bell.evaluate((el) => el === document.activeElement));

  const row = page.locator('.paper-row', { hasText: 'заметки' });
  await row.click({ button: 'right' });
  await page.locator('#paper-channel-menu button', { hasText: 'Параметры уведомлений' }).click();
  assert.equal(await mode.inputValue(), 'off');
  await mode.selectOption('all');
  await page.locator('#settings [type=submit]').click();
  await notice(page, 'Параметры уведомлений применены в макете');
  assert.ok(await row.evaluate((el) => el === document.activeElement));
  assert.equal(await bell.getAttribute('aria-pressed'), null);

  await page.reload();
  await openChannel(page, 'заметки');
  await bell.click();
  assert.equal(await mode.inputValue(), 'mentions', 'modes last as long as the page');
  s.assertClean();
});

test('stores that cannot be read start empty, and the channel works from there', async (t) => {
  const s = await localSession(t, {
    setup: (session) => session.context.addInitScript(() => {
      if (localStorage.getItem('marovale.messages.v1')) return;
      localStorage.setItem('marovale.messages.v1', '{"0:notes": [');
      localStorage.setItem('marovale.message-reactions.v1', '[1, 2]');
      localStorage.setItem('marovale.message-pins.v1', '"0:notes"');
    }),
  });
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  assert.equal(await page.locator('.paper-inner .admin-empty').textContent(), 'Здесь пока нет сообщений.');
  assert.equal(await page.locator('.paper-pin').count(), 0);
  await send(page, 'С чистого листа');
  await article(page, 'С чистого листа').waitFor();
  assert.equal((await stored(page, messagesKey))['0:notes'][0].text, 'С чистого листа');
  s.assertClean();
});
