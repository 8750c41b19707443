// The members panel's own work with a large directory: the in-place refresh after a directory
// answer, and one keystroke in its search field.
//
//   bench/client/run, or MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server \
//     node bench/client/members.mjs [--members 1000] [--roles 100] [--runs 60]
//
// The page talks to a real server; its directory answers are replaced by one of the given size (as
// the members benchmark seeds it: every member with a few roles, a third online), so that only the
// page's work is measured. Each figure is timed in the page with the performance API, from the
// answer's text (or the input event) to the laid-out panel, and once more to the next painted frame.

import { Server, browser } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { option, percentile, signedInPage } from './common.mjs';

const memberCount = option('--members', 1000);
const roleCount = option('--roles', 100);
const runs = option('--runs', 60);

const styles = ['solid', 'gradient', 'holographic'];
const hex = (n) => '#' + (n * 2654435761 % 0xffffff).toString(16).padStart(6, '0');

// A directory of the given size; `turn` moves who is online, so consecutive answers differ.
function makeDirectory(ownerId, turn) {
  const roles = [{ id: 0, name: '@everyone', color: '#a2a4b3', config: { style: 'solid', secondary: '#8ab7ff', icon: null, hoist: false, rights: { view_channels: true, send_messages: true } } }];
  for (let id = 1; id <= roleCount; id++) {
    roles.push({ id, name: `Роль ${id}`, color: hex(id), config: { style: styles[id % 3], secondary: hex(id + 7), icon: null, hoist: id % 4 === 0, rights: { send_messages: true } } });
  }
  const members = [];
  for (let i = 0; i < memberCount; i++) {
    const id = i === 0 ? ownerId : ownerId + i;
    const held = [1 + (i % roleCount), 1 + ((i * 7) % roleCount), 1 + ((i * 13) % roleCount)];
    members.push({ id, name: `Участник ${String(i).padStart(4, '0')}`, online: (i + turn) % 3 === 0, roles: [...new Set(held)].sort((a, b) => a - b) });
  }
  return { owner_id: ownerId, members, roles, rights: { view_channels: true, send_messages: true, mention_everyone: true, connect_voice: true, stream: true, move_members: true } };
}

function summary(values) {
  const ms = (p) => percentile(values, p).toFixed(2);
  return `p50 ${ms(50)} ms   p95 ${ms(95)} ms   max ${Math.max(...values).toFixed(2)} ms`;
}

const server = await Server.start();
try {
  const owner = await registerAccount(server, 'Владелец');
  await setUpServer(server, owner, 'Bench');
  const { context, page } = await signedInPage(server, owner);
  const first = JSON.stringify(makeDirectory(owner.id, 0));
  await page.route('**/api/members', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: first }));
  await page.goto(server.origin + '/');
  await page.waitForSelector('#chat-view:not([hidden]) .paper-row');
  await page.click('.paper-head [data-concept="paperMembers"]');
  await page.waitForFunction((n) => liveDirectory.members.length === n && document.querySelector('.live-server-member'), memberCount);

  const answers = [1, 2].map((turn) => JSON.stringify(makeDirectory(owner.id, turn)));
  // Each step alternates its inputs, so that every run has something new to draw.
  const { refresh, search } = await page.evaluate(async ({ answers, runs }) => {
    const field = document.querySelector('.live-member-search');
    const queries = ['у', 'уч', 'u-1', 'роль 4', 'участник 09', ''];
    const steps = {
      refresh(i) {
        const text = answers[i % answers.length];
        applyLiveDirectory(JSON.parse(text), text);
        updateLiveDirectoryView();
      },
      search(i) {
        field.value = queries[i % queries.length];
        field.dispatchEvent(new Event('input', { bubbles: true }));
      },
    };
    const out = {};
    for (const [name, step] of Object.entries(steps)) {
      const work = [];
      const frame = [];
      for (let i = 0; i < runs; i++) {
        const start = performance.now();
        step(i);
        void document.querySelector('[data-live-roster-results]').offsetHeight;
        work.push(performance.now() - start);
        await new Promise(requestAnimationFrame);
        frame.push(performance.now() - start);
        await new Promise((r) => setTimeout(r, 20));
      }
      out[name] = { work, frame };
    }
    return out;
  }, { answers, runs });

  console.log(`members panel: ${memberCount} members, ${roleCount} roles, ${runs} runs each (target: under 16 ms)`);
  console.log(`  refresh after a directory answer, to layout   ${summary(refresh.work)}`);
  console.log(`  refresh after a directory answer, to frame    ${summary(refresh.frame)}`);
  console.log(`  search keystroke, to layout                   ${summary(search.work)}`);
  console.log(`  search keystroke, to frame                    ${summary(search.frame)}`);
  await context.close();
} finally {
  await (await browser()).close();
  await server.stop();
}
