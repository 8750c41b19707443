// The real marovale-server on a free port in a temporary folder, Debian's chromium driven by
// playwright-core, and a watch on every page for uncaught errors and CSP violations.

import { spawn } from 'node:child_process';
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { after } from 'node:test';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  throw new Error('playwright-core is missing: run scripts/install-deps (npm ci in tests/browser)', { cause: error });
}

export const browserPath = process.env.MAROVALE_CHROMIUM || '/usr/bin/chromium';
// CTest names a folder in the build tree; a run by hand writes to the temporary folder. Never the checkout, which
// may be read-only.
export const screenshotDir = process.env.MAROVALE_SCREENSHOT_DIR || path.join(tmpdir(), 'marovale-screenshots');

const banner = /^Marovale Server {2}\| {2}http:\/\/127\.0\.0\.1:(\d+)$/;

export class Server {
  // Options, for a server started again under open pages: port (0 binds a free one) and dataDir
  // (another server's data folder, kept by its stop({ keepFiles: true })).
  static async start({ port = 0, dataDir = null } = {}) {
    const binary = process.env.MAROVALE_SERVER_BINARY;
    if (!binary) throw new Error('MAROVALE_SERVER_BINARY is not set (CTest sets it to the built marovale-server)');
    const dir = await mkdtemp(path.join(tmpdir(), 'marovale-browser-'));
    const data = dataDir ?? path.join(dir, 'data');
    const child = spawn(binary, ['--managed'], {
      cwd: dir,
      env: { ...process.env, MAROVALE_PORT: String(port), MAROVALE_DATA_DIR: data },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const server = new Server(child, dir);
    server.dataDir = data;
    try {
      server.port = await server.#waitForBanner();
    } catch (error) {
      await server.stop();
      throw error;
    }
    return server;
  }

  constructor(child, dir) {
    this.child = child;
    this.dir = dir;
    this.port = 0;
    this.stdout = '';
    this.stderr = '';
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stdin.on('error', () => {}); // a server that died already closed its end
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => (this.stderr += text));
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }

  #waitForBanner() {
    return new Promise((resolve, reject) => {
      const lines = createInterface({ input: this.child.stdout });
      const timer = setTimeout(() => reject(new Error(`no banner within 20 s; stderr: ${this.stderr}`)), 20000);
      lines.on('line', (line) => {
        this.stdout += line + '\n';
        const m = banner.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      this.child.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`server ended before its banner (${code ?? signal}); stderr: ${this.stderr}`));
      });
    });
  }

  // "stop" on standard input, as the launcher does; a server that does not end is killed.
  async stop({ keepFiles = false } = {}) {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end('stop\n');
      const ended = await Promise.race([this.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
      if (!ended) {
        this.child.kill('SIGKILL');
        await this.exited;
      }
    }
    const result = await this.exited;
    if (!keepFiles) await rm(this.dir, { recursive: true, force: true });
    return result;
  }
}

// One browser per test file, started on first use; Playwright gives it a fresh profile
// folder (--user-data-dir) and removes it afterwards. Each test gets its own context, so no
// cookie or storage passes from one test to the next.
let browserStarted = null;
after(async () => {
  if (browserStarted) await (await browserStarted).close();
});

// Debian's chromium, headless, with the flags every test wants and `extra` ones (fake media devices, say);
// `options` go to Playwright's launch as they are.
export function launchBrowser(extra = [], options = {}) {
  return chromium.launch({
    ...options,
    executablePath: browserPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extra,
    ],
  });
}

// A page signed in with `cookie`, in a browser that draws its scrollbars as desktop systems do (the default launch
// hides them); the browser is closed after the test.
export async function pageWithScrollbars(t, cookie, origin) {
  const launched = launchBrowser([], { ignoreDefaultArgs: ['--hide-scrollbars'] });
  t.after(async () => (await launched).close());
  const context = await watchedContext(t, undefined, launched);
  await context.addCookies([{ ...cookie, url: origin }]);
  const page = await context.newPage();
  return { page, problems: watchPage(page) };
}

export function browser() {
  browserStarted ??= launchBrowser();
  return browserStarted;
}

// Lines the browser prints for requests the test makes fail on purpose (a 401, a stopped
// server); they are the network's, not the page's.
const expectedConsole = [/^Failed to load resource: /];

// Everything a page does wrong on its own: uncaught errors, console errors, CSP violations.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    if (expectedConsole.some((pattern) => pattern.test(text))) return;
    problems.push(`console: ${text}`);
  });
  return problems;
}

// A fresh browser context (of `launched`, or of the file's browser), closed when the test ends, that reports every
// CSP violation as a console error.
export async function watchedContext(t, viewport = { width: 1280, height: 800 }, launched = browser()) {
  const context = await (await launched).newContext({ viewport, locale: 'ru-RU' });
  t.after(() => context.close());
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return context;
}

// A fresh server and browser context for one test; both are gone when the test ends.
export async function session(t) {
  const server = await Server.start();
  t.after(() => server.stop());
  const context = await watchedContext(t);
  const page = await context.newPage();
  const problems = watchPage(page);
  const requests = [];
  page.on('request', (request) => requests.push(`${request.method()} ${new URL(request.url()).pathname}`));
  return {
    server,
    context,
    page,
    problems,
    requests,
    url: (target = '/') => server.origin + target,
    // Call at the end of every test: the page itself must not have failed anywhere.
    assertClean() {
      assert.deepEqual(problems, [], 'the pages raised errors or CSP violations');
    },
  };
}

// A picture of a page or of one element (a locator), as screenshotDir/<name>.png.
export async function screenshot(target, name) {
  await mkdir(screenshotDir, { recursive: true });
  await target.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}
