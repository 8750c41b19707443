// A full redraw (the members toggle) with few and with many live messages held in the open channel.
//
//   bench/client/run, or MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server \
//     node bench/client/feed-redraw.mjs [--small 150] [--large 5000] [--clicks 20]
//
// A second account posts the messages through the API in batches while the page polls as it does for a person.
// At each size the members toggle is clicked as a person does; `render()` is timed in the page, and the click's
// longest task comes from the long-task observer (a click whose tasks all stay under 50 ms reads "under 50").
// Target: at the large size, both within 1.5 times of the small size.

import { Server, browser } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { option, percentile, signedInPage } from './common.mjs';

const small = option('--small', 150);
const large = option('--large', 5000);
const clicks = option('--clicks', 20);

async function post(server, account, text, replyTo) {
  const body = replyTo ? { channel: 'general', text, reply_to: replyTo } : { channel: 'general', text };
  const response = await fetch(server.origin + '/api/messages', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Cookie: `${account.cookie.name}=${account.cookie.value}` },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`post: ${response.status} ${await response.text()}`);
  return (await response.json()).id;
}

function instrument() {
  window.__renders = [];
  window.__longTasks = [];
  const draw = window.render;
  window.render = function timedRender() {
    const start = performance.now();
    draw();
    window.__renders.push(performance.now() - start);
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: false });
}

const ms = (value) => (Number.isFinite(value) ? `${value.toFixed(1)} ms` : 'under 50 ms');

const server = await Server.start();
try {
  const owner = await registerAccount(server, 'Хозяин');
  await setUpServer(server, owner, 'Замер');
  const reader = await registerAccount(server, 'Читатель');
  const { page } = await signedInPage(server, reader);
  await page.goto(server.origin + '/');
  await page.waitForSelector('[data-live-messages="general"] [data-live-empty]');
  await page.evaluate(instrument);

  let sent = 0;
  let lastId = null;
  const held = (n) => page.waitForFunction((count) => liveChats.get('general')?.messages.length >= count, n, { timeout: 120000 });
  // Batches of up to 100, each taken by one poll; every seventh a reply, every fifth a long one.
  const seedTo = async (count) => {
    while (sent < count) {
      const batch = Math.min(100, count - sent);
      for (let i = 0; i < batch; i += 1) {
        const text = sent % 5 === 0 ? `Сообщение ${sent}: ${'длинный рассказ о том, как прошёл день, '.repeat(4)}` : `Сообщение ${sent}`;
        lastId = await post(server, owner, text, sent % 7 === 0 ? lastId : null);
        sent += 1;
      }
      await held(sent);
    }
  };

  const toggle = page.locator('.paper-head [data-concept="paperMembers"]');
  const measure = async () => {
    await page.waitForTimeout(1500);
    const renders = [];
    const longest = [];
    for (let i = 0; i < clicks; i += 1) {
      await page.evaluate(() => {
        window.__renders = [];
        window.__longTasks = [];
      });
      await toggle.click();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
      const { times, tasks } = await page.evaluate(() => ({ times: window.__renders, tasks: window.__longTasks }));
      renders.push(...times);
      longest.push(tasks.length ? Math.max(...tasks.map((task) => task.duration)) : NaN);
      await page.waitForTimeout(200);
    }
    const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
    const tasks = longest.filter(Number.isFinite);
    return {
      render: percentile(renders, 50),
      task: tasks.length * 2 > longest.length ? percentile(longest.map((v) => (Number.isFinite(v) ? v : 0)), 50) : NaN,
      taskMax: tasks.length ? Math.max(...tasks) : NaN,
      elements,
    };
  };

  await seedTo(small);
  const few = await measure();
  await seedTo(large);
  const many = await measure();

  console.log(`members toggle, ${clicks} clicks at each size (target: ${large} held within 1.5 times of ${small})`);
  console.log('| messages held | render() median | the click\'s longest task, median (max) | elements in the page |');
  console.log('|---|---|---|---|');
  for (const [count, row] of [[small, few], [large, many]]) {
    console.log(`| ${count} | ${ms(row.render)} | ${ms(row.task)} (${ms(row.taskMax)}) | ${row.elements} |`);
  }
  console.log(`ratio ${large}/${small}: render() ${(many.render / few.render).toFixed(2)}`);
} finally {
  await (await browser()).close();
  await server.stop();
}
