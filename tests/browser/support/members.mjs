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

// Runs the step and waits for the notice it shows; an earlier notice still on screen does not count.
export async function withNotice(page, text, step) {
  await page.evaluate(() => {
    const notice = document.querySelector('.notice');
    notice.hidden = true;
    notice.textContent = '';
  });
  await step();
  await page.waitForSelector(`.notice:text-is("${text}")`);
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
      const held = rolesOf(index, roles).map((role) => role.id);
      members[index].roles = held;
      if (held.length) await assignRoles(server, owner, members[index].id, held);
    }
  }));
  return { roles, members };
}

// Turns the wheel over the settings window, as a person looks down or up the list, until the member's row is in
// view; gives its locator. The list is in the directory's order, which tells which way to turn.
export async function scrollToMember(page, id, step = 500) {
  const row = page.locator(`.server-settings-form [data-live-row="${id}"]`);
  const area = await page.locator('.server-settings-content').boundingBox();
  await page.mouse.move(area.x + 40, area.y + area.height / 2);
  for (let turn = 0; turn < 400; turn++) {
    const where = await page.evaluate(([wanted, top, bottom]) => {
      const rows = [...document.querySelectorAll('.server-settings-form [data-live-row]')];
      const own = rows.find((node) => node.dataset.liveRow === String(wanted));
      if (own) {
        const box = own.getBoundingClientRect();
        if (box.top >= top && box.bottom <= bottom) return 0;
        if (box.top < bottom && box.bottom > top) return box.top < top ? -1 : 1;
      }
      const order = liveDirectory.members.map((member) => String(member.id));
      const seen = rows.filter((node) => { const box = node.getBoundingClientRect(); return box.bottom > top && box.top < bottom; });
      const first = order.indexOf(seen[0]?.dataset.liveRow);
      return first > order.indexOf(String(wanted)) ? -1 : 1;
    }, [id, area.y, area.y + area.height]);
    if (where === 0) return row;
    await page.mouse.wheel(0, where * step);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    if (step > 60 && turn > 0 && turn % 40 === 0) step /= 2;
  }
  throw new Error(`no row of member ${id} came into view`);
}
