// Profiles: the own profile and its editor, the profile window of oneself and of others, the
// "Настройки приложения" window, signing out from the own card, and profiles kept per account.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownerSession, memberSession, openMainPage, waitForMainPage } from './support/session.mjs';
import { registerAccount, signInBrowser } from './support/accounts.mjs';
import { createRole, assignRoles, openPanel, withNotice } from './support/members.mjs';
import { refuseStorage } from './support/local-channels.mjs';
import { png } from './support/images.mjs';
import { screenshot } from './support/fixture.mjs';

async function openOwnProfile(page, accountId) {
  await page.click(`.live-server-member[data-live-member="${accountId}"]`);
  await page.waitForSelector('.public-profile.is-own');
}

async function ownCard(page) {
  return page.$eval('.public-profile.is-own', (card) => ({
    name: card.querySelector('.public-profile-name').textContent,
    status: card.querySelector('.public-profile-status').textContent,
    bio: card.querySelector('.public-profile-bio')?.textContent ?? null,
    cover: card.style.getPropertyValue('--profile-cover'),
    image: Boolean(card.querySelector('.profile-avatar-image')),
  }));
}

test('the own profile is edited, shown on the card and in the members list, and kept after reload', async (t) => {
  const s = await ownerSession(t);
  await openPanel(s.page);
  await openOwnProfile(s.page, s.account.id);
  assert.deepEqual(await ownCard(s.page), { name: 'Владелец', status: 'В сети', bio: null, cover: '#483660', image: false });
  assert.equal(await s.page.textContent('#profile-panel-activity'), 'Нет текущей активности.');

  await s.page.click('[data-action="editPublicProfile"]');
  assert.equal(await s.page.getAttribute('[name="public-name"]', 'readonly'), '');
  await s.page.setInputFiles('[name="public-avatar"]', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(600 * 1024) });
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('[data-profile-error]:text-is("Выберите PNG, JPEG или WebP до 512 КБ.")');
  await s.page.setInputFiles('[name="public-avatar"]', { name: 'me.png', mimeType: 'image/png', buffer: png(16, 16, () => [90, 200, 120]) });
  await s.page.fill('[name="public-bio"]', '  Играю <по ночам>\nи пишу код  ');
  await s.page.selectOption('[name="public-status"]', 'Не беспокоить');
  await s.page.fill('[name="public-color"]', '#205080');
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('.notice:text-is("Профиль сохранён")');
  assert.equal(await s.page.isVisible('#settings'), false);
  // The members list shows the picture on the own row only.
  assert.equal(await s.page.locator(`.live-server-member[data-live-member="${s.account.id}"] .profile-avatar-image`).count(), 1);

  await s.page.reload();
  await s.page.waitForSelector('#chat-view:not([hidden]) .paper-row');
  await openPanel(s.page);
  await openOwnProfile(s.page, s.account.id);
  assert.deepEqual(await ownCard(s.page), {
    name: 'Владелец', status: 'Не беспокоить', bio: 'Играю <по ночам>\nи пишу код', cover: '#205080', image: true,
  });
  await screenshot(s.page, 'profiles-own-window');

  // The app settings window: its profile page saves the same record, its account page shows the ids.
  await s.page.keyboard.press('Escape');
  await s.page.evaluate(() => openDialog('paperAppSettings'));
  assert.deepEqual(await s.page.$$eval('#settings [data-page]', (nodes) => nodes.map((n) => n.textContent)),
    ['Профиль', 'Голос и видео', 'Учётная запись', 'Внешний вид']);
  await s.page.check('[name="remove-avatar"]');
  await withNotice(s.page, 'Профиль сохранён', () => s.page.click('#settings [type="submit"]'));
  await s.page.evaluate(() => openDialog('paperAppSettings', {}, 2));
  assert.deepEqual(await s.page.$$eval('#settings input[readonly]', (nodes) => nodes.map((n) => n.value)),
    ['Владелец', 'u-' + s.account.id]);
  assert.equal(await s.page.evaluate((id) => JSON.parse(localStorage.getItem('marovale.profile.v1:' + id)).image, s.account.id), '');
  s.assertClean();
});

test('a picture of any shape fills the avatar\'s circle and no more: members list, call bar, own card', async (t) => {
  const s = await ownerSession(t);
  const { page } = s;
  await openPanel(page);
  const places = [
    ['members list', `.live-server-member[data-live-member="${s.account.id}"] .avatar`],
    ['call bar', '.voice-account .identity .avatar'],
    ['own card', '#settings .public-profile.is-own .avatar'],
  ];
  for (const [shape, width, height] of [['portrait', 20, 40], ['wide', 40, 20]]) {
    await page.click('.voice-account .identity');
    await page.click('#settings [data-action="editPublicProfile"]');
    await page.setInputFiles('[name="public-avatar"]', { name: `${shape}.png`, mimeType: 'image/png', buffer: png(width, height, () => [90, 200, 120]) });
    await withNotice(page, 'Профиль сохранён', () => page.click('#settings [type="submit"]'));
    await page.click('.voice-account .identity');
    await page.waitForSelector('#settings .public-profile.is-own .profile-avatar-image');
    for (const [place, selector] of places) {
      const [circle, picture] = await page.locator(selector).evaluate((el) => [el, el.querySelector('.profile-avatar-image')]
        .map((part) => { const box = part.getBoundingClientRect(); return [box.left, box.top, box.width, box.height].map(Math.round); }));
      assert.deepEqual(picture, circle, `${shape}, ${place}`);
    }
    await page.keyboard.press('Escape');
  }
  s.assertClean();
});

