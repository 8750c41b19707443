// Screenshots of every main view of a busy server (150 messages with replies and mentions, a forum with topics,
// a notes channel, 200 members with roles, people in voice, long names) at 1280x800, 600x800, 390x844 and 360x740,
// written to $MAROVALE_SCREENSHOT_DIR (by default marovale-screenshots in the system's temporary folder).
// Run: MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server node bench/client/crowd-shots.mjs
import { test } from 'node:test';
import { Server, screenshot as shoot, watchPage, watchedContext } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { openMainPage } from '../../tests/browser/support/session.mjs';
import { api, say } from '../../tests/browser/support/chat.mjs';
import { assignRoles, createRole, openPanel, openSettings, seedCrowd } from '../../tests/browser/support/members.mjs';
import { channelModel } from '../../tests/browser/support/local-channels.mjs';
import { joinRoom, mediaBrowser, voiceApi } from '../../tests/browser/support/voice.mjs';

const now = Date.now();
const hour = 3600000;
const topic = (id, title, body, fields = {}) => ({ id, author: 'Ада', created: now - (fields.age ?? 1) * hour, updated: now - (fields.age ?? 1) * hour, title, body, tags: [], replies: [], ...fields });
const posts = [
  topic('item-a-1', 'Правила сервера и как к нам присоединиться: читать всем новичкам до первого сообщения', 'Прочитайте перед первым сообщением. Здесь собраны основные правила общения и ответы на частые вопросы.', { pinned: true, tags: ['новости'], age: 50 }),
  topic('item-a-2', 'Во что играем в выходные?', 'Предлагайте игры на субботу, соберём команду к вечеру.', { tags: ['игры'], age: 2, replies: Array.from({ length: 12 }, (_, i) => ({ body: i % 3 ? `Я за стратегию, вариант ${i}` : 'Давайте начнём в восемь вечера по Москве, чтобы все успели поужинать и собраться', time: now - hour + i * 60000, author: i % 2 ? 'Ада' : 'Борис' })) }),
  topic('item-a-3', 'Скриншоты с последнего турнира', 'Делимся лучшими кадрами. Прикладывайте картинки!', { tags: ['игры', 'медиа'], age: 5 }),
  topic('item-a-4', 'Старое обсуждение сервера', 'Эта тема давно без активности.', { age: 100, tags: ['новости'] }),
  topic('item-a-5', 'Закрытая тема о переезде', 'Переезд завершён.', { closed: true, age: 3 }),
  topic('item-a-6', 'Оченьдлинноеслововзаголовкебезпробеловчтобыпроверитьпереносы', 'Текст без пробелов: ааааааааааааааааааааааааааааааааааааааааааааааааааааааааааааааааааааа', { age: 4 }),
];

const sayings = [
  'Привет всем!',
  'Кто сегодня дежурит ночью? Напишите, пожалуйста, до девяти вечера, чтобы я успел составить список и разослать его всем участникам смены.',
  'Я могу',
  'Собираемся в Лобби через десять минут, не опаздывайте.',
  '@everyone важное объявление: в субботу обновляем сервер, будет перерыв на час.',
  'Ок 👍',
  'Длинная ссылка: https://example.invalid/очень/длинный/путь/без/пробелов/чтобы/проверить/перенос/строк/в/сообщении',
  'А кто-нибудь знает, как поменять цвет роли? Я нашёл настройки, но кнопка сохранения серая, и ничего не происходит, когда я нажимаю её много раз подряд.',
];

// People in voice from other devices poll as their pages would, so the server keeps them.
function keepInVoice(t, server, people) {
  let running = true;
  const loop = (async () => {
    while (running) {
      for (const person of people) await (await voiceApi(server, person, 'GET', '/api/voice')).arrayBuffer();
      await new Promise((resolve) => setTimeout(resolve, 3000));
    }
  })();
  t.after(async () => {
    running = false;
    await loop;
  });
}

async function seed(t) {
  const server = await Server.start();
  t.after(() => server.stop());
  const owner = await registerAccount(server, 'Александра Константинопольская');
  await setUpServer(server, owner, 'Ночная смена: клуб любителей настольных игр');
  const talkers = [];
  for (const name of ['Борис', 'Вероника Длиннофамильная-Иванова', 'Гоша', 'Дарья', 'Евгений Максимилианович', 'Жанна']) talkers.push(await registerAccount(server, name));
  const long = await createRole(server, owner, 'Старшие модераторы ночной смены сервера', { color: '#e0a040', hoist: true });
  const mods = await createRole(server, owner, 'Модераторы', { color: '#c3a5ff', hoist: true });
  await assignRoles(server, owner, owner.id, [long.id, mods.id]);
  for (const [i, talker] of talkers.entries()) await assignRoles(server, owner, talker.id, [i % 2 ? mods.id : long.id]);
  await seedCrowd(server, owner, 200, 20, (i, roles) => [roles[i % 20], roles[(i * 7) % 20]]);
  let last = null;
  for (let i = 0; i < 150; i++) {
    const who = i % 7 === 6 ? owner : talkers[i % talkers.length];
    const text = `${sayings[i % sayings.length]}${i % 5 === 0 ? ` @${owner.name.split(' ')[0]}` : ''}`;
    const reply = i % 9 === 4 && last ? last.id : undefined;
    last = await say(server, who, text, 'general', reply);
  }
  for (let i = 0; i < 6; i++) await say(server, talkers[i % 3], `@everyone новости ${i}: расписание на неделю`, 'news');
  for (const [i, talker] of talkers.slice(0, 5).entries()) {
    const answer = await voiceApi(server, talker, 'POST', '/api/voice', { member_id: null, from: null, channel: i < 3 ? 'lobby' : 'team' });
    await answer.arrayBuffer();
  }
  keepInVoice(t, server, talkers.slice(0, 5));
  assert200(await api(server, owner, 'PUT', '/api/voice/channels/team', { name: 'Тактическая комната для длинных совещаний' }));
  return { server, owner, talkers };
}

