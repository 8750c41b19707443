// Forum channels: topics with tags, replies, reactions, pins, closing and the archive, search,
// slow modes, the forum settings, and topic images in the browser's image store.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { gif, imageCount, png, waitForImageCount } from './support/images.mjs';
import { allowStorage, channelModel, localSession, modelKey, openChannel, refuseStorage, stored } from './support/local-channels.mjs';
import { crossNarrowLine, waitForMainPage } from './support/session.mjs';
import { watchPage } from './support/fixture.mjs';
import { api } from './support/chat.mjs';

const hour = 3600000;

function topic(id, title, fields = {}) {
  return { id, author: 'Ада', created: fields.updated ?? Date.now(), updated: Date.now(), title, body: `Текст темы ${title}`, tags: [], replies: [], ...fields };
}

async function forumSession(t, options = {}) {
  const s = await localSession(t, { storage: { model: channelModel(options) } });
  if (options.clock) await s.page.clock.install({ time: options.clock });
  await s.page.goto(s.url('/'));
  // A stopped clock: only the test moves time on, so waits come out exact.
  if (options.clock) await s.page.clock.pauseAt(options.clock + 60000);
  await openChannel(s.page, 'доска');
  return s;
}

function card(page, title) {
  return page.locator('.forum-post-card[data-post]', { has: page.locator('strong', { hasText: title }) });
}

async function titles(page, list = '.forum-results .forum-list') {
  return page.locator(list).first().locator('.forum-post-card strong').allTextContents();
}

async function newTopic(page, title, body, { tags = [], file } = {}) {
  await page.locator('[data-forum-action="new"]').click();
  await page.fill('#settings [name="post-title"]', title);
  await page.fill('#settings [name="post-body"]', body);
  for (const tag of tags) await page.locator(`#settings [name="post-tag"][value="${tag}"]`).check();
  if (file) await page.setInputFiles('#settings [name="post-image"]', file);
  await page.locator('#settings [type=submit]').click();
}

async function dialogError(page, text) {
  await page.locator('#settings .forum-error', { hasText: text }).waitFor();
}

async function reply(page, text) {
  await page.fill('.forum-reply-form textarea', text);
  await page.locator('.forum-reply-form [type=submit]').click();
}

test('a topic needs a title, a text and a tag; replies and the reaction count as the topic view shows', async (t) => {
  const s = await forumSession(t, { forumSettings: { tags: ['игры', 'новости'], requireTag: true, reaction: '👍', guidelines: 'Без спойлеров' } });
  const { page } = s;
  assert.equal(await page.locator('.forum-empty').textContent(), 'Тем пока нет. Создайте первую тему, чтобы начать обсуждение.');

  for (const [title, body, tags, error] of [
    ['  ', 'текст', [], 'Введите заголовок и текст темы.'],
    ['Заголовок', '   ', [], 'Введите заголовок и текст темы.'],
    ['Заголовок', 'текст', [], 'Выберите хотя бы один тег.'],
  ]) {
    await page.locator('#settings').evaluate((d) => d.open && d.close());
    await newTopic(page, title, body, { tags });
    await dialogError(page, error);
  }
  assert.equal(await page.locator('#settings .forum-guidelines-box p').textContent(), 'Без спойлеров');
  await page.locator('#settings [name="post-tag"][value="игры"]').check();
  await page.fill('#settings [name="post-body"]', 'Кто во что играет?\nВторая строка');
  await page.locator('#settings [type=submit]').click();

  await page.locator('.forum-view[aria-label="Тема форума"] h2', { hasText: 'Заголовок' }).waitFor();
  assert.equal(await page.locator('.forum-first .forum-body-text').textContent(), 'Кто во что играет?\nВторая строка');
  const react = page.locator('[data-forum-action="react"]');
  assert.equal(await react.textContent(), '👍 0');
  await react.click();
  assert.equal(await react.textContent(), '👍 1');
  assert.equal(await react.getAttribute('aria-pressed'), 'true');
  assert.ok(await react.evaluate((el) => el === document.activeElement));

  await reply(page, '   ');
  await page.locator('.forum-reply-form .forum-error', { hasText: 'Введите текст ответа.' }).waitFor();
  await reply(page, '  Я за шахматы  ');
  await page.locator('.forum-reply .forum-body-text', { hasText: 'Я за шахматы' }).waitFor();
  assert.equal(await page.inputValue('.forum-reply-form textarea'), '');
  assert.ok(await page.locator('.forum-reply-form textarea').evaluate((el) => el === document.activeElement));

  await page.locator('[data-forum-action="back"]').click();
  assert.match(await card(page, 'Заголовок').locator('.forum-meta').textContent(), /^Ответы: 1 · /);
  assert.equal(await card(page, 'Заголовок').locator('.forum-chip').textContent(), 'игры');

  await page.reload();
  await openChannel(page, 'доска');
  await card(page, 'Заголовок').click();
  assert.equal(await page.locator('[data-forum-action="react"]').textContent(), '👍 1');
  assert.equal(await page.locator('.forum-reply').count(), 1);
  s.assertClean();
});

