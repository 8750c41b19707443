// Screenshots of a local channel (reactions, a pin, the message menu, the emoji picker) and of a forum (list,
// topic dialog, topic with its image, viewer, gallery wide and narrow), written to $MAROVALE_SCREENSHOT_DIR (by
// default marovale-screenshots in the system's temporary folder). Run: MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server node bench/client/local-shots.mjs
import { test } from 'node:test';
import { screenshot } from '../../tests/browser/support/fixture.mjs';
import { png } from '../../tests/browser/support/images.mjs';
import { channelModel, localSession, openChannel } from '../../tests/browser/support/local-channels.mjs';

const now = Date.now();
const hour = 3600000;
const topic = (id, title, body, fields = {}) => ({ id, author: 'Ада', created: now - (fields.age ?? 1) * hour, updated: now - (fields.age ?? 1) * hour, title, body, tags: [], replies: [], ...fields });

test('local channel and forum screenshots', async (t) => {
  const posts = [
    topic('item-a-1', 'Правила сервера и как к нам присоединиться', 'Прочитайте перед первым сообщением. Здесь собраны основные правила общения и ответы на частые вопросы.', { pinned: true, tags: ['новости'], age: 50 }),
    topic('item-a-2', 'Во что играем в выходные?', 'Предлагайте игры на субботу, соберём команду к вечеру.', { tags: ['игры'], age: 2, replies: [{ body: 'Я за стратегию', time: now - hour, author: 'Ада' }] }),
    topic('item-a-3', 'Скриншоты с последнего турнира', 'Делимся лучшими кадрами. Прикладывайте картинки!', { tags: ['игры', 'медиа'], age: 5 }),
    topic('item-a-4', 'Старое обсуждение сервера', 'Эта тема давно без активности.', { age: 100, tags: ['новости'] }),
    topic('item-a-5', 'Закрытая тема о переезде', 'Переезд завершён.', { closed: true, age: 3 }),
  ];
  const s = await localSession(t, { storage: { model: channelModel({ forumSettings: { tags: ['игры', 'новости', 'медиа'], reaction: '🔥', guidelines: 'Один вопрос — одна тема. Без спойлеров в заголовках.' }, forumPosts: posts }) } });
  const { page } = s;
  await page.goto(s.url('/'));
  await openChannel(page, 'заметки');
  for (const text of ['Всем привет! Это локальный канал для заметок 👋', 'Список дел на неделю: обновить правила, собрать команду на турнир, проверить голосовые каналы.', 'Отлично, беру на себя турнир 🎮']) {
    await page.fill('.concept-composer input', text);
    await page.press('.concept-composer input', 'Enter');
  }
  const msgs = page.locator('article.paper-chat-message');
  await msgs.nth(0).hover();
  await msgs.nth(0).locator('.paper-quick-emoji').first().click();
  await msgs.nth(0).hover();
  await msgs.nth(0).locator('.paper-quick-emoji').nth(1).click();
  await msgs.nth(1).hover();
  await msgs.nth(1).locator('[data-paper-message-more]').click();
  await page.locator('#paper-message-menu [data-message-command="pin"]').click();
  await msgs.nth(2).hover();
  await msgs.nth(2).locator('[data-reply-message]').click();
  await page.fill('.concept-composer input', 'Спасибо!');
  await page.press('.concept-composer input', 'Enter');
  await page.mouse.move(900, 200);
  await page.waitForTimeout(3000);
  await screenshot(page, 'local-channel');
  await msgs.nth(1).hover();
  await screenshot(page, 'local-hover');
  await msgs.nth(1).locator('[data-paper-message-more]').click();
  await screenshot(page, 'local-menu');
  await page.keyboard.press('Escape');
  await page.locator('.concept-composer [data-emoji-picker]').click();
  await screenshot(page, 'emoji-picker');
  await page.keyboard.press('Escape');
  await openChannel(page, 'доска');
  await screenshot(page, 'forum-list');
  // an image topic
  await page.locator('[data-forum-action="new"]').click();
  await page.fill('#settings [name="post-title"]', 'Закат над озером');
  await page.fill('#settings [name="post-body"]', 'Снимок с вечерней прогулки.');
  await page.locator('#settings [name="post-tag"][value="медиа"]').check();
  await page.setInputFiles('#settings [name="post-image"]', { name: 'закат.png', mimeType: 'image/png', buffer: png(1200, 700, (x, y) => [Math.min(255, 120 + (y >> 2)), 60 + (x >> 4), 140 - (y >> 3)]) });
  await screenshot(page, 'forum-dialog');
  await page.locator('#settings [type=submit]').click();
  await page.locator('.forum-image-open.has-image').waitFor();
  await page.fill('.forum-reply-form textarea', 'Красиво!');
  await page.locator('.forum-reply-form [type=submit]').click();
  await page.waitForTimeout(300);
  await screenshot(page, 'forum-topic');
  await page.locator('.forum-image-open').click();
  await page.waitForTimeout(500);
  await screenshot(page, 'forum-viewer');
  await page.locator('.forum-viewer-close').click();
  await page.locator('[data-forum-action="back"]').click();
  await page.evaluate(() => { adminRoom('board').forumSettings.layout = 'gallery'; });
  await page.locator('[data-forum-search]').fill('');
  await page.locator('[data-forum-action="filter"]').first().click();
  await page.locator('[data-forum-action="filter"]').first().click();
  await page.waitForTimeout(500);
  await screenshot(page, 'forum-gallery');
  await page.setViewportSize({ width: 600, height: 800 });
  await page.waitForTimeout(300);
  await screenshot(page, 'forum-gallery-narrow');
  s.assertClean();
});
