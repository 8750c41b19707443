// What noting a scrolled list's place costs: a live feed of 2000 messages and a channel list of 250 rows.
//
//   bench/client/run, or MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server \
//     node bench/client/place.mjs [--messages 2000] [--rows 250] [--cpu 1]
//
// A second process (this one) posts the feed's messages through the API while the page is open, as on a long day,
// then turns the mouse wheel fast over each list for two seconds, once with the page's place listener and once
// without it; the page's script time during each comes from the browser's own counters (CDP Performance). The note
// itself is timed alone at positions all down the list. `--cpu 4` runs the page on a four times slower CPU.
// Target: the listener's share of the wheel's script time stays small and does not grow with the list.

import { Server, browser } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { say } from '../../tests/browser/support/chat.mjs';
import { channelModel, modelKey } from '../../tests/browser/support/local-channels.mjs';
import { option, percentile, signedInPage } from './common.mjs';

const totalMessages = option('--messages', 2000);
const totalRows = option('--rows', 250);
const slowdown = option('--cpu', 1);

const ms = (value) => `${value.toFixed(2)} ms`;
const longText = 'Сообщение подлиннее, которое займёт в ленте несколько строк текста. '.repeat(4);

// The note of one box, called from a scroll event as the page's listener is, at `steps` positions from the box's top
// to its end, a frame apart.
async function timeNotes([selector, steps]) {
  const box = document.querySelector(selector);
  const kind = placeBoxes.find((entry) => box.matches(entry.box));
  const times = [];
  const range = box.scrollHeight - box.clientHeight;
  for (let i = 0; i < steps; i++) {
    await new Promise((resolve) => {
      const note = () => {
        const start = performance.now();
        notePlace(box, kind);
        times.push(performance.now() - start);
        done();
      };
      // A position the box already stood at sends no event.
      const timer = setTimeout(() => done(), 200);
      const done = () => {
        clearTimeout(timer);
        box.removeEventListener('scroll', note);
        resolve();
      };
      box.addEventListener('scroll', note);
      box.scrollTop = Math.round((range * i) / (steps - 1)) + (i % 2);
    });
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  return times;
}

// The note alone, with the layout clean: many calls at one place in the middle of the box.
function timeCleanNotes([selector, calls]) {
  const box = document.querySelector(selector);
  const kind = placeBoxes.find((entry) => box.matches(entry.box));
  box.scrollTop = (box.scrollHeight - box.clientHeight) / 2;
  void box.scrollHeight;
  notePlace(box, kind);
  const start = performance.now();
  for (let i = 0; i < calls; i++) notePlace(box, kind);
  return (performance.now() - start) / calls;
}

async function scriptTime(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((metric) => metric.name === 'ScriptDuration').value * 1000;
}

// Two seconds of a fast wheel over the box, up and down its length; the page's script time meanwhile.
async function wheelScript(page, cdp, selector) {
  const area = await page.locator(selector).boundingBox();
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  const before = await scriptTime(cdp);
  const end = Date.now() + 2000;
  let turns = 0;
  for (let sign = 1; Date.now() < end; turns++) {
    if (turns % 8 === 0 && await page.locator(selector).evaluate((box, down) => (down
      ? box.scrollHeight - box.scrollTop - box.clientHeight < 2 : box.scrollTop < 2), sign > 0)) sign = -sign;
    await page.mouse.wheel(0, sign * 300);
  }
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return { script: (await scriptTime(cdp)) - before, turns };
}

async function measure(page, cdp, label, selector) {
  const notes = await page.evaluate(timeNotes, [selector, 200]);
  if (!notes.length) throw new Error(`${label}: no scroll event`);
  console.log(`${label}: one note over ${notes.length} positions: median ${ms(percentile(notes, 50))}, p95 ${ms(percentile(notes, 95))}, max ${ms(Math.max(...notes))}`);
  const clean = await page.evaluate(timeCleanNotes, [selector, 500]);
  console.log(`${label}: one note with the layout clean: ${clean.toFixed(3)} ms (mean of 500)`);
  const withListener = await wheelScript(page, cdp, selector);
  await page.evaluate(() => concept.removeEventListener('scroll', rememberScroll, true));
  const without = await wheelScript(page, cdp, selector);
  await page.evaluate(() => concept.addEventListener('scroll', rememberScroll, true));
  const perTurn = (run) => ms(run.script / Math.max(1, run.turns));
  console.log(`${label}: a fast 2 s wheel: script ${ms(withListener.script)} with the listener (${withListener.turns} turns, `
    + `${perTurn(withListener)} a turn), ${ms(without.script)} without it (${without.turns} turns, ${perTurn(without)} a turn)`);
}

const server = await Server.start();
try {
  const owner = await registerAccount(server, 'Хозяин');
  await setUpServer(server, owner, 'Замер');
  const reader = await registerAccount(server, 'Читатель');
  const { context, page } = await signedInPage(server, reader);
  const model = channelModel();
  model[0].rooms.splice(1, 0, ...Array.from({ length: totalRows - model[0].rooms.length }, (_, i) => ({
    id: `extra-${i + 1}`, name: `канал-${i + 1}`, voice: false, category: String(i % 2), acl: null,
  })));
  await context.addInitScript(([key, value]) => localStorage.setItem(key, value), [modelKey, JSON.stringify(model)]);
  await page.goto(server.origin + '/');
  await page.waitForSelector('[data-live-messages="general"] [data-live-empty]');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  if (slowdown > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });

  for (let sent = 1; sent <= totalMessages; sent++) {
    await say(server, owner, sent % 3 ? `Сообщение ${sent}` : `Сообщение ${sent}. ${longText}`);
    if (sent % 100 === 0 || sent === totalMessages) {
      await page.waitForFunction((count) => document.querySelectorAll('[data-live-messages] article').length >= count, sent, { timeout: 60000 });
    }
  }
  const rows = await page.locator('.paper-folders li[data-channel-before]').count();
  console.log(`cpu slowdown ${slowdown}×`);
  await measure(page, cdp, `live feed of ${totalMessages} messages`, '.paper-scroll[data-feed-channel="general"]');
  await measure(page, cdp, `channel list of ${rows} rows`, '.paper-folders');
  await context.close();
} finally {
  await (await browser()).close();
  await server.stop();
}