// The font faces that draw the first text inside `selector` that `pattern` matches, as the browser's own renderer
// reports.
async function facesOfText(page, selector, pattern) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  await cdp.send('DOM.getDocument');
  const { result } = await cdp.send('Runtime.evaluate', {
    expression: `(() => {
      const walker = document.createTreeWalker(document.querySelector(${JSON.stringify(selector)}), NodeFilter.SHOW_TEXT);
      const pattern = new RegExp(${JSON.stringify(pattern.source)}, ${JSON.stringify(pattern.flags)});
      for (let node = walker.nextNode(); node; node = walker.nextNode()) if (pattern.test(node.data)) return node;
    })()`,
  });
  const { nodeId } = await cdp.send('DOM.requestNode', { objectId: result.objectId });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return fonts.map((font) => font.familyName);
}

test('the reaction count is drawn in the text face, not the colour emoji face', async (t) => {
  const s = await forumSession(t, { forumSettings: { reaction: '👍' }, forumPosts: [topic('item-1-1', 'Счёт')] });
  const { page } = s;
  await card(page, 'Счёт').click();
  const react = page.locator('[data-forum-action="react"]');
  // The comparison means something only where a colour emoji face exists to draw the digits wrongly.
  const emojiFaces = await facesOfText(page, '[data-forum-action="react"]', /👍/u);
  assert.ok(emojiFaces.some((face) => /emoji/i.test(face)),
    `no colour emoji face draws 👍 here (${emojiFaces.join(', ')}), so the count's face cannot be judged: `
    + 'install fonts-noto-color-emoji (scripts/install-deps does)');
  for (const count of ['0', '1']) {
    assert.equal(await react.textContent(), `👍 ${count}`);
    const faces = await facesOfText(page, '[data-forum-action="react"]', /[0-9]/);
    assert.ok(faces.length && faces.every((face) => !/emoji/i.test(face)), `${count}: ${faces.join(', ')}`);
    await react.click();
  }
  s.assertClean();
});

