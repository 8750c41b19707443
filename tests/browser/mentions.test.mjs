// The mention feed between several browsers: unread badges per channel, notices, clearing, the
// connection indicator, muting, and a stored cursor that outlives its database.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownerSession, memberSession, openMainPage, waitForMainPage } from './support/session.mjs';
import { say, stopServer } from './support/chat.mjs';
import { registerAccount, setUpServer } from './support/accounts.mjs';
import { screenshot, watchPage } from './support/fixture.mjs';
import { refuseStorage } from './support/local-channels.mjs';
import { setVisibility } from './support/visibility.mjs';

const badge = (page, channel) => page.locator(`#chat-view [data-live-mention="${channel}"]`);
const notice = (page, text) => page.locator('.notice').filter({ hasText: text });
const status = (page) => page.locator('#chat-view [data-live-status]').first();

// The page has had its first answer from the feed and holds a cursor.
async function feedReady(page) {
  await page.waitForFunction(() => liveMentionState.cursor !== null);
}

async function badgeShows(page, channel, text, count) {
  await page.waitForFunction(([id, label]) => {
    const element = document.querySelector(`#chat-view [data-live-mention="${id}"]`);
    return element && !element.hidden && element.textContent === label;
  }, [channel, text]);
  assert.equal(await badge(page, channel).getAttribute('aria-label'), `Упоминаний: ${count}`);
}

test('mentions by others are counted per channel with notices, cleared on opening and on becoming visible', async (t) => {
  const s = await ownerSession(t, { owner: 'Анна' });
  const reader = await memberSession(t, s, 'Читатель');
  const hostile = '<b>&amp;</b><img src=x>';
  const third = await memberSession(t, s, hostile);
  await feedReady(reader.page);
  await feedReady(s.page);

  // While the feed cannot be reached the indicator says so; what came meanwhile is counted after.
  await reader.page.route('**/api/mentions*', (route) => route.abort());
  await status(reader.page).filter({ hasText: 'Нет связи' }).waitFor();
  await say(s.server, s.account, '@everyone раз', 'news');
  const last = await say(s.server, s.account, 'и ещё @всем', 'news');
  await reader.page.unrouteAll({ behavior: 'ignoreErrors' });
  // The notice is up for a moment only: its wait starts with the badge's.
  await Promise.all([badgeShows(reader.page, 'news', '2', 2), notice(reader.page, 'Новые упоминания: 2').waitFor()]);
  await status(reader.page).filter({ hasText: 'Сервер на связи' }).waitFor();

  // The author's own mentions move the cursor and count nothing.
  await s.page.waitForFunction((id) => liveMentionState.cursor >= id, last.id);
  assert.equal(await badge(s.page, 'news').isHidden(), true);

  // In the open, visible channel: a notice with the author and the channel, no count.
  await say(s.server, third.account, 'Эй, @everyone!', 'general');
  await notice(reader.page, `\u2068${hostile}\u2069 упоминает всех в #\u2068общий\u2069`).waitFor();
  assert.equal(await reader.page.locator('.notice b, .notice img').count(), 0, 'the name is text, not markup');
  assert.equal(await badge(reader.page, 'general').isHidden(), true);

  // The same while the page is hidden counts, and showing the page clears it.
  await setVisibility(reader.page, false);
  await say(s.server, third.account, '@everyone пока тебя нет', 'general');
  await badgeShows(reader.page, 'general', '1', 1);
  await setVisibility(reader.page, true);
  await reader.page.waitForFunction(() => document.querySelector('[data-live-mention="general"]').hidden);

  await reader.page.locator('.paper-row[data-value="news"]').click();
  await reader.page.waitForFunction(() => document.querySelector('[data-live-mention="news"]').hidden);
  assert.deepEqual(await reader.page.evaluate(() => liveMentionState.unread), {});

  s.assertClean();
  reader.assertClean();
  third.assertClean();
});

