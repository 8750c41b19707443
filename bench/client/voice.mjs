// Applying a voice snapshot in the page: 300 people over 10 rooms, a changed snapshot (with its redraw) and an
// unchanged one. Run: MAROVALE_SERVER_BINARY=build/server/marovale-server node bench/client/voice.mjs
// Targets: changed under 16 ms, unchanged under 1 ms (median and 95th percentile printed).

import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const browserTests = path.resolve(here, '../../tests/browser');
const { registerAccount, setUpServer } = await import(path.join(browserTests, 'support/accounts.mjs'));
const { chromium } = createRequire(path.join(browserTests, 'package.json'))('playwright-core');
const browserPath = process.env.MAROVALE_CHROMIUM || '/usr/bin/chromium';

// The server on a free port in a temporary folder (the test fixture would start a test run).
async function startServer() {
  const dir = await mkdtemp(path.join(tmpdir(), 'marovale-bench-'));
  const child = spawn(path.resolve(process.env.MAROVALE_SERVER_BINARY), ['--managed'], {
    cwd: dir, env: { ...process.env, MAROVALE_PORT: '0', MAROVALE_DATA_DIR: path.join(dir, 'data') }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /\| {2}http:\/\/127\.0\.0\.1:(\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', () => reject(new Error('server ended before its banner')));
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    async stop() {
      child.stdin.end('stop\n');
      await new Promise((resolve) => child.once('exit', resolve));
      await rm(dir, { recursive: true, force: true });
    },
  };
}

const server = await startServer();
const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const owner = await registerAccount(server, 'Владелец');
  await setUpServer(server, owner, 'Нагрузка');
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addCookies([{ ...owner.cookie, url: server.origin }]);
  const page = await context.newPage();
  // Only the measured snapshots reach the page.
  await page.route('**/api/voice', (route) => route.abort());
  await page.goto(server.origin + '/');
  await page.waitForSelector('.paper-row');
  const figures = await page.evaluate(() => {
    const channels = Array.from({ length: 10 }, (_, i) => ({ id: `room-${i}`, name: `Комната ${i + 1}` }));
    const base = Date.now() - 60000;
    const people = Array.from({ length: 300 }, (_, i) => ({ id: 1000 + i, name: `Участник ${i}`, channel: `room-${i % 10}`, joined_at: base + i }));
    const snapshot = (shift) => ({ channels, participants: people.map((p, i) => (i === 0 ? { ...p, joined_at: p.joined_at + shift } : p)), can_move: true });
    applyVoiceSnapshot(snapshot(0), false);
    state.channel = 'room-0';
    render();
    const time = (make, runs, layout = false) => {
      const list = [];
      for (let i = 0; i < runs; i++) {
        const next = make(i);
        document.body.offsetHeight;
        const start = performance.now();
        applyVoiceSnapshot(next, false);
        if (layout) document.body.offsetHeight;
        list.push(performance.now() - start);
      }
      list.sort((a, b) => a - b);
      return { median: list[Math.floor(runs / 2)], p95: list[Math.floor(runs * 0.95)] };
    };
    const changed = time((i) => snapshot(i + 1), 60);
    // The same with the style and layout work that the redraw leaves to the browser, forced at once.
    const laidOut = time((i) => snapshot(i + 100), 60, true);
    const same = snapshot(60);
    applyVoiceSnapshot(same, false);
    const unchanged = time(() => JSON.parse(JSON.stringify(same)), 200);
    const renders = [];
    const strings = [];
    const layouts = [];
    for (let i = 0; i < 30; i++) {
      let start = performance.now();
      renderPaper();
      strings.push(performance.now() - start);
      start = performance.now();
      render();
      renders.push(performance.now() - start);
      start = performance.now();
      document.body.offsetHeight;
      layouts.push(performance.now() - start);
    }
    for (const list of [renders, strings, layouts]) list.sort((a, b) => a - b);
    const markup = [];
    for (let i = 0; i < 30; i++) {
      const start = performance.now();
      for (let r = 0; r < 10; r++) paperVoiceRoster(`room-${r}`);
      renderVoiceRoomStage('room-0');
      markup.push(performance.now() - start);
    }
    markup.sort((a, b) => a - b);
    return { changed, laidOut, unchanged, render: renders[15], string: strings[15], layout: layouts[15], markup: markup[15] };
  });
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`changed snapshot (300 people, 10 rooms, redraw): median ${ms(figures.changed.median)}, p95 ${ms(figures.changed.p95)} (target < 16 ms)`);
  console.log(`changed snapshot with its style and layout: median ${ms(figures.laidOut.median)}, p95 ${ms(figures.laidOut.p95)} (target < 16 ms)`);
  console.log(`for comparison, one full render ${ms(figures.render)} (its markup text ${ms(figures.string)}), then style and layout ${ms(figures.layout)}; the voice markup alone ${ms(figures.markup)}`);
  console.log(`unchanged snapshot: median ${ms(figures.unchanged.median)}, p95 ${ms(figures.unchanged.p95)} (target < 1 ms)`);
} finally {
  await browser.close();
  await server.stop();
}