test('pinned first, closed and inactive topics under "Старые темы", search and tag filter', async (t) => {
  const now = Date.now();
  const s = await forumSession(t, {
    forumSettings: { tags: ['игры', 'новости'], archive: 24 },
    forumPosts: [
      topic('item-1-1', 'Старая новость', { updated: now - 30 * hour, tags: ['новости'] }),
      topic('item-1-2', 'Игровой вечер', { updated: now - 2 * hour, tags: ['игры'] }),
      topic('item-1-3', 'Свежие новости', { updated: now - hour, tags: ['новости', 'игры'] }),
    ],
  });
  const { page } = s;
  assert.deepEqual(await titles(page), ['Свежие новости', 'Игровой вечер']);
  assert.equal(await page.locator('.forum-archive-head').textContent(), 'Старые темы');
  assert.deepEqual(await titles(page, '.forum-archive-head + .forum-list'), ['Старая новость']);

  // A pinned topic is never old and always first; pinning another unpins it.
  await card(page, 'Старая новость').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="pin"]', { hasText: 'Закрепить тему' }).click();
  assert.deepEqual(await titles(page), ['Старая новость', 'Свежие новости', 'Игровой вечер']);
  assert.match(await card(page, 'Старая новость').locator('.forum-meta').textContent(), /^Закреплено · /);
  await card(page, 'Игровой вечер').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="pin"]').click();
  assert.deepEqual(await titles(page), ['Игровой вечер', 'Свежие новости']);
  const audit = (await stored(page, modelKey))['0'].audit;
  assert.deepEqual([audit[0].kind, audit[0].detail], ['Закрепление темы форума', 'Игровой вечер']);

  // Closing sends a topic to the archive and takes its reply form; re-opening is activity.
  await card(page, 'Свежие новости').click();
  await page.locator('.forum-topic-actions summary').click();
  await page.locator('.forum-topic-actions [data-forum-action="close"]').click();
  assert.equal(await page.locator('.forum-closed-line').textContent(), 'Тема закрыта. Чтобы ответить, откройте её снова.');
  assert.equal(await page.locator('.forum-reply-form').count(), 0);
  assert.ok(await page.locator('.forum-topic-actions [data-forum-action="close"]').evaluate((el) => el.closest('details').open && el === document.activeElement));
  await page.locator('[data-forum-action="back"]').click();
  assert.deepEqual(await titles(page, '.forum-archive-head + .forum-list'), ['Свежие новости', 'Старая новость']);
  await card(page, 'Старая новость').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="close"]', { hasText: 'Закрыть тему' }).click();
  await card(page, 'Свежие новости').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="close"]', { hasText: 'Открыть тему' }).click();
  assert.deepEqual(await titles(page), ['Игровой вечер', 'Свежие новости']);

  // Typing keeps the caret in the search field while only the results change.
  const search = page.locator('[data-forum-search]');
  await search.click();
  await page.keyboard.type('НОВ');
  assert.deepEqual(await search.evaluate((el) => [el === document.activeElement, el.selectionStart]), [true, 3]);
  assert.deepEqual(await titles(page), ['Свежие новости']);
  await page.keyboard.type('ыы');
  assert.equal(await page.locator('.forum-empty').textContent(), 'Ничего не найдено. Измените запрос или фильтры.');
  await search.fill('');

  const chip = page.locator('.forum-filter [data-tag="игры"]');
  await chip.click();
  assert.equal(await chip.getAttribute('aria-pressed'), 'true');
  assert.ok(await chip.evaluate((el) => el === document.activeElement));
  assert.deepEqual(await titles(page), ['Игровой вечер', 'Свежие новости']);
  assert.equal(await page.locator('.forum-archive-head').count(), 0);
  await page.selectOption('[data-forum-sort]', 'new');
  assert.ok(await page.locator('[data-forum-sort]').evaluate((el) => el === document.activeElement));
  assert.deepEqual(await titles(page), ['Игровой вечер', 'Свежие новости']);
  s.assertClean();
});

test('slow modes let the first topic and reply through, then count the wait; edits are never limited', async (t) => {
  const start = new Date('2026-03-02T10:00:00Z').getTime();
  const s = await forumSession(t, { forumSettings: { postSlow: 30, replySlow: 5 }, clock: start });
  const { page } = s;
  await newTopic(page, 'Первая', 'первая тема');
  await page.locator('.forum-view h2', { hasText: 'Первая' }).waitFor();
  await reply(page, 'первый ответ');
  await page.locator('.forum-reply').waitFor();
  await page.clock.fastForward(2000);
  await reply(page, 'второй ответ');
  await page.locator('.forum-reply-form .forum-error', { hasText: 'Следующий ответ можно отправить через 3 сек.' }).waitFor();
  await page.clock.fastForward(3000);
  await reply(page, 'второй ответ');
  await page.locator('.forum-reply', { hasText: 'второй ответ' }).waitFor();

  await page.clock.fastForward(5000);
  await page.locator('[data-forum-action="back"]').click();
  await newTopic(page, 'Вторая', 'вторая тема');
  await dialogError(page, 'Следующую тему можно создать через 20 сек.');
  await page.locator('#settings [data-action="closeDialog"]').last().click();

  await card(page, 'Первая').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="edit"]').click();
  await page.fill('#settings [name="post-title"]', 'Первая, правка');
  await page.locator('#settings [type=submit]').click();
  await page.locator('.forum-view h2', { hasText: 'Первая, правка' }).waitFor();

  // A save that fails puts the earlier post time back, so the slow mode still counts from it.
  await page.clock.fastForward(21000);
  await page.locator('[data-forum-action="back"]').click();
  await refuseStorage(page);
  await newTopic(page, 'Вторая', 'вторая тема');
  await dialogError(page, 'Не удалось сохранить тему. Проверь свободное место.');
  await allowStorage(page);
  await page.locator('#settings [data-action="closeDialog"]').last().click();
  assert.deepEqual(await titles(page), ['Первая, правка']);
  await card(page, 'Первая, правка').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="pin"]').click();
  const room = (await stored(page, modelKey))['0'].rooms.find((r) => r.id === 'board');
  assert.equal(room.forumLastPost, start + 60000);
  s.assertClean();
});