function assert200(answer) {
  if (answer.status >= 300) throw new Error(`seeding refused: ${answer.status} ${JSON.stringify(answer.data)}`);
}

// What a person would see as unfinished: a drawn box past the window's side, text cut by its box with no
// ellipsis, a visible text that is English.
function findFaults() {
  const faults = [];
  const seen = (el) => {
    if (!el.getClientRects().length) return false;
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.visibility === 'hidden' || style.opacity === '0') return false;
    }
    return true;
  };
  const name = (el) => `${el.localName}.${[...el.classList].join('.')}${el.dataset.value ? `[${el.dataset.value}]` : ''} "${el.textContent.trim().slice(0, 30)}"`;
  // Boxes inside a scroller that clips them are the scroller's business; only what escapes every clip counts.
  const clipped = (el, box) => {
    for (let node = el.parentElement; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.overflowX !== 'visible') {
        const room = node.getBoundingClientRect();
        if (box.right > room.right + 1 || box.left < room.left - 1) return true;
      }
    }
    return false;
  };
  for (const el of document.querySelectorAll('body *')) {
    if (['svg', 'path', 'circle', 'rect', 'script', 'style', 'option'].includes(el.localName) || el.closest('svg')) continue;
    if (!seen(el)) continue;
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) continue;
    const inert = el.closest('[inert], .paper-nav:not(.is-open)');
    if ((box.right > innerWidth + 1 || box.left < -1) && !clipped(el, box) && !inert) faults.push(`outside window ${Math.round(box.left)}..${Math.round(box.right)}: ${name(el)}`);
    const style = getComputedStyle(el);
    const ownText = [...el.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim());
    if (ownText && el.scrollWidth > el.clientWidth + 1 && style.overflowX !== 'visible' && style.textOverflow !== 'ellipsis' && !['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName)) faults.push(`text cut ${el.scrollWidth}/${el.clientWidth}: ${name(el)}`);
    if (ownText && /\b[A-Za-z]{3,}\b/.test([...el.childNodes].filter((node) => node.nodeType === 3).map((node) => node.textContent).join(' '))) faults.push(`latin text: ${name(el)}`);
  }
  for (const dialog of document.querySelectorAll('dialog[open], [popover]:popover-open, .maro-context-menu:not([hidden])')) {
    const box = dialog.getBoundingClientRect();
    if (box.bottom > innerHeight + 1 || box.top < -1) faults.push(`taller than window ${Math.round(box.top)}..${Math.round(box.bottom)}: ${name(dialog)}`);
  }
  return [...new Set(faults)];
}

const widths = [[1280, 800, 'w1280'], [600, 800, 'w600'], [390, 844, 'w390'], [360, 740, 'w360']];

