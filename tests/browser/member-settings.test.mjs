// The owner's member settings on a crowded server (800 members, 30 roles, seeded over the API): every member can be
// reached by scrolling and by search, and what the person did in the list (the place, an open "Роли" disclosure,
// ticks not yet saved, the focus) stays over a save and over a newer directory.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Server, watchedContext } from './support/fixture.mjs';
import { registerAccount, setUpServer } from './support/accounts.mjs';
import { assignRoles, memberRoles, memberRow, openSettings, rowAtTop, scrollToMember, seedCrowd, withNotice } from './support/members.mjs';
import { openMainPage } from './support/session.mjs';

let server;
let owner;
let crowd;

before(async () => {
  server = await Server.start();
  owner = await registerAccount(server, 'Владелец');
  await setUpServer(server, owner, 'Толпа');
  crowd = await seedCrowd(server, owner, 799, 30, (i, roles) => [roles[i % 30], roles[(i * 7) % 30]]);
});

after(async () => {
  await server?.stop();
});

async function ownerPage(t) {
  const context = await watchedContext(t);
  await context.addCookies([{ ...owner.cookie, url: server.origin }]);
  const page = await context.newPage();
  await openMainPage(page, server.origin);
  await page.waitForFunction(() => liveDirectory.members.length === 800);
  return page;
}

const member = (n) => crowd.members[n - 1];
const roleBox = (page, who, role) => page.locator(`[data-live-role-member="${who.id}"] input[value="${role.id}"]`);
const focusedOn = (page, selector) => page.evaluate((wanted) => document.activeElement.matches(wanted), selector);
const place = rowAtTop;
const line = (page, who) => page.locator(`${memberRow(who.id)} .server-row-text small`).textContent();

test('a crowded assignment page draws a screen of rows and a member\'s role boxes only as the disclosure opens', async (t) => {
  const page = await ownerPage(t);
  await openSettings(page, 'members');
  const counts = () => page.evaluate(() => ({
    rows: document.querySelectorAll('#settings .server-row').length,
    boxes: document.querySelectorAll('#settings input[type="checkbox"]').length,
  }));
  const closed = await counts();
  assert.ok(closed.rows < 60, `${closed.rows} rows drawn`);
  assert.equal(closed.boxes, 0);
  await page.locator(`[data-live-role-member="${member(3).id}"] summary`).click();
  assert.equal((await counts()).boxes, 30);
  // Scrolled to the very end, the rows drawn are still about a screen.
  await scrollToMember(page, member(799).id, 4000);
  assert.ok((await counts()).rows < 60);
});

test('every one of 800 members is reached by scrolling and by search', async (t) => {
  const page = await ownerPage(t);
  await openSettings(page, 'members');
  const names = () => page.locator('.server-settings-form .server-row:visible .server-row-text b').allTextContents();
  // Down to the last one and back up to the owner.
  assert.equal(await (await scrollToMember(page, member(799).id, 4000)).locator('b').textContent(), 'Участник 0799');
  assert.equal(await (await scrollToMember(page, owner.id, 4000)).locator('b').textContent(), 'Владелец');
  const search = page.getByPlaceholder('Поиск по имени, роли или ID');
  const cases = [
    ['участник 0640', ['Участник 0640']],
    ['u-' + member(512).id, ['Участник 0512']],
    ['роль 30 ', null],
    ['никто такой', []],
  ];
  for (const [query, expected] of cases) {
    await search.fill(query);
    const shown = await names();
    if (expected) assert.deepEqual(shown, expected, query);
    else assert.ok(shown.length > 0 && shown.every((name) => name !== 'Владелец'), query);
  }
  assert.equal(await page.isVisible('[data-settings-nothing-line]:text-is("Никого не нашли.")'), true);
  // A role's holders, every one of them, by scrolling the found rows: the seed gave role 30 to members 29, 59, ...
  await search.fill('роль 30');
  const holders = crowd.members.filter((entry) => entry.roles.includes(crowd.roles[29].id));
  assert.equal(await (await scrollToMember(page, holders.at(-1).id)).locator('b').textContent(), holders.at(-1).name);
});