test('a reply being typed survives redraws from elsewhere, per topic', async (t) => {
  const s = await forumSession(t, { forumPosts: [topic('item-2-1', 'Одна'), topic('item-2-2', 'Другая')] });
  const { page } = s;
  await card(page, 'Одна').click();
  await page.fill('.forum-reply-form textarea', 'наполовину написанный ответ');
  await crossNarrowLine(page, '.forum-reply-form textarea');
  await page.locator('.forum-reply-form').waitFor();
  assert.equal(await page.inputValue('.forum-reply-form textarea'), 'наполовину написанный ответ');
  await page.locator('[data-forum-action="back"]').click();
  await card(page, 'Другая').click();
  assert.equal(await page.inputValue('.forum-reply-form textarea'), '');
  await page.locator('[data-forum-action="back"]').click();
  await card(page, 'Одна').click();
  assert.equal(await page.inputValue('.forum-reply-form textarea'), 'наполовину написанный ответ');
  s.assertClean();
});

test('the search and a reply keep focus and caret over a full redraw: a width crossing, a voice channel made elsewhere', async (t) => {
  const s = await forumSession(t, { forumPosts: [topic('item-2-1', 'Одна')] });
  const { page } = s;
  // The owner makes and renames a voice channel from another device; this page takes it in at its next voice poll.
  const voiceChannel = (name) => async (watched) => {
    const before = await page.locator(watched).elementHandle();
    assert.equal((await api(s.server, s.account, 'PUT', '/api/voice/channels/item-7-7', { name })).status, 204);
    await page.locator('.paper-row[data-value="item-7-7"] .paper-row-name', { hasText: name }).waitFor();
    assert.equal(await before.evaluate((element) => element.isConnected), false, `${watched} is drawn anew`);
  };
  const cases = [
    // the field, what it holds, the redraw, and the field after one more key over the selection
    ['[data-forum-search]', 'одна', (watched) => crossNarrowLine(page, watched), 'о!на'],
    ['.forum-reply-form textarea', 'мой ответ', (watched) => crossNarrowLine(page, watched), 'м!й ответ'],
    ['.forum-reply-form textarea', 'мой ответ', voiceChannel('Штаб'), 'м!й ответ'],
    ['.forum-reply-form textarea', 'мой ответ', voiceChannel('Штаб на выезде'), 'м!й ответ'],
  ];
  for (const [field, text, redraw, typed] of cases) {
    if (field.includes('reply') && !(await page.locator(field).count())) await card(page, 'Одна').click();
    await page.fill(field, text);
    await page.press(field, 'Home');
    await page.press(field, 'ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    await redraw(field);
    assert.deepEqual(await page.locator(field).evaluate((box) => [box === document.activeElement, box.selectionStart, box.selectionEnd]),
      [true, 1, 2], field);
    await page.keyboard.type('!');
    assert.equal(await page.inputValue(field), typed, field);
    await page.fill(field, '');
  }
  s.assertClean();
});

// Where the reply field stands in the topic's box, and whether it holds the focus and the text being typed.
function replyField(page) {
  return page.evaluate(() => {
    const field = document.querySelector('.forum-reply-form textarea');
    const box = document.querySelector('.paper-scroll').getBoundingClientRect();
    const own = field.getBoundingClientRect();
    return { inView: own.top >= box.top - 1 && own.bottom <= box.bottom + 1, focused: field === document.activeElement, text: field.value };
  });
}

for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
  test(`two tabs, ${viewport.width} px: a reply being typed near the end of a topic of 300 replies stays in view while the other tab replies`, async (t) => {
    const now = Date.now();
    const long = 'Ответ в несколько строк, как их пишут в длинной теме. '.repeat(5);
    const replies = Array.from({ length: 300 }, (_, i) =>
      ({ body: i % 3 ? `ответ ${i + 1}` : `ответ ${i + 1}. ${long}`, time: now - (300 - i) * 60000, author: 'Ада' }));
    const s = await localSession(t, { storage: { model: channelModel({ forumPosts: [topic('item-3-1', 'Большая', { replies })] }) } });
    const a = s.page;
    const b = await s.context.newPage();
    const problemsB = watchPage(b);
    for (const page of [a, b]) {
      await page.setViewportSize(viewport);
      await page.goto(s.url('/'));
      await waitForMainPage(page);
      if (viewport.width < 790) await page.locator('.nav-overlay-button').click();
      await openChannel(page, 'доска');
      await card(page, 'Большая').click();
      await page.locator('.forum-reply-form textarea').waitFor();
    }
    // A stands about 100 px above the end of the topic, typing a reply.
    await a.bringToFront();
    const box = a.locator('.paper-scroll');
    const area = await box.boundingBox();
    await a.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
    const rest = () => box.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight);
    for (let turn = 0; turn < 100 && (await rest()) > 1; turn++) await a.mouse.wheel(0, 4000);
    await a.mouse.wheel(0, -100);
    await a.waitForFunction(() => {
      const element = document.querySelector('.paper-scroll');
      return element.scrollHeight - element.scrollTop - element.clientHeight >= 90;
    });
    await a.locator('.forum-reply-form textarea').click();
    await a.keyboard.type('Пишу ответ');
    assert.deepEqual(await replyField(a), { inView: true, focused: true, text: 'Пишу ответ' });

    for (let i = 1; i <= 3; i++) {
      await b.bringToFront();
      await reply(b, `Ответ из второй вкладки ${i}. ${long}`);
      await a.bringToFront();
      await a.locator('.forum-reply', { hasText: `Ответ из второй вкладки ${i}.` }).waitFor({ timeout: 10000 });
      // A few frames for the place kept over the redraw to settle.
      await a.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
      assert.deepEqual(await replyField(a), { inView: true, focused: true, text: 'Пишу ответ' }, `after reply ${i}`);
    }
    await a.keyboard.type(' до конца');
    await a.locator('.forum-reply-form [type=submit]').click();
    await a.locator('.forum-reply', { hasText: 'Пишу ответ до конца' }).waitFor();
    assert.equal(await a.locator('.forum-reply').count(), 304);
    s.assertClean();
    assert.deepEqual(problemsB, [], 'the second tab raised errors or CSP violations');
  });
}

