// What the main page's browser benchmarks share: their numeric options, a percentile, and a page
// signed in as an account on the test fixture's server and browser.

import { browser } from '../../tests/browser/support/fixture.mjs';

const args = process.argv.slice(2);

// "--name value" from the command line as a number, or the fallback.
export function option(name, fallback) {
  const at = args.indexOf(name);
  return at === -1 ? fallback : Number(args[at + 1]);
}

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN;
}

export async function signedInPage(server, account, viewport = { width: 1280, height: 800 }) {
  const context = await (await browser()).newContext({ viewport });
  await context.addCookies([{ ...account.cookie, url: server.origin }]);
  return { context, page: await context.newPage() };
}
