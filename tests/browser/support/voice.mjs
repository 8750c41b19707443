// Voice tests: a browser with fake media devices (and a tone as the microphone), a set-up server, and several
// signed-in people on it, each in a context of its own.

import { after } from 'node:test';
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

import { Server, launchBrowser, watchPage, watchedContext } from './fixture.mjs';
import { toneWav } from './sounds.mjs';
import { registerAccount, setUpServer } from './accounts.mjs';
import { openMainPage } from './session.mjs';

const browsers = new Map();
let toneDir = null;

after(async () => {
  for (const started of browsers.values()) await (await started).close();
  if (toneDir) await rm(toneDir, { recursive: true, force: true });
});

// fakeUi: true accepts every device and screen request at once; false leaves permissions to the context.
export function mediaBrowser({ fakeUi = true } = {}) {
  const key = fakeUi ? 'fake-ui' : 'no-ui';
  if (!browsers.has(key)) {
    browsers.set(key, (async () => {
      toneDir ??= await mkdtemp(path.join(tmpdir(), 'marovale-tone-'));
      const tone = path.join(toneDir, 'tone.wav');
      await writeFile(tone, toneWav());
      return launchBrowser([
        '--autoplay-policy=no-user-gesture-required',
        '--use-fake-device-for-media-stream',
        `--use-file-for-fake-audio-capture=${tone}`,
        ...(fakeUi ? ['--use-fake-ui-for-media-stream'] : []),
      ]);
    })());
  }
  return browsers.get(key);
}

// A fresh set-up server whose owner is the first of `names`; every name gets a signed-in page on "/".
// Each person: {account, context, page, problems}. s.assertClean() checks every page.
export async function voiceServer(t, names, { fakeUi = true, viewport = { width: 1280, height: 800 }, open = true } = {}) {
  const server = await Server.start();
  t.after(() => server.stop());
  const people = [];
  for (const [i, name] of names.entries()) {
    const account = await registerAccount(server, name);
    if (i === 0) await setUpServer(server, account, 'Ночная смена');
    const context = await watchedContext(t, viewport, mediaBrowser({ fakeUi }));
    await context.addCookies([{ ...account.cookie, url: server.origin }]);
    const page = await context.newPage();
    const problems = watchPage(page);
    people.push({ name, account, context, page, problems });
  }
  if (open) await Promise.all(people.map((person) => openPage(person, server)));
  return {
    server,
    people,
    assertClean() {
      for (const person of people) assert.deepEqual(person.problems, [], `${person.name}'s page raised errors`);
    },
  };
}

export async function openPage(person, server) {
  await openMainPage(person.page, server.origin);
}

// Waits until the page has sent one more voice poll and taken in its answer: what it shows then is what the server
// told it after the call.
export async function nextVoicePoll(page) {
  await page.waitForRequest((request) => request.method() === 'GET' && new URL(request.url()).pathname === '/api/voice');
  await page.waitForFunction(() => !voicePollPending);
}

// The server's own picture of voice, as one member sees it.
export async function voiceSnapshot(server, account) {
  const response = await fetch(server.origin + '/api/voice', {
    headers: { Cookie: `${account.cookie.name}=${account.cookie.value}` },
  });
  assert.equal(response.status, 200);
  return response.json();
}

export async function voiceApi(server, account, method, target, body) {
  const response = await fetch(server.origin + target, {
    method,
    headers: { 'Content-Type': 'application/json', Cookie: `${account.cookie.name}=${account.cookie.value}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return response;
}

export function channelRow(page, id) {
  return page.locator(`.paper-row[data-concept="paperChannel"][data-value="${id}"]`);
}

// Opens a voice channel's row and joins through the popover.
export async function joinRoom(page, id) {
  // The popover is a transient like a menu: a snapshot's redraw may close it, even in the moment of the click, which
  // then lands beside it. A person sees no call bar and opens it again.
  const join = page.locator('#voice-join-popover [data-voice-join]');
  const call = page.locator('.voice-dock .voice-call');
  for (let attempt = 1; ; attempt++) {
    await channelRow(page, id).click();
    try {
      await join.click({ timeout: 5000 });
      await call.waitFor({ timeout: 10000 });
      return;
    } catch (error) {
      if (await call.isVisible()) return;
      if (attempt >= 4 || (await join.isVisible())) throw error;
    }
  }
}

// Waits until the server lists `names` (in any order) in channel `id`.
export async function waitForRoom(server, account, id, names) {
  const want = [...names].sort().join(',');
  for (let i = 0; i < 200; i++) {
    const snapshot = await voiceSnapshot(server, account);
    const got = snapshot.participants.filter((p) => p.channel === id).map((p) => p.name).sort().join(',');
    if (got === want) return snapshot;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`room ${id} never held ${want}`);
}