// Sizes of the full image and the preview kept for a topic, read from the image store.
async function storedImageSizes(page) {
  return page.evaluate(async () => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('marovale-forum-media', 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const records = await new Promise((resolve) => {
      const request = db.transaction('images').objectStore('images').getAll();
      request.onsuccess = () => resolve(request.result);
    });
    db.close();
    const size = async (blob) => {
      const bitmap = await createImageBitmap(blob);
      return [blob.type, bitmap.width, bitmap.height];
    };
    return Promise.all(records.map(async (r) => ({ full: await size(r.full), preview: await size(r.preview) })));
  });
}

test('a topic image is stored as a full image and a preview, shown in the viewer, kept over reload and deleted with its topic', async (t) => {
  const s = await forumSession(t, { forumSettings: { layout: 'gallery' } });
  const { page } = s;
  // Picked from disk as a person picks it: a buffer this large would first cross the driver as text, which on a
  // loaded machine takes longer than a step may.
  const folder = await mkdtemp(path.join(tmpdir(), 'marovale-forum-'));
  t.after(() => rm(folder, { recursive: true, force: true }));
  const huge = path.join(folder, 'huge.png');
  await writeFile(huge, Buffer.alloc(9 * 1024 * 1024));
  for (const file of [{ name: 'anim.gif', mimeType: 'image/gif', buffer: gif }, huge]) {
    await page.locator('#settings').evaluate((d) => d.open && d.close());
    await newTopic(page, 'С картинкой', 'смотрите', { file });
    await dialogError(page, 'Выбери PNG, JPEG или WebP размером до 8 МБ.');
  }
  await page.setInputFiles('#settings [name="post-image"]', { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await page.locator('#settings [type=submit]').click();
  await dialogError(page, 'Не удалось прочитать изображение.');

  const wide = png(4000, 1000, (x) => [x % 256, 90, 200]);
  await page.setInputFiles('#settings [name="post-image"]', { name: 'панорама.png', mimeType: 'image/png', buffer: wide });
  await page.locator('#settings [type=submit]').click();
  const open = page.locator('.forum-image-open.has-image img[src^="blob:"]');
  await open.waitFor();
  assert.deepEqual(await storedImageSizes(page), [{ full: ['image/webp', 1600, 400], preview: ['image/webp', 480, 120] }]);
  assert.equal(await page.locator('.forum-image-open').getAttribute('aria-label'), 'Открыть изображение панорама.png');

  await page.locator('.forum-image-open').click();
  const viewer = page.locator('#forum-image-viewer');
  await viewer.locator('img[src^="blob:"]').waitFor();
  assert.equal(await viewer.locator('img').getAttribute('alt'), 'панорама.png');
  assert.deepEqual(await viewer.locator('img').evaluate((img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight])), [1600, 400]);
  await viewer.locator('.forum-viewer-close').click();
  assert.ok(!(await viewer.evaluate((d) => d.open)));
  assert.equal(await viewer.locator('img').getAttribute('src'), null);

  await page.reload();
  await openChannel(page, 'доска');
  const cover = card(page, 'С картинкой').locator('.forum-cover.has-image img[src^="blob:"]');
  await cover.waitFor();
  assert.ok(await cover.evaluate((img) => img.decode().then(() => img.naturalWidth === 480)));

  await card(page, 'С картинкой').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="delete"]').click();
  await page.locator('#settings [type=submit]').click();
  await page.locator('.forum-empty').waitFor();
  await waitForImageCount(page, 0);
  s.assertClean();
});

