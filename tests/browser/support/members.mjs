// Role and assignment changes made over the API as a signed-in account, for tests whose subject is
// what the pages show of them.

import assert from 'node:assert/strict';
import { api } from './chat.mjs';

export const noRights = {
  view_channels: false, send_messages: false, mention_everyone: false,
  connect_voice: false, stream: false, move_members: false,
};

// A role saved by the owner; config fields not given take the defaults of a new role.
export async function createRole(server, owner, name, { color = '#c3a5ff', id = null, ...config } = {}) {
  const full = { style: 'solid', secondary: '#8ab7ff', icon: null, hoist: true, ...config, rights: { ...noRights, ...config.rights } };
  const answer = await api(server, owner, 'POST', '/api/roles', { id, name, color, config: full });
  assert.equal(answer.status, 200, JSON.stringify(answer.data));
  return answer.data;
}

export async function assignRoles(server, owner, memberId, roles) {
  const answer = await api(server, owner, 'PUT', `/api/members/${memberId}/roles`, { roles });
  assert.equal(answer.status, 204, JSON.stringify(answer.data));
}

export async function directory(server, account) {
  const answer = await api(server, account, 'GET', '/api/members');
  assert.equal(answer.status, 200);
  return answer.data;
}

export async function memberRoles(server, account, memberId) {
  return (await directory(server, account)).members.find((member) => member.id === memberId).roles;
}

// Runs the step and waits for the notice it shows; an earlier notice still on screen does not count. The notice
// hides itself after a few seconds, and a loaded machine can spend that long between the step and a first look:
// the page notes each text as it comes on screen, from before the step on.
export async function withNotice(page, text, step) {
  await page.evaluate(() => {
    const notice = document.querySelector('.notice');
    notice.hidden = true;
    notice.textContent = '';
    window.noticeWatch?.disconnect();
    window.noticesShown = [];
    window.noticeWatch = new MutationObserver(() => {
      const box = notice.getBoundingClientRect();
      if (notice.checkVisibility({ visibilityProperty: true }) && box.width > 0 && box.height > 0) {
        window.noticesShown.push(notice.textContent.trim());
      }
    });
    window.noticeWatch.observe(notice, { attributes: true, childList: true, characterData: true, subtree: true });
  });
  await step();
  await page.waitForFunction((want) => window.noticesShown.includes(want), text);
}

// Opens the members panel and waits until it lists someone.
export async function openPanel(page) {
  await page.click('.paper-head [data-concept="paperMembers"]');
  await page.waitForSelector('[data-live-roster-results] .live-server-member');
}

export async function openSettings(page, section) {
  await page.evaluate((id) => openServerSettings(id), section);
  await page.waitForSelector(`.server-settings-nav [data-value="${section}"][aria-current="page"]`);
}

// A crowded server: `roleCount` roles and `count` members besides the owner, named "Участник 0001" and on, each
// holding the roles `rolesOf(index, roles)` picks. The server hashes two passwords at a time: two registrations run
// at once, and one that still finds both busy tries again; assignments need no hashing and run wider.
export async function seedCrowd(server, owner, count, roleCount, rolesOf = () => []) {
  const roles = [];
  for (let i = 1; i <= roleCount; i++) roles.push(await createRole(server, owner, `Роль ${String(i).padStart(2, '0')}`, { hoist: i % 10 === 0 }));
  const names = Array.from({ length: count }, (_, i) => `Участник ${String(i + 1).padStart(4, '0')}`);
  const members = [];
  const register = async (name) => {
    for (;;) {
      const response = await fetch(server.origin + '/api/account/register', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name, password: 'пароль-надёжный' }),
      });
      if (response.status === 429) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        continue;
      }
      assert.equal(response.status, 200, await response.clone().text());
      return (await response.json()).id;
    }
  };
  let next = 0;
  await Promise.all([0, 1].map(async () => {
    while (next < names.length) {
      const index = next++;
      members[index] = { id: await register(names[index]), name: names[index] };
    }
  }));
  let assigned = 0;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (assigned < members.length) {
      const index = assigned++;
      const held = [...new Set(rolesOf(index, roles).map((role) => role.id))];
      members[index].roles = held;
      if (held.length) await assignRoles(server, owner, members[index].id, held);
    }
  }));
  return { roles, members };
}

// The settings window's row of a member (the assignment page's or the role editor's), and the member a row is of.
export const memberRow = (id) => `.server-settings-form .server-row:has([data-live-role-member="${id}"], [data-live-role-command][data-value="${id}"])`;
const rowMemberSource = `(row) => (row.querySelector('[data-live-role-member]')?.dataset.liveRoleMember
  ?? row.querySelector('[data-live-role-command][data-value]')?.dataset.value)`;

// Turns the wheel over the settings window, as a person looks down or up the list, until the member's row is in
// view, clear of the window's sticky head and save bar that would take a click on it; gives its locator. The list is
// in the directory's order, which tells which way to turn; a person who went past the row turns back by less, or a
// row between two stops a full turn apart would never be seen.
export async function scrollToMember(page, id, step = 500) {
  const row = page.locator(memberRow(id));
  const area = await page.locator('.server-settings-content').boundingBox();
  await page.mouse.move(area.x + 40, area.y + area.height / 2);
  let way = 0;
  for (let turn = 0; turn < 400; turn++) {
    const where = await page.evaluate(([wanted, source]) => {
      const memberOf = eval(source);
      const frame = document.querySelector('.server-settings-content');
      const bar = [...frame.querySelectorAll('.live-role-save')].find((node) => node.getClientRects().length);
      const top = frame.querySelector('.server-settings-top').getBoundingClientRect().bottom;
      const bottom = bar ? bar.getBoundingClientRect().top : frame.getBoundingClientRect().bottom;
      const rows = [...document.querySelectorAll('.server-settings-form .server-row')].filter((node) => !node.hidden && memberOf(node));
      const own = rows.find((node) => memberOf(node) === String(wanted));
      if (own) {
        const box = own.getBoundingClientRect();
        if (box.top >= top && box.bottom <= bottom) return 0;
        // Drawn: the wheel turns just as far as it takes.
        if (box.top > top - 3000 && box.bottom < bottom + 3000) return box.top < top ? box.top - top - 20 : box.bottom - bottom + 20;
      }
      const order = liveDirectory.members.map((member) => String(member.id));
      const seen = rows.filter((node) => { const box = node.getBoundingClientRect(); return box.bottom > top && box.top < bottom; });
      const first = order.indexOf(seen[0] && memberOf(seen[0]));
      return first > order.indexOf(String(wanted)) ? -Infinity : Infinity;
    }, [id, rowMemberSource]);
    if (where === 0) return row;
    if (!Number.isFinite(where)) {
      if (way && Math.sign(where) !== way) step = Math.max(100, Math.round(step / 2));
      way = Math.sign(where);
    }
    await page.mouse.wheel(0, Math.max(-step, Math.min(step, where)));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }
  throw new Error(`no row of member ${id} came into view`);
}

// The member row at the settings window's top edge (below its sticky head) and where it stands.
export function rowAtTop(page) {
  return page.evaluate((source) => {
    const memberOf = eval(source);
    const edge = document.querySelector('.server-settings-content').getBoundingClientRect().top + 90;
    const row = [...document.querySelectorAll('.server-settings-form .server-row')]
      .find((node) => !node.hidden && memberOf(node) && node.getBoundingClientRect().bottom > edge);
    return { id: memberOf(row), top: Math.round(row.getBoundingClientRect().top) };
  }, rowMemberSource);
}