test('a save deep in the crowded list keeps the place, the open disclosures, their unsaved ticks and the focus', async (t) => {
  const page = await ownerPage(t);
  await openSettings(page, 'members');
  const [other, saved] = [member(400), member(401)];
  const [kept, given] = [crowd.roles[5], crowd.roles[11]];
  await scrollToMember(page, other.id, 4000);
  await page.locator(`[data-live-role-member="${other.id}"] summary`).click();
  await roleBox(page, other, kept).check();
  await page.locator(`[data-live-role-member="${saved.id}"] summary`).click();
  await roleBox(page, saved, given).check();
  const button = page.locator(`[data-live-role-assign="${saved.id}"]`);
  await button.scrollIntoViewIfNeeded();
  const before = await place(page);
  await withNotice(page, 'Изменения сохранены', () => button.click());
  assert.deepEqual((await memberRoles(server, owner, saved.id)).sort((a, b) => a - b), [...saved.roles, given.id].sort((a, b) => a - b));
  assert.deepEqual(await place(page), before, 'the place stays');
  assert.match(await line(page, saved), new RegExp(given.name), 'the saved roles show');
  assert.equal(await focusedOn(page, `[data-live-role-assign="${saved.id}"]`), true);
  assert.equal(await roleBox(page, other, kept).isChecked(), true, 'an unsaved tick stays');
  // Scrolled far away and back, the disclosures are still open with their ticks.
  await scrollToMember(page, member(20).id, 4000);
  await scrollToMember(page, other.id, 4000);
  assert.equal(await page.locator(`[data-live-role-member="${other.id}"]`).evaluate((node) => node.open), true);
  assert.equal(await roleBox(page, other, kept).isChecked(), true);
  assert.equal(await roleBox(page, saved, given).isChecked(), true);
});

test('another tab\'s change reaches the crowded list in place: the place, the disclosure, its ticks and the focus stay', async (t) => {
  const page = await ownerPage(t);
  await openSettings(page, 'members');
  const [open, near] = [member(600), member(602)];
  const [ticked, changed, undone] = [crowd.roles[2], crowd.roles[20], crowd.roles[7]];
  const unticked = crowd.roles.find((role) => role.id === open.roles[0]);
  await scrollToMember(page, open.id, 4000);
  await page.locator(`[data-live-role-member="${open.id}"] summary`).click();
  await roleBox(page, open, ticked).check();
  await roleBox(page, open, unticked).uncheck();
  // Ticked and unticked again: no change of the person's, so the role given meanwhile shows.
  await roleBox(page, open, undone).check();
  await roleBox(page, open, undone).uncheck();
  await roleBox(page, open, ticked).focus();
  const before = await place(page);
  // Another page of the owner's changes both members: the next directory poll brings it.
  await assignRoles(server, owner, open.id, [...open.roles, changed.id, undone.id]);
  await assignRoles(server, owner, near.id, [changed.id]);
  await page.waitForFunction(([row, name]) => document.querySelector(`${row} small`)?.textContent.includes(name),
    [memberRow(near.id), changed.name], { timeout: 15000 });
  assert.match(await line(page, open), new RegExp(changed.name));
  assert.deepEqual(await place(page), before);
  assert.equal(await page.locator(`[data-live-role-member="${open.id}"]`).evaluate((node) => node.open), true);
  assert.equal(await roleBox(page, open, ticked).isChecked(), true, 'the unsaved tick stays');
  assert.equal(await roleBox(page, open, changed).isChecked(), true, 'the new role shows ticked');
  assert.equal(await roleBox(page, open, undone).isChecked(), true, 'a change undone is no change');
  assert.equal(await roleBox(page, open, unticked).isChecked(), false, 'the unsaved untick stays');
  assert.equal(await focusedOn(page, `[data-live-role-member="${open.id}"] input[value="${ticked.id}"]`), true);
  // Saved, the roles are the server's of now with the person's own changes.
  await withNotice(page, 'Изменения сохранены', () => page.click(`[data-live-role-assign="${open.id}"]`));
  const held = [...open.roles.filter((id) => id !== unticked.id), changed.id, undone.id, ticked.id];
  assert.deepEqual((await memberRoles(server, owner, open.id)).sort((a, b) => a - b), held.sort((a, b) => a - b));
  open.roles = held;
});

test('the role editor\'s members of a crowded server: found by search and scrolling, "Добавить" shown in place', async (t) => {
  const page = await ownerPage(t);
  const role = crowd.roles[0];
  await openSettings(page, 'roles');
  await page.click(`[data-live-role-command="edit"][data-value="${role.id}"]`);
  await page.click('[data-live-role-tab^="members"]');
  const holders = () => crowd.members.filter((entry) => entry.roles.includes(role.id)).length;
  assert.equal(await page.textContent('[data-live-role-tab="members"]'), `Участники (${holders()})`);
  const search = page.getByPlaceholder('Поиск участников');
  await search.fill('участник 07');
  const target = member(777);
  const row = await scrollToMember(page, target.id);
  const before = await place(page);
  await withNotice(page, 'Изменения сохранены', () => row.locator('[data-live-role-command="member-add"]').click());
  target.roles = [...target.roles, role.id];
  assert.equal(await search.inputValue(), 'участник 07');
  assert.deepEqual(await place(page), before);
  assert.equal(await focusedOn(page, `[data-live-role-command="member-remove"][data-value="${target.id}"]`), true);
  assert.equal(await page.textContent('[data-live-role-tab="members"]'), `Участники (${holders()})`);
});