test('a backlog of 100 mentions shows 99+ with the exact count, and the counts survive a reload', async (t) => {
  const s = await ownerSession(t, { owner: 'Анна' });
  const reader = await memberSession(t, s, 'Читатель');
  await feedReady(reader.page);
  await reader.page.route('**/api/mentions*', (route) => route.abort());
  for (let i = 1; i <= 100; i += 1) await say(s.server, s.account, `@everyone сбор ${i}`, 'games');
  await say(s.server, s.account, '@everyone новости', 'news');
  await reader.page.unrouteAll({ behavior: 'ignoreErrors' });
  await Promise.all([
    badgeShows(reader.page, 'games', '99+', 100),
    notice(reader.page, 'Новые упоминания: 100').waitFor(),
    badgeShows(reader.page, 'news', '1', 1),
  ]);

  await reader.page.reload();
  await waitForMainPage(reader.page);
  await badgeShows(reader.page, 'games', '99+', 100);
  await badgeShows(reader.page, 'news', '1', 1);
  await screenshot(reader.page, 'mentions-badges');
  s.assertClean();
  reader.assertClean();
});

async function openMentionSettings(page) {
  await page.locator('.current-server').click();
  await page.locator('[data-action="serverMentionNotifications"]').click();
  await page.locator('#settings[open] #dialog-title').filter({ hasText: 'Уведомления сервера' }).waitFor();
}

test('muting mentions of everyone advances the feed silently; unmuting counts only what comes later', async (t) => {
  const s = await ownerSession(t, { owner: 'Анна' });
  const reader = await memberSession(t, s, 'Читатель');
  await feedReady(reader.page);

  await openMentionSettings(reader.page);
  await screenshot(reader.page, 'mention-settings');
  const mass = reader.page.locator('#settings input[name="suppress-mass"]');
  assert.equal(await reader.page.locator('#settings label.field.check', { hasText: 'Приглушить упоминания ролей' }).count(), 1);
  await mass.check();
  await reader.page.locator('#settings [type=submit]').click();
  await notice(reader.page, 'Настройки уведомлений сохранены').waitFor();
  assert.equal(await reader.page.locator('#settings').evaluate((d) => d.open), false);

  const muted = await say(s.server, s.account, '@everyone тихо', 'news');
  await reader.page.waitForFunction((id) => liveMentionState.cursor >= id, muted.id);
  assert.equal(await badge(reader.page, 'news').isHidden(), true);
  assert.equal(await notice(reader.page, 'упоминает').count(), 0);

  await reader.page.reload();
  await waitForMainPage(reader.page);
  await openMentionSettings(reader.page);
  assert.equal(await mass.isChecked(), true, 'the choice is stored');
  await mass.uncheck();
  await reader.page.locator('#settings [type=submit]').click();
  // The notice is up for a moment only: its wait starts with the badge's and the message's.
  await Promise.all([
    say(s.server, s.account, '@everyone громко', 'news'),
    badgeShows(reader.page, 'news', '1', 1),
    notice(reader.page, '\u2068Анна\u2069 упоминает всех в #\u2068анонсы\u2069').waitFor(),
  ]);

  // Storage that refuses keeps the choice for this page only, and says so.
  await refuseStorage(reader.page);
  await openMentionSettings(reader.page);
  await mass.check();
  await reader.page.locator('#settings [type=submit]').click();
  await notice(reader.page, 'Настройки действуют до закрытия страницы').waitFor();
  s.assertClean();
  reader.assertClean();
});

