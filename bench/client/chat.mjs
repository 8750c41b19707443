// The live feed's own work per poll, and its memory, with a long day of messages in the open channel.
//
//   bench/client/run, or MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server \
//     node bench/client/chat.mjs [--messages 5000] [--idle-minutes 10]
//
// A second process (this one) posts the day's messages through the API while the page polls as it
// does for a person; the page's poll step is timed with the performance API from the answer to the
// appended, laid-out feed, and to the next painted frame. Heap figures come after a forced collection.
// Targets: under 5 ms per poll, flat with the messages held; heap linear in them, flat over empty polls.

import { Server, browser } from '../../tests/browser/support/fixture.mjs';
import { registerAccount, setUpServer } from '../../tests/browser/support/accounts.mjs';
import { option, percentile, signedInPage } from './common.mjs';

const totalMessages = option('--messages', 5000);
const idleMinutes = option('--idle-minutes', 10);

async function call(server, account, method, target, body) {
  const response = await fetch(server.origin + target, {
    method,
    headers: { 'Content-Type': 'application/json', Cookie: `${account.cookie.name}=${account.cookie.value}` },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${target}: ${response.status} ${await response.text()}`);
  return response;
}

const ms = (value) => `${value.toFixed(2)} ms`;

// Wraps the page's batch step: the time from the parsed answer to the laid-out append, and to the
// frame that paints it.
// Empty answers are only counted, so the record itself does not grow while nothing arrives.
function instrument() {
  window.__polls = [];
  window.__emptyPolls = 0;
  const receive = window.liveReceive;
  window.liveReceive = function timedReceive(id, chat, batch) {
    if (!batch.length) {
      window.__emptyPolls += 1;
      return receive(id, chat, batch);
    }
    const start = performance.now();
    receive(id, chat, batch);
    void document.querySelector('.paper-scroll')?.scrollHeight;
    const laidOut = performance.now() - start;
    const entry = { count: batch.length, held: chat.messages.length, laidOut, painted: NaN };
    window.__polls.push(entry);
    requestAnimationFrame(() => setTimeout(() => (entry.painted = performance.now() - start), 0));
  };
}

async function heapBytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

const server = await Server.start();
try {
  const owner = await registerAccount(server, 'Хозяин');
  await setUpServer(server, owner, 'Замер');
  const reader = await registerAccount(server, 'Читатель');
  const { context, page } = await signedInPage(server, reader);
  await page.goto(server.origin + '/');
  await page.waitForSelector('[data-live-messages="general"] [data-live-empty]');
  await page.evaluate(instrument);
  const cdp = await context.newCDPSession(page);
  const heapEmpty = await heapBytes(cdp);

  // The day: bursts of 100 fill the feed (one full page per poll), and at every thousand held a quiet
  // stretch of single messages, one per poll, as most of a day's polls are. Some are replies, now and
  // then one mentions everyone.
  const heapAt = [];
  let lastId = null;
  let sent = 0;
  const post = async (text) => {
    const body = { channel: 'general', text, ...(sent % 7 === 0 && lastId ? { reply_to: lastId } : {}) };
    lastId = (await (await call(server, owner, 'POST', '/api/messages', body)).json()).id;
    sent += 1;
  };
  const received = (n) => page.waitForFunction((count) => liveChats.get('general')?.messages.length >= count, n, { timeout: 60000 });
  const singles = 10;
  while (sent < totalMessages) {
    const fill = Math.min(1000 - singles, totalMessages - sent);
    for (let i = 0; i < fill; i += 1) {
      await post(sent % 97 === 0 ? `Всем внимание, @everyone: сводка ${sent}` : `Сообщение ${sent}: обычный разговор о делах дня`);
      if (sent % 100 === 0) await received(sent);
    }
    await received(sent);
    for (let i = 0; i < singles; i += 1) {
      await post(`Короткий ответ ${sent}`);
      await received(sent);
    }
    heapAt.push([sent, await heapBytes(cdp)]);
  }
  await page.waitForTimeout(200);
  const polls = await page.evaluate(() => window.__polls);

  console.log(`messages received in the open channel: ${sent}`);
  const summary = (list) => {
    const laid = list.map((p) => p.laidOut);
    const painted = list.map((p) => p.painted).filter(Number.isFinite);
    return `append+layout median ${ms(percentile(laid, 50))} p95 ${ms(percentile(laid, 95))} max ${ms(Math.max(...laid))}; `
      + `to the next painted frame median ${ms(percentile(painted, 50))}`;
  };
  for (let upto = 1000; upto <= sent; upto += 1000) {
    const quiet = polls.filter((p) => p.count <= 3 && p.held > upto - singles && p.held <= upto);
    const full = polls.filter((p) => p.count >= 50 && p.held > upto - 1000 && p.held <= upto);
    console.log(`held ~${upto}: ${quiet.length} polls of 1 message: ${summary(quiet)}`);
    if (full.length) console.log(`            ${full.length} polls of ~${Math.round(full.reduce((a, p) => a + p.count, 0) / full.length)}: ${summary(full)}`);
  }
  console.log(`heap with an empty feed: ${(heapEmpty / 1048576).toFixed(2)} MiB`);
  for (const [held, bytes] of heapAt) {
    console.log(`heap with ${held} held: ${(bytes / 1048576).toFixed(2)} MiB (${Math.round((bytes - heapEmpty) / held)} bytes per message)`);
  }

  // Empty polls: nothing new arrives; the heap must stay where it is.
  const idleStart = await heapBytes(cdp);
  const emptyBefore = await page.evaluate(() => window.__emptyPolls);
  let polled = 0;
  for (let minute = 1; minute <= idleMinutes; minute += 1) {
    const started = Date.now();
    await page.waitForTimeout(60000);
    polled += Math.round((Date.now() - started) / 1000);
    console.log(`after ${minute} min of empty polls (~${polled} polls): heap ${((await heapBytes(cdp)) / 1048576).toFixed(2)} MiB `
      + `(start ${(idleStart / 1048576).toFixed(2)} MiB)`);
  }
  const empty = (await page.evaluate(() => window.__emptyPolls)) - emptyBefore;
  console.log(`empty chat answers during the idle time: ${empty}`);
} finally {
  await (await browser()).close();
  await server.stop();
}
