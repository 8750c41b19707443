// A community of accounts talking over the chat API, and more browsers of other members on the
// same server, for the live chat and mention feed tests.

import assert from 'node:assert/strict';
import { browser, watchPage } from './fixture.mjs';
import { registerAccount, setUpServer, signInBrowser } from './accounts.mjs';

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

// The owner (first name) sets the server up; the others only register.
export async function community(server, ...names) {
  const accounts = [];
  for (const name of names) accounts.push(await registerAccount(server, name));
  await setUpServer(server, accounts[0], 'Чат');
  return accounts;
}

// The main page of one member, open on general and through its first chat poll.
export async function openChat(page, origin) {
  await page.goto(origin + '/');
  await page.locator('[data-live-messages="general"]').waitFor();
  await page.waitForFunction(() => liveChat('general').loaded);
}

// Another member's own browser context on the session's server, watched like the first.
export async function memberPage(s, account, t) {
  const context = await (await browser()).newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' });
  t.after(() => context.close());
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  await context.addCookies([{ ...account.cookie, url: s.server.origin }]);
  const page = await context.newPage();
  const problems = watchPage(page);
  await openChat(page, s.server.origin);
  return { context, page, problems };
}

export async function openOwnChat(s, account) {
  await signInBrowser(s, account);
  await openChat(s.page, s.server.origin);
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