test('forum settings merge tags without case, and a change of letter case keeps the tag on its topics', async (t) => {
  const s = await forumSession(t, {
    forumSettings: { tags: ['Игры', 'Кино'], requireTag: true },
    forumPosts: [topic('item-3-1', 'Во что поиграть', { tags: ['Игры'] }), topic('item-3-2', 'Что посмотреть', { tags: ['Кино'] })],
  });
  const { page } = s;
  const row = page.locator('.paper-row', { hasText: 'доска' });
  const saveTags = async (text) => {
    await row.click({ button: 'right' });
    await page.locator('#paper-channel-menu button', { hasText: 'Настройки канала' }).click();
    await page.fill('#settings [name="forum-tags"]', text);
    await page.locator('#settings [type=submit]').click();
  };

  await saveTags(Array.from({ length: 21 }, (_, i) => `тег${i}`).join(','));
  assert.equal(await page.locator('#settings [name="forum-tags"]').evaluate((el) => el.validationMessage),
    'Добавьте до 20 тегов длиной до 24 символов. Для обязательных тегов нужен хотя бы один тег.');
  await page.locator('#settings').evaluate((d) => d.close());

  await saveTags('игры, Новости, ИГРЫ ,игры, ');
  await page.locator('#settings').evaluate((d) => !d.open || new Promise((r) => d.addEventListener('close', r, { once: true })));
  const room = (await stored(page, modelKey))['0'].rooms.find((r) => r.id === 'board');
  assert.deepEqual(room.forumSettings.tags, ['игры', 'Новости']);
  const posts = (await stored(page, modelKey))['0'].forumPosts.board;
  assert.deepEqual(posts.map((p) => p.tags), [['игры'], []], 'respelled, and the dropped tag is gone');

  await page.locator('.forum-filter [data-tag="игры"]').click();
  assert.deepEqual(await titles(page), ['Во что поиграть']);
  await card(page, 'Во что поиграть').click({ button: 'right' });
  await page.locator('#forum-topic-menu [data-forum-action="edit"]').click();
  assert.ok(await page.locator('#settings [name="post-tag"][value="игры"]').isChecked());
  await page.locator('#settings [type=submit]').click();
  await page.locator('.forum-view h2', { hasText: 'Во что поиграть' }).waitFor();
  s.assertClean();
});

