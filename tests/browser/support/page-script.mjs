// The main page's script as the embedding step joins it: the files main.html lists, in its order.
// Also runs that script in Node, with an inert stand-in for the browser, so its pure functions can be called.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../server/web');

export function scriptFiles() {
  const html = readFileSync(path.join(web, 'main.html'), 'utf8');
  return [...html.matchAll(/^\s*<script src="([^"]+)"><\/script>\s*$/gm)].map((m) => m[1]);
}

export function scriptSource(name) {
  return readFileSync(path.join(web, name), 'utf8');
}

// Any property read or call on it gives itself back, so the script's start-up code (listeners, elements)
// runs without a page.
function inert() {
  const target = function () {};
  const proxy = new Proxy(target, {
    get: (_, key) => (key === Symbol.toPrimitive ? () => '' : key === 'then' ? undefined : proxy),
    set: () => true,
    apply: () => proxy,
    construct: () => proxy,
  });
  return proxy;
}

// A context holding every global function of the script; the boot file is left out, so no timer starts.
export function loadPageScript(storage = {}) {
  const stub = inert();
  const store = new Map(Object.entries(storage));
  const localStorage = {
    getItem: (key) => (store.has(key) ? store.get(key) : null),
    setItem: (key, value) => store.set(key, String(value)),
    removeItem: (key) => store.delete(key),
  };
  const context = vm.createContext({
    document: stub, location: stub, navigator: stub, CSS: stub, matchMedia: stub, addEventListener: stub,
    innerWidth: 1280, innerHeight: 800, localStorage, crypto: globalThis.crypto, structuredClone,
    setTimeout, clearTimeout, setInterval: () => 0, console,
  });
  context.window = context;
  const files = scriptFiles().filter((name) => !name.endsWith('/boot.js'));
  vm.runInContext(files.map(scriptSource).join('\n'), context, { filename: 'main-page-script.js' });
  return context;
}