test('another member\'s profile window: directory card, role tags, tabs by mouse and keys, id copy', async (t) => {
  const s = await ownerSession(t, { open: false });
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.server.origin });
  const mods = await createRole(s.server, s.account, 'Модераторы', { style: 'gradient' });
  const member = await registerAccount(s.server, 'Алиса');
  await assignRoles(s.server, s.account, member.id, [mods.id]);
  await openMainPage(s.page, s.server.origin);
  await openPanel(s.page);
  await s.page.click(`.live-server-member[data-live-member="${member.id}"]`);
  await s.page.waitForSelector('.public-profile-shell');
  assert.equal(await s.page.textContent('.public-profile-name'), 'Алиса');
  assert.equal(await s.page.textContent('.public-profile-status'), 'Не в сети');
  assert.deepEqual(await s.page.$$eval('.live-role-tag', (nodes) => nodes.map((n) => n.textContent)), ['Модераторы']);
  assert.equal(await s.page.locator('.public-profile [data-action="liveLogout"]').count(), 0);
  await screenshot(s.page, 'profiles-member-window');

  const selected = () => s.page.$$eval('[data-profile-tab]', (tabs) => tabs.map((tab) =>
    [tab.textContent, tab.getAttribute('aria-selected'), tab.tabIndex, document.getElementById(tab.getAttribute('aria-controls')).hidden, tab === document.activeElement]));
  await s.page.click('[data-profile-tab="server"]');
  assert.deepEqual(await selected(), [['Активность', 'false', -1, true, false], ['Сервер', 'true', 0, false, true]]);
  assert.equal(await s.page.textContent('.profile-server b'), 'Ночная смена');
  for (const [key, chosen] of [['ArrowRight', 0], ['ArrowLeft', 1], ['Home', 0], ['End', 1]]) {
    await s.page.keyboard.press(key);
    assert.equal((await selected()).findIndex((tab) => tab[1] === 'true'), chosen, key);
  }

  await s.page.click('[data-action="copyPublicMemberId"]');
  await s.page.waitForSelector('.notice:text-is("ID скопирован")');
  assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), 'u-' + member.id);
  s.assertClean();
});

test('signing out from the own card leads to the account page', async (t) => {
  const s = await ownerSession(t);
  await openPanel(s.page);
  await openOwnProfile(s.page, s.account.id);
  await Promise.all([s.page.waitForURL(s.server.origin + '/'), s.page.click('[data-action="liveLogout"]')]);
  await s.page.waitForSelector('[data-stage="account"]');
  s.assertClean();
});

test('two accounts in turn on one browser keep their own profiles; an old shared entry goes to the first', async (t) => {
  const s = await ownerSession(t, { open: false });
  const other = await registerAccount(s.server, 'Борис');
  // A profile from before profiles were kept per account, with a foreign name and a colour that is no colour.
  await s.context.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('marovale.profile.v1', JSON.stringify({ name: 'Чужое имя', bio: 'старое о себе', color: 'red', status: 'Невидимый' }));
    }
  });
  await openMainPage(s.page, s.server.origin);
  await openPanel(s.page);
  await openOwnProfile(s.page, s.account.id);
  assert.deepEqual(await ownCard(s.page), { name: 'Владелец', status: 'Невидимый', bio: 'старое о себе', cover: '#483660', image: false });
  const keys = () => s.page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('marovale.profile')).sort());
  assert.deepEqual(await keys(), ['marovale.profile.v1:' + s.account.id]);

  // The second account on the same browser starts from the defaults and saves its own.
  await s.context.clearCookies();
  await signInBrowser(s, other);
  await openMainPage(s.page, s.server.origin);
  await openPanel(s.page);
  await openOwnProfile(s.page, other.id);
  assert.deepEqual(await ownCard(s.page), { name: 'Борис', status: 'В сети', bio: null, cover: '#483660', image: false });
  await s.page.click('[data-action="editPublicProfile"]');
  await s.page.fill('[name="public-bio"]', 'Борис о себе');
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('.notice:text-is("Профиль сохранён")');

  await s.context.clearCookies();
  await signInBrowser(s, s.account);
  await openMainPage(s.page, s.server.origin);
  await openPanel(s.page);
  await openOwnProfile(s.page, s.account.id);
  assert.equal((await ownCard(s.page)).bio, 'старое о себе');
  assert.deepEqual(await keys(), ['marovale.profile.v1:' + s.account.id, 'marovale.profile.v1:' + other.id].sort());
  s.assertClean();
});

test('a profile that storage refuses lasts until the page closes', async (t) => {
  const s = await ownerSession(t);
  await refuseStorage(s.page);
  await s.page.evaluate(() => openDialog('editPublicProfile'));
  await s.page.fill('[name="public-bio"]', 'только сейчас');
  await s.page.click('#settings [type="submit"]');
  await s.page.waitForSelector('.notice:text-is("Профиль обновлён до закрытия страницы")');
  await openPanel(s.page);
  await openOwnProfile(s.page, s.account.id);
  assert.equal((await ownCard(s.page)).bio, 'только сейчас');
  await s.page.reload();
  await waitForMainPage(s.page);
  await openPanel(s.page);
  await openOwnProfile(s.page, s.account.id);
  assert.equal((await ownCard(s.page)).bio, null, 'a new page starts without it');
  s.assertClean();
});