test('a topic dialog closed while its image is being stored leaves no image and no topic behind', async (t) => {
  const s = await forumSession(t);
  const { page } = s;
  // Decoding waits until the test lets it go, so the dialog can be closed in between; writes to
  // the image store are noted, so the test knows when the save has run to its end.
  await page.evaluate(() => {
    const decode = window.createImageBitmap;
    window.createImageBitmap = (file) => new Promise((resolve) => {
      window.releaseDecode = () => resolve(decode(file));
    });
    window.storeWrites = [];
    for (const name of ['put', 'delete']) {
      const original = IDBObjectStore.prototype[name];
      IDBObjectStore.prototype[name] = function noted(...args) {
        window.storeWrites.push([name, name === 'put' ? args[1] : args[0]]);
        return original.apply(this, args);
      };
    }
  });
  await newTopic(page, 'Не успела', 'картинка ещё готовится', { file: { name: 'a.png', mimeType: 'image/png', buffer: png(40, 30, () => [1, 2, 3]) } });
  await page.waitForFunction(() => typeof window.releaseDecode === 'function');
  assert.ok(await page.locator('#settings [type=submit]').isDisabled(), 'no second submit while saving');
  await page.keyboard.press('Escape');
  assert.ok(!(await page.locator('#settings').evaluate((d) => d.open)));
  await page.evaluate(() => window.releaseDecode());
  const writes = await (await page.waitForFunction(() => window.storeWrites.length >= 2 && window.storeWrites)).jsonValue();
  assert.deepEqual(writes.map(([name]) => name), ['put', 'delete']);
  assert.equal(writes[0][1], writes[1][1], 'the stored image is the one taken out');
  await page.waitForFunction(() => window.storeWrites.length === 2);
  assert.equal(await imageCount(page), 0);
  assert.equal(await page.locator('.forum-post-card').count(), 0);
  assert.equal(await page.locator('.forum-empty').textContent(), 'Тем пока нет. Создайте первую тему, чтобы начать обсуждение.');
  s.assertClean();
});

test('a long topic list is drawn in steps as the reader scrolls down, and a search looks through all of it', async (t) => {
  const posts = Array.from({ length: 130 }, (_, i) => topic(`item-4-${i}`, `Тема номер ${i}`, { updated: Date.now() - i * 60000 }));
  const s = await forumSession(t, { forumPosts: posts });
  const { page } = s;
  const cards = page.locator('.forum-results .forum-post-card');
  const drawn = await cards.count();
  assert.ok(drawn < 130, 'not every card at once');
  assert.equal(await page.locator('.forum-results [data-forum-more]').count(), 1);
  await page.waitForFunction(() => {
    document.querySelector('.paper-scroll').scrollTop = 1e9;
    return document.querySelectorAll('.forum-results .forum-post-card').length === 130;
  }, null, { polling: 100 });
  assert.equal(await page.locator('.forum-results [data-forum-more]').count(), 0);
  assert.deepEqual(await titles(page), posts.map((p) => p.title), 'newest activity first, none twice');

  await page.locator('[data-forum-search]').fill('номер 129');
  assert.deepEqual(await titles(page), ['Тема номер 129']);
  s.assertClean();
});

test('topic and reply limits count characters, so an emoji takes one place of 100 or 4000', async (t) => {
  const s = await forumSession(t);
  const { page } = s;
  const emoji = (count) => '🎲'.repeat(count);
  await page.locator('[data-forum-action="new"]').click();
  for (const [name, limit] of [['post-title', 100], ['post-body', 4000]]) {
    await page.fill(`#settings [name="${name}"]`, emoji(limit + 1));
    assert.equal(await page.inputValue(`#settings [name="${name}"]`), emoji(limit), name);
  }
  await page.locator('#settings [type=submit]').click();
  await page.locator('.forum-view[aria-label="Тема форума"]').waitFor();
  await page.fill('.forum-reply-form textarea', emoji(4001));
  assert.equal(await page.inputValue('.forum-reply-form textarea'), emoji(4000));
  await page.locator('.forum-reply-form [type=submit]').click();
  await page.locator('.forum-reply').waitFor();

  const [saved] = (await stored(page, modelKey))['0'].forumPosts.board;
  assert.equal(saved.title, emoji(100));
  assert.equal(saved.body, emoji(4000));
  assert.equal(saved.replies[0].body, emoji(4000));
  s.assertClean();
});

test('an empty reply is refused in the page\'s own words, not by the browser', async (t) => {
  const s = await forumSession(t, { forumPosts: [topic('item-e-1', 'Пустой ответ')] });
  const { page } = s;
  await card(page, 'Пустой ответ').click();
  await page.locator('.forum-reply-form [type=submit]').click();
  await page.locator('.forum-reply-form .forum-error', { hasText: 'Введите текст ответа.' }).waitFor();
  assert.equal(await page.locator('.forum-reply').count(), 0);
  assert.deepEqual((await stored(page, modelKey))['0'].forumPosts.board[0].replies, []);
  s.assertClean();
});
