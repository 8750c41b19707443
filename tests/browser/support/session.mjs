// A set-up server and browsers signed in to its main page: the owner first, then as many members as a test
// needs, each in a context of its own on the same server.

import { session, watchedContext, watchPage } from './fixture.mjs';
import { registerAccount, setUpServer, signInBrowser } from './accounts.mjs';
import assert from 'node:assert/strict';

// Waits until the main page has drawn its shell for the first time.
export async function waitForMainPage(page) {
  await page.waitForSelector('#chat-view:not([hidden]) .paper-nav .paper-row', { timeout: 15000 });
}

// Opens "/" in that page and waits for the first render.
export async function openMainPage(page, origin) {
  await page.goto(origin + '/');
  await waitForMainPage(page);
}

// Takes the viewport across the 790 px line to `narrow` and back; each crossing redraws the whole page. A wait ends
// once the page has taken the change (a listener added later runs after the page's own) and the `watched` element
// was drawn anew.
export async function crossNarrowLine(page, watched, narrow = 700) {
  const { width, height } = page.viewportSize();
  for (const next of [narrow, width]) {
    await page.evaluate(() => {
      window.narrowLineCrossed = false;
      matchMedia('(max-width: 790px)').addEventListener('change', () => (window.narrowLineCrossed = true), { once: true });
    });
    const before = await page.locator(watched).elementHandle();
    await page.setViewportSize({ width: next, height });
    await page.waitForFunction(() => window.narrowLineCrossed);
    assert.equal(await before.evaluate((element) => element.isConnected), false, `${next} px: ${watched} is drawn anew`);
    await before.dispose();
  }
}

// The names of the channel rows in the nav, in order.
export const rowNames = (page) => page.locator('.paper-row .paper-row-name').allTextContents();

// The owner's session: a fresh server set up by a fresh account, a signed-in context on "/".
// Options: owner (nickname), serverName, icon (a PNG data URL of 128 by 128 or null), open (false to stay
// before the first navigation, e.g. to add init scripts), viewport.
export async function ownerSession(t, options = {}) {
  const s = await session(t);
  if (options.viewport) await s.page.setViewportSize(options.viewport);
  const owner = await registerAccount(s.server, options.owner ?? 'Владелец');
  await setUpServer(s.server, owner, options.serverName ?? 'Ночная смена', options.icon ?? null);
  await signInBrowser(s, owner);
  s.account = owner;
  if (options.open !== false) await openMainPage(s.page, s.server.origin);
  return s;
}

// A further member on the same server in a context of its own, watched like the first page.
// Call s.assertClean() and member.assertClean() at the end of the test.
export async function memberSession(t, s, name, options = {}) {
  const account = await registerAccount(s.server, name);
  const context = await watchedContext(t, options.viewport);
  await context.addCookies([{ ...account.cookie, url: s.server.origin }]);
  const page = await context.newPage();
  const problems = watchPage(page);
  if (options.open !== false) await openMainPage(page, s.server.origin);
  return {
    account,
    context,
    page,
    problems,
    assertClean() {
      if (problems.length) throw new Error(`${name}'s page raised errors: ${problems.join('; ')}`);
    },
  };
}