test('a stored cursor goes on after a closed page, and starts again from the server after a new database', async (t) => {
  const s = await ownerSession(t, { owner: 'Анна' });
  const reader = await memberSession(t, s, 'Читатель');
  await feedReady(reader.page);
  for (let i = 1; i <= 3; i += 1) await say(s.server, s.account, `@everyone старое ${i}`, 'news');
  await badgeShows(reader.page, 'news', '3', 3);

  // The server has passed the stored cursor: what came while the page was closed is counted.
  await reader.page.goto('about:blank');
  await say(s.server, s.account, '@everyone пока закрыто', 'news');
  await openMainPage(reader.page, s.server.origin);
  await badgeShows(reader.page, 'news', '4', 4);

  // The page is held off the network while the server is replaced, so it never sees the switch.
  await reader.page.route('**/api/**', (route) => route.abort());
  const start = await stopServer(t, s);
  const server = await start({ freshData: true });
  const owner = await registerAccount(server, 'Анна');
  await setUpServer(server, owner, 'Новая');
  const again = await registerAccount(server, 'Читатель');
  assert.equal(again.id, reader.account.id, 'the same account id, so the same stored cursor');
  await reader.context.addCookies([{ ...again.cookie, url: server.origin }]);
  await reader.page.unrouteAll({ behavior: 'ignoreErrors' });
  await openMainPage(reader.page, server.origin);
  await reader.page.waitForFunction(() => liveMentionState.cursor === 0);

  await Promise.all([
    say(server, owner, '@everyone новое', 'games'),
    badgeShows(reader.page, 'games', '1', 1),
    notice(reader.page, '\u2068Анна\u2069 упоминает всех в #\u2068поиск-игры\u2069').waitFor(),
  ]);
  s.assertClean();
  reader.assertClean();
});

test('a mention read in one tab of the browser is read in the other, and stays read after both save', async (t) => {
  const s = await ownerSession(t, { owner: 'Анна' });
  const reader = await memberSession(t, s, 'Читатель');
  const first = reader.page;
  const second = await reader.context.newPage();
  const problems = watchPage(second);
  await openMainPage(second, s.server.origin);
  await feedReady(first);
  await feedReady(second);

  await say(s.server, s.account, '@everyone сбор', 'news');
  await Promise.all([badgeShows(first, 'news', '1', 1), badgeShows(second, 'news', '1', 1)]);
  await first.bringToFront();
  await first.locator('.paper-row[data-value="news"]').click();
  await second.waitForFunction(() => document.querySelector('[data-live-mention="news"]').hidden);

  // The second tab's next answer is on its way while the first tab counts the next mention: the second takes the
  // first's count in and must not count the same mention again when its own answer arrives.
  let asked;
  const askedOnce = new Promise((resolve) => (asked = resolve));
  let release;
  const released = new Promise((resolve) => (release = resolve));
  await second.route('**/api/mentions*', async (route) => {
    asked();
    await released;
    await route.continue();
  });
  await askedOnce;
  await say(s.server, s.account, '@everyone игра', 'games');
  await Promise.all([badgeShows(first, 'games', '1', 1), badgeShows(second, 'games', '1', 1)]);
  const answered = second.waitForResponse('**/api/mentions*');
  release();
  await answered;
  await second.unrouteAll({ behavior: 'ignoreErrors' });
  // The held poll has run to its end once the page is no longer loading: that poll set the flag.
  await second.waitForFunction(() => !liveMentionLoading);
  assert.equal(await badge(second, 'games').textContent(), '1');
  for (const page of [first, second]) {
    await page.reload();
    await waitForMainPage(page);
    await badgeShows(page, 'games', '1', 1);
    assert.equal(await badge(page, 'news').isHidden(), true);
  }
  s.assertClean();
  reader.assertClean();
  assert.deepEqual(problems, [], 'the second tab raised errors');
});

test('screenshot: the offline indicator', async (t) => {
  const s = await ownerSession(t, { owner: 'Анна' });
  await feedReady(s.page);
  await say(s.server, s.account, 'Последнее перед обрывом связи');
  await s.page.locator('[data-live-messages] article').waitFor();
  await stopServer(t, s);
  await status(s.page).filter({ hasText: 'Нет связи' }).waitFor();
  await s.page.waitForFunction(() => !liveChat('general').connected);
  await screenshot(s.page, 'offline');
  s.assertClean();
});
