// The main page is one classic script joined from many files: a function declared twice silently replaces the
// first, and a name declared twice with let or const stops the whole page. Both must fail here, naming the files.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { scriptFiles, scriptSource } from './support/page-script.mjs';

// Declarations at the top level of a file (no indentation), which is where every global of the page lives.
const declaration = /^(?:async\s+)?(?:function\s*\*?\s*([A-Za-z_$][\w$]*)|(?:const|let|var|class)\s+([A-Za-z_$][\w$]*))/gm;

export function globalDeclarations(files) {
  const seen = new Map();
  for (const [file, source] of files) {
    for (const match of source.matchAll(declaration)) {
      const name = match[1] || match[2];
      seen.set(name, [...(seen.get(name) || []), file]);
    }
  }
  return seen;
}

function duplicates(files) {
  return [...globalDeclarations(files)].filter(([, where]) => where.length > 1).map(([name, where]) => `${name}: ${where.join(', ')}`);
}

test('every global name of the joined main-page script is declared once', () => {
  const files = scriptFiles().map((name) => [name, scriptSource(name)]);
  assert.ok(files.length > 10, 'main.html lists the page files');
  assert.deepEqual(duplicates(files), []);
});

test('the check finds a second function, and a let that repeats a function of another file', () => {
  assert.deepEqual(duplicates([
    ['a.js', 'function render() {}\nasync function poll() {}\n  function inner() {}\n'],
    ['b.js', 'function render() {}\nlet poll = 1;\nfunction inner() {}\n'],
  ]), ['render: a.js, b.js', 'poll: a.js, b.js']);
});
