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
