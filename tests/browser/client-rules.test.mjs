// Rules of the page script that need no browser: escaping, local permissions, plurals, stored values.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { loadPageScript } from './support/page-script.mjs';
import { Server } from './support/fixture.mjs';
import { registerAccount, setUpServer } from './support/accounts.mjs';

test('escapeHtml writes the five entities once, and an entity already there is escaped again', () => {
  const page = loadPageScript();
  for (const [text, escaped] of [
    ['<b>A&B "x"</b>', '&lt;b&gt;A&amp;B &quot;x&quot;&lt;/b&gt;'],
    ['&amp;', '&amp;amp;'],
    ["it's", 'it&#39;s'],
    ['plain текст', 'plain текст'],
    ['', ''],
  ]) assert.equal(page.escapeHtml(text), escaped, text);
});

test('escapeHtml gives what the server writes into the page for the same names', async (t) => {
  const server = await Server.start();
  t.after(() => server.stop());
  const name = `<b>A&B "x"</b> &amp; it's`;
  const owner = await registerAccount(server, 'a&b<"\'>');
  await setUpServer(server, owner, name);
  const html = await (await fetch(server.origin + '/', {
    headers: { Cookie: `${owner.cookie.name}=${owner.cookie.value}` },
  })).text();
  const page = loadPageScript();
  const attribute = (key) => html.match(new RegExp(`${key}="([^"]*)"`))[1];
  assert.equal(attribute('data-server-name'), page.escapeHtml(name));
  assert.equal(attribute('data-account-name'), page.escapeHtml('a&b<"\'>'));
});

// Overrides of one channel against the seeded local roles: @everyone may view and send, moderators manage,
// members hold nothing of their own; sample members 1 and 2 are moderators, 3 and 4 members.
test('effective permissions of local roles follow @everyone, then the role\'s own override', () => {
  const page = loadPageScript();
  const roles = Object.fromEntries(page.adminServer().roles.map((role) => [role.id, role]));
  for (const [acl, role, key, expected] of [
    [{}, 'member', 'send', true],
    [{}, 'member', 'manage', false],
    [{}, 'moderator', 'manage', true],
    [{ everyone: { view: 'deny' } }, 'member', 'view', false],
    [{ everyone: { view: 'deny' }, member: { view: 'allow' } }, 'member', 'view', true],
    [{ everyone: { view: 'allow' }, member: { view: 'deny' } }, 'member', 'view', false],
    [{ everyone: { manage: 'deny' } }, 'moderator', 'manage', false],
    // @everyone's own override is applied once, as "everyone", not again as the role's
    [{ everyone: { send: 'deny' } }, 'everyone', 'send', false],
  ]) assert.equal(page.adminRoleEffective(roles[role], acl, key), expected, JSON.stringify([acl, role, key]));
});

test('effective permissions of a sample member: allow wins among roles, a personal override decides', () => {
  const page = loadPageScript();
  const server = page.adminServer();
  server.assignments[1] = ['moderator', 'member'];
  for (const [acl, member, key, expected] of [
    [{}, 1, 'manage', true],
    [{}, 3, 'manage', false],
    [{ everyone: { view: 'deny' } }, 3, 'view', false],
    [{ everyone: { view: 'deny' }, member: { view: 'allow' } }, 3, 'view', true],
    [{ moderator: { send: 'deny' }, member: { send: 'allow' } }, 1, 'send', true],
    [{ moderator: { send: 'deny' } }, 1, 'send', false],
    [{ moderator: { send: 'allow' }, 'user-1': { send: 'deny' } }, 1, 'send', false],
    [{ everyone: { view: 'deny' }, member: { view: 'deny' }, 'user-3': { view: 'allow' } }, 3, 'view', true],
  ]) assert.equal(page.adminMemberEffective(member, acl, key), expected, JSON.stringify([acl, member, key]));
});

test('a count takes its noun in the Russian form for that number', () => {
  const page = loadPageScript();
  const nouns = ['участник', 'участника', 'участников'];
  for (const [count, text] of [
    [0, '0 участников'], [1, '1 участник'], [2, '2 участника'], [4, '4 участника'], [5, '5 участников'],
    [11, '11 участников'], [12, '12 участников'], [14, '14 участников'], [21, '21 участник'], [22, '22 участника'],
    [25, '25 участников'], [101, '101 участник'], [111, '111 участников'], [1000, '1000 участников'],
  ]) assert.equal(page.countNoun(count, nouns), text, String(count));
});

test('stored values: null and unreadable JSON read as the fallback, a stored 0 is kept', () => {
  const page = loadPageScript({ a: 'null', b: '{broken', c: '0', d: '[1]' });
  assert.equal(page.loadProfileData('a', 'fallback'), 'fallback');
  assert.equal(page.loadProfileData('b', 'fallback'), 'fallback');
  assert.equal(page.loadProfileData('c', 'fallback'), 0);
  assert.equal(page.loadProfileData('missing', 7), 7);
  assert.deepEqual([...page.loadProfileData('d', [])], [1]);
});

test('an unreadable stored channel model starts from the seed', () => {
  for (const stored of ['{not json', '"text"', '[1,2]', '{"0":{"rooms":5}}', '{"0":null}']) {
    const page = loadPageScript({ 'marovale.dialogues.admin.v1': stored });
    assert.deepEqual([...page.adminServer().rooms.map((room) => room.id)], ['general', 'news', 'games', 'lobby', 'team', 'afk'], stored);
  }
});

test('stored entries without an id are dropped, the rest of the model is kept', () => {
  const model = { 0: { categories: [null, { id: '0', name: 'Текст', acl: {} }], rooms: [7, { name: 'без id' },
    { id: 'general', name: 'общий', voice: false, category: '0', acl: null }] } };
  const page = loadPageScript({ 'marovale.dialogues.admin.v1': JSON.stringify(model) });
  assert.deepEqual([...page.adminServer().rooms.map((room) => room.id)], ['general']);
  assert.deepEqual([...page.adminServer().categories.map((category) => category.name)], ['Текст']);
  assert.equal(page.adminServer().roles[0].id, 'everyone', 'missing roles come from the seed');
});

test('avatar shows an image only for a base64 PNG, JPEG or WebP data URL', () => {
  const page = loadPageScript();
  for (const [image, shown] of [
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['DATA:IMAGE/WEBP;BASE64,UklGRg==', true],
    ['data:image/gif;base64,R0lGOD==', false],
    ['data:image/png;base64,abc"onerror=x', false],
    ['https://example.test/a.png', false],
    ['', false],
  ]) assert.equal(page.avatar(false, image).includes('<img'), shown, image);
});
