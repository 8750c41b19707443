// Members talking over the chat API beside the browsers of a test, and the live feed's controls.

import assert from 'node:assert/strict';
import { setTimeout as pause } from 'node:timers/promises';
import { Server } from './fixture.mjs';

export async function api(server, account, method, target, body) {
  const headers = { Cookie: `${account.cookie.name}=${account.cookie.value}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(server.origin + target, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let data = text;
  try {
    data = JSON.parse(text);
  } catch {}
  return { status: response.status, data };
}

export async function say(server, account, text, channel = 'general', replyTo = undefined) {
  const body = replyTo === undefined ? { channel, text } : { channel, text, reply_to: replyTo };
  const answer = await api(server, account, 'POST', '/api/messages', body);
  assert.equal(answer.status, 201, JSON.stringify(answer.data));
  return answer.data;
}

// @everyone's rights, the only role every member holds unless a test gives it more.
export async function setEveryoneRights(server, owner, rights) {
  const full = { view_channels: true, send_messages: true, mention_everyone: true, connect_voice: true, stream: true, ...rights };
  const answer = await api(server, owner, 'POST', '/api/roles', {
    id: 0, name: '@everyone', color: '#a2a4b3', config: { hoist: false, rights: full },
  });
  assert.equal(answer.status, 200, JSON.stringify(answer.data));
}

// Waits until the open live channel has finished a poll since the page loaded.
export async function chatLoaded(page, channel = 'general') {
  await page.locator(`[data-live-messages="${channel}"]`).waitFor();
  await page.waitForFunction((id) => liveChat(id).loaded, channel);
}

// The texts of the feed's messages, oldest first.
export function feedTexts(page, channel = 'general') {
  return page.locator(`[data-live-messages="${channel}"] article .paper-message-body > p`).allTextContents();
}

export function composer(page) {
  return page.locator('.concept-composer input');
}

export function sendButton(page) {
  return page.locator('.concept-composer [type=submit]');
}

export async function typeAndSend(page, text) {
  await composer(page).fill(text);
  await sendButton(page).click();
}

// Stops the session's server; the returned function starts one again on the same port, on the same
// data (or, with freshData, on a new database), and makes it the session's. The old server's socket
// can hold the port for a moment, so a refused start is tried again.
export async function stopServer(t, s) {
  const old = s.server;
  await old.stop({ keepFiles: true });
  return async ({ freshData = false } = {}) => {
    for (let attempt = 1; ; attempt += 1) {
      try {
        const next = await Server.start({ port: old.port, dataDir: freshData ? null : old.dataDir });
        t.after(() => next.stop());
        s.server = next;
        return next;
      } catch (error) {
        if (attempt === 40) throw error;
        await pause(250);
      }
    }
  };
}
