// Main page shell timings in the browser, from the page's own clock (performance API):
//   - navigation start to the first full render of the shell,
//   - one full render(), for the seeded model and for 20 categories with 200 channels.
// Targets: first render under 300 ms, one render under 16 ms (seed) and under 50 ms (200 channels).
// Run: bench/client/run, or MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server node bench/client/shell.mjs [rounds]

import { Server, browser } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { percentile } from './common.mjs';

const rounds = Number(process.argv[2] || 200);

function bigModel() {
  const categories = Array.from({ length: 20 }, (_, i) => ({ id: `c${i}`, name: `Категория ${i + 1}`, acl: {} }));
  const rooms = Array.from({ length: 200 }, (_, i) => ({
    id: i === 0 ? 'general' : `r${i}`,
    name: `канал-${i + 1}`,
    voice: i % 5 === 4,
    category: `c${i % 20}`,
    acl: i % 3 ? null : { everyone: { view: 'allow' } },
  }));
  return { 0: { categories, rooms } };
}

async function measure(server, owner, model) {
  const context = await (await browser()).newContext({ viewport: { width: 1280, height: 800 } });
  await context.addCookies([{ ...owner.cookie, url: server.origin }]);
  await context.addInitScript((stored) => {
    if (stored) localStorage.setItem('marovale.dialogues.admin.v1', stored);
    // The first moment the shell is on screen with its channel rows.
    new MutationObserver((_, observer) => {
      const view = document.getElementById('chat-view');
      if (view && !view.hidden && view.querySelector('.paper-row')) {
        window.firstRenderAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true, attributes: true });
  }, model ? JSON.stringify(model) : null);
  const firsts = [];
  const page = await context.newPage();
  for (let i = 0; i < 10; i++) {
    await page.goto(server.origin + '/');
    await page.waitForFunction(() => window.firstRenderAt !== undefined);
    firsts.push(await page.evaluate(() => window.firstRenderAt));
  }
  // render() alone, and render() followed by the style and layout pass the browser makes before painting it.
  const timeRenders = (withLayout) => page.evaluate(([n, layout]) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      render();
      if (layout) void document.body.offsetHeight;
      times.push(performance.now() - start);
    }
    return times;
  }, [rounds, withLayout]);
  const renders = await timeRenders(false);
  const laidOut = await timeRenders(true);
  const rows = await page.locator('.paper-row').count();
  await context.close();
  firsts.sort((a, b) => a - b);
  renders.sort((a, b) => a - b);
  laidOut.sort((a, b) => a - b);
  return { rows, firsts, renders, laidOut };
}

const server = await Server.start();
try {
  const owner = await registerAccount(server, 'Замер');
  await setUpServer(server, owner, 'Замер');
  for (const [label, model, target] of [['seed', null, 16], ['20 categories / 200 channels', bigModel(), 50]]) {
    const { rows, firsts, renders, laidOut } = await measure(server, owner, model);
    console.log(`${label} (${rows} rows):`);
    console.log(`  navigation to first render: median ${percentile(firsts, 50).toFixed(1)} ms, max ${firsts.at(-1).toFixed(1)} ms (target < 300)`);
    console.log(`  one full render over ${rounds}: median ${percentile(renders, 50).toFixed(2)} ms, p95 ${percentile(renders, 95).toFixed(2)} ms, max ${renders.at(-1).toFixed(2)} ms (target < ${target})`);
    console.log(`  the same with its layout pass: median ${percentile(laidOut, 50).toFixed(2)} ms, p95 ${percentile(laidOut, 95).toFixed(2)} ms`);
  }
} finally {
  await (await browser()).close();
  await server.stop();
}