test('crowded server screenshots', async (t) => {
  const { server, owner } = await seed(t);
  const model = channelModel({ forumSettings: { tags: ['игры', 'новости', 'медиа'], reaction: '🔥', guidelines: 'Один вопрос — одна тема. Без спойлеров в заголовках.' }, forumPosts: posts });
  for (const [width, height, tag] of widths) {
    const context = await watchedContext(t, { width, height }, mediaBrowser());
    await context.addCookies([{ ...owner.cookie, url: server.origin }]);
    await context.addInitScript((values) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('marovale.dialogues.admin.v1', JSON.stringify(values));
    }, model);
    const page = await context.newPage();
    const problems = watchPage(page);
    const narrow = width <= 780;
    const shot = async (name) => {
      await page.waitForTimeout(250);
      await shoot(page, `${tag}-${name}`);
      for (const fault of await page.evaluate(findFaults)) console.log(`${tag}-${name}: ${fault}`);
    };
    const column = async () => {
      if (narrow && (await page.getAttribute('.nav-overlay-button', 'aria-pressed')) !== 'true') {
        await page.click('.nav-overlay-button');
        await page.waitForTimeout(300);
      }
    };
    const open = async (id) => {
      await column();
      await page.click(`.paper-row[data-value="${id}"]`);
      await page.waitForTimeout(300);
    };
    const escape = async () => {
      await page.keyboard.press('Escape');
      await page.waitForTimeout(150);
    };
    await openMainPage(page, server.origin);
    await page.waitForTimeout(2500);
    await shot('chat');
    const messages = page.locator('article.paper-chat-message');
    await messages.last().hover();
    await shot('chat-hover');
    await messages.last().locator('[data-paper-message-more]').click().catch(() => {});
    await shot('message-menu');
    await escape();
    await page.locator('.concept-composer [data-emoji-picker]').click();
    await shot('emoji-picker');
    await escape();
    await column();
    await shot('channels');
    await page.click('.current-server');
    await shot('server-menu');
    await escape();
    await page.click('.paper-row[data-value="news"]', { button: 'right' });
    await shot('channel-menu');
    await escape();
    await open('board');
    await shot('forum-list');
    await page.locator('[data-forum-action="open"][data-post="item-a-2"]').click();
    await page.waitForTimeout(300);
    await shot('forum-topic');
    await page.locator('.forum-post-card[data-post], article[data-forum-topic]').first().click({ button: 'right' });
    await shot('forum-topic-menu');
    await escape();
    await page.locator('[data-forum-action="back"]').click();
    await page.locator('[data-forum-action="new"]').click().catch(() => {});
    await shot('forum-new-dialog');
    await escape();
    await open('notes');
    for (const text of ['Заметка: купить кофе для ночной смены', 'Список дел: обновить правила, собрать команду на турнир, проверить голосовые каналы и раздать роли новичкам.']) {
      await page.fill('.concept-composer input', text);
      await page.press('.concept-composer input', 'Enter');
    }
    await shot('notes');
    await open('general');
    await openPanel(page);
    await shot('members-panel');
    await page.click(`.live-server-member[data-live-member="${owner.id}"]`);
    await page.waitForSelector('#settings[open]');
    await shot('own-profile');
    await escape();
    await page.locator('.live-server-member').nth(3).click({ button: 'right' });
    await shot('member-menu');
    await escape();
    await page.locator('.live-server-member').nth(3).click();
    await shot('member-profile');
    await escape();
    if (await page.locator('.live-members-panel').count()) await page.click('.paper-head [data-concept="paperMembers"]');
    for (const [, id] of [['', 'profile'], ['', 'tag'], ['', 'emoji'], ['', 'stickers'], ['', 'sounds'], ['', 'members'], ['', 'roles'], ['', 'invites'], ['', 'access'], ['', 'integrations'], ['', 'safety'], ['', 'audit'], ['', 'bans'], ['', 'automod'], ['', 'template'], ['', 'delete']]) {
      await openSettings(page, id);
      if (id === 'roles' && (await page.locator('.live-role-editor').count())) await page.click('[data-live-role-command="back"]');
      await shot(`settings-${id}`);
    }
    await openSettings(page, 'roles');
    await page.locator('.live-role-row [data-live-role-command="edit"]').first().click();
    await page.waitForSelector('.live-role-editor');
    await shot('role-editor');
    await page.click('[data-live-role-tab="rights"]').catch(() => {});
    await shot('role-editor-rights');
    await page.click('[data-live-role-tab="members"]').catch(() => {});
    await shot('role-editor-members');
    await escape();
    for (const item of ['settings', 'access', 'move', 'notifications']) {
      await column();
      await page.click('.paper-row[data-value="notes"]', { button: 'right' });
      await page.click(`#paper-channel-menu [data-menu-item="${item}"]`);
      await shot(`channel-${item}`);
      await escape();
    }
    await column();
    await page.click('.paper-row[data-value="lobby"]', { button: 'right' });
    await page.click('#paper-channel-menu [data-menu-item="status"]');
    await shot('voice-status');
    await escape();
    await column();
    await page.click('.current-server');
    await page.click('[data-action="serverMentionNotifications"]');
    await shot('mention-settings');
    await escape();
    await open('notes');
    await page.click('[data-action="pins"]');
    await shot('pins');
    await escape();
    await column();
    await page.click('.admin-channel-tail', { button: 'right' });
    await page.click('#admin-menu [data-menu-item=createCategory]');
    await shot('create-category');
    await escape();
    await column();
    await page.click('.voice-account .identity');
    await page.click('[data-action="editPublicProfile"]');
    await shot('edit-profile');
    await escape();
    await open('team');
    await shot('voice-join-offer');
    await escape();
    await column();
    await page.click('.paper-nav .invite-button');
    await shot('invite');
    await escape();
    await column();
    await page.click('.voice-account [data-action="appSettings"]');
    await shot('app-settings');
    for (const tab of await page.locator('#settings .dialog-nav button').all()) {
      await tab.click();
      await shot(`app-settings-${(await tab.textContent()).trim().replace(/\s+/g, '-')}`);
    }
    await escape();
    await column();
    await joinRoom(page, 'lobby');
    await page.waitForTimeout(1500);
    await column();
    await shot('voice-dock');
    await open('lobby');
    await shot('voice-room');
    await column();
    await page.click('.nav-add[data-value="1"]').catch(() => {});
    await page.click('#admin-menu [data-menu-item=createChannel]').catch(() => {});
    await shot('create-channel');
    await escape();
    if (problems.length) console.log(tag, problems);
    await context.close();
  }
});
