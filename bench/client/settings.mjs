// The owner's member settings with a crowded server: opening "Участники", a key in its search, "Сохранить роли"
// for one member, and in the role editor the "Участники" tab and "Добавить", each against the same action on a
// small server in the same run.
//
//   bench/client/run, or MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server \
//     node bench/client/settings.mjs [--members 800] [--roles 30] [--small-members 10] [--small-roles 3] [--runs 5]
//
// Both servers are seeded through the API. Each action is a real click or key; its figure is the longest time the
// page's thread did not come back to a message loop kept running beside it (the action's longest task with its
// layout), from the action until its result is on screen, the median over the runs.

import { Server, launchBrowser } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { seedCrowd } from '../../tests/browser/support/members.mjs';
import { option, percentile } from './common.mjs';

const volumes = [
  ['small', option('--small-members', 10), option('--small-roles', 3)],
  ['large', option('--members', 800), option('--roles', 30)],
];
const runs = option('--runs', 5);
const chromium = launchBrowser();

const heldRoles = (i, roles) => [...new Set([i % roles.length, (i * 7) % roles.length, (i * 13) % roles.length])].map((at) => roles[at]);

// Starts the message loop whose longest gap is the figure; `stopWatch` ends it and gives that gap.
const startWatch = (page) => page.evaluate(() => {
  const channel = new MessageChannel();
  const watch = { last: performance.now(), longest: 0, on: true };
  channel.port1.onmessage = () => {
    const now = performance.now();
    watch.longest = Math.max(watch.longest, now - watch.last);
    watch.last = now;
    if (watch.on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  window.benchWatch = watch;
});
const stopWatch = (page) => page.evaluate(async () => {
  // Two frames: what the action drew has been laid out and painted.
  await new Promise(requestAnimationFrame);
  await new Promise(requestAnimationFrame);
  window.benchWatch.on = false;
  return window.benchWatch.longest;
});

async function timed(page, step) {
  await startWatch(page);
  await step();
  return stopWatch(page);
}

const noticeCleared = (page) => page.evaluate(() => {
  const notice = document.querySelector('.notice');
  notice.hidden = true;
  notice.textContent = '';
});
const notice = (page) => page.waitForSelector('.notice:text-is("Изменения сохранены")');

async function measure(name, memberCount, roleCount) {
  const server = await Server.start();
  try {
    const owner = await registerAccount(server, 'Владелец');
    await setUpServer(server, owner, 'Bench');
    const { roles, members } = await seedCrowd(server, owner, memberCount - 1, roleCount, heldRoles);
    // A browser of its own: the test fixture's shared one is closed by the test runner's end, which a script
    // without tests may reach while it is still seeding.
    const context = await (await chromium).newContext({ viewport: { width: 1280, height: 800 } });
    await context.addCookies([{ ...owner.cookie, url: server.origin }]);
    const page = await context.newPage();
    await page.goto(server.origin + '/');
    await page.waitForSelector('#chat-view:not([hidden]) .paper-row');
    await page.evaluate(() => openServerSettings('profile'));
    await page.waitForFunction((n) => liveDirectoryReady && liveDirectory.members.length === n, memberCount);
    const figures = { open: [], key: [], save: [], tab: [], add: [] };
    let elements = 0;
    const target = members[2];
    for (let run = 0; run < runs; run++) {
      await page.click('.server-settings-nav [data-value="profile"]');
      figures.open.push(await timed(page, async () => {
        await page.click('.server-settings-nav [data-value="members"]');
        await page.waitForSelector('.live-member-row');
      }));
      elements = await page.evaluate(() => document.getElementsByTagName('*').length);
      const field = page.getByPlaceholder('Поиск по имени, роли или ID');
      await field.focus();
      for (const key of ['у', 'ч', 'а', 'Backspace', 'Backspace', 'Backspace']) {
        figures.key.push(await timed(page, () => (key.length === 1 ? page.keyboard.type(key) : page.keyboard.press(key))));
      }
      const box = page.locator(`[data-live-role-member="${target.id}"]`);
      await box.locator('summary').click();
      await box.locator(`input[value="${roles[0].id}"]`).setChecked(run % 2 === 0);
      await noticeCleared(page);
      figures.save.push(await timed(page, async () => {
        await box.locator('[data-live-role-assign]').click();
        await notice(page);
      }));
      await box.locator('summary').click();

      await page.click('.server-settings-nav [data-value="roles"]');
      await page.click(`[data-live-role-command="edit"][data-value="${roles[1].id}"]`);
      figures.tab.push(await timed(page, async () => {
        await page.click('[data-live-role-tab="members"]');
        await page.waitForSelector('[data-live-role-pane="members"]:not([hidden]) [data-live-role-command^="member-"]');
      }));
      await noticeCleared(page);
      // One of the rows in view at the list's top: the fourth member, given the role and then taken out of it again.
      const holder = members[3];
      const command = holder.roles.includes(roles[1].id) ? 'member-remove' : 'member-add';
      figures.add.push(await timed(page, async () => {
        await page.click(`[data-live-role-command="${command}"][data-value="${holder.id}"]`);
        await notice(page);
      }));
      holder.roles = command === 'member-add' ? [...holder.roles, roles[1].id] : holder.roles.filter((id) => id !== roles[1].id);
      await page.click('[data-live-role-command="back"]');
    }
    await context.close();
    return { name, memberCount, roleCount, elements, figures };
  } finally {
    await server.stop();
  }
}

const labels = {
  open: 'opening "Участники"', key: 'a key in its search', save: '"Сохранить роли", to the notice',
  tab: 'the editor\'s "Участники" tab', add: '"Добавить"/"Убрать", to the notice',
};
try {
  const results = [];
  for (const [name, members, roles] of volumes) results.push(await measure(name, members, roles));
  const [small, large] = results;
  console.log(`member settings: ${large.memberCount} members × ${large.roleCount} roles against ${small.memberCount} × ${small.roleCount}, ` +
    `${runs} runs (longest task, median; target under 100 ms, a key under 50 ms)`);
  console.log(`  elements in the page with the section open: ${small.elements} small, ${large.elements} large`);
  for (const key of Object.keys(labels)) {
    const a = percentile(small.figures[key], 50);
    const b = percentile(large.figures[key], 50);
    const worst = Math.max(...large.figures[key]);
    console.log(`  ${labels[key].padEnd(38)} small ${a.toFixed(1).padStart(6)} ms   large ${b.toFixed(1).padStart(7)} ms (max ${worst.toFixed(1)})   ratio ${(b / a).toFixed(2)}`);
  }
} finally {
  await (await chromium).close();
}
