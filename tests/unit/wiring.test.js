'use strict';
// The page's pieces (public/app/, public/transcript/) read as text: every member a piece takes
// from an earlier module by destructuring is in that module's interface, and every hook a piece
// calls is one its init checks for. A misspelt or renamed member fails here rather than reading
// as undefined in the page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib.js');

const PUBLIC = path.join(__dirname, '..', '..', 'public');

// The text without comments and string contents (quotes kept), so only code is matched.
function codeOnly(src) {
  return src.replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\/|'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"|`(?:\\.|[^`\\])*`/g,
    (m) => (m.startsWith('/') ? ' '.repeat(m.length) : m[0] + ' '.repeat(m.length - 2) + m[0]));
}

// The keys at the top level of the object literal opening at `open` (a `{`).
function topKeys(code, open) {
  const keys = [];
  let depth = 0;
  for (let i = open; i < code.length; i++) {
    const c = code[i];
    if ('{[('.includes(c)) depth++;
    else if ('}])'.includes(c)) {
      depth--;
      if (depth === 0) return keys;
    } else if (depth === 1 && /[A-Za-z_$]/.test(c) && !/[\w$.]/.test(code[i - 1])) {
      const name = code.slice(i).match(/^[\w$]+/)[0];
      const after = code.slice(i + name.length).match(/^\s*(.)/);
      const before = code.slice(0, i).match(/(\S)\s*$/);
      if (after && ',:(}'.includes(after[1]) && before && '{,'.includes(before[1])) keys.push(name);
      i += name.length - 1;
    }
  }
  throw new Error('unclosed object');
}

function pieces(folder) {
  const dir = path.join(PUBLIC, folder);
  return fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort().map((file) => {
    const text = fs.readFileSync(path.join(dir, file), 'utf8');
    const code = codeOnly(text);
    const module = (code.match(/^const (\w+) = \(\(\) => \{/m) || [])[1] || null;
    const at = code.search(/^const api = Object\.freeze\(\{/m);
    const members = at < 0 ? [] : topKeys(code, code.indexOf('{', at));
    const hookList = text.match(/^const HOOKS = Object\.freeze\(\[([^\]]*)\]\)/m);
    const hooks = hookList ? [...hookList[1].matchAll(/'(\w+)'/g)].map((m) => m[1]) : null;
    return { file: `${folder}/${file}`, code, module, members, hooks };
  });
}

// `const { a, b: c } = Module;` at a piece's top: [Module, [a, b]].
function destructured(code) {
  return [...code.matchAll(/^const \{([^}]*)\} = ([\w$.]+);/gm)].map((m) => [m[2],
    m[1].split(',').map((part) => part.trim().split(':')[0].trim()).filter(Boolean)]);
}

for (const folder of ['app', 'transcript']) {
  const list = pieces(folder);

  test(`${folder}: members taken from earlier modules are in their interfaces`, () => {
    const seen = new Map();
    let checked = 0;
    for (const piece of list) {
      for (const [from, names] of destructured(piece.code)) {
        const interfaceOf = seen.get(from) || (lib[from] ? Object.keys(lib[from]) : null);
        if (!interfaceOf) continue;  // another script's global (HomilBackend, ...)
        for (const name of names) {
          assert.ok(interfaceOf.includes(name), `${piece.file} takes ${name} from ${from}, which has no such member`);
          checked++;
        }
      }
      if (piece.module) seen.set(piece.module, piece.members);
    }
    assert.ok(checked > 0, 'no member was checked: the reading of the pieces is broken');
  });

  test(`${folder}: the hooks a piece calls are the ones its init checks for`, () => {
    for (const piece of list) {
      const called = new Set([...piece.code.matchAll(/\b(?:panelHooks|hooks\(\)|hooks)\.(\w+)/g)].map((m) => m[1]));
      if (!called.size) continue;
      // The transcript's later pieces call the panel's hooks, listed in 10-panel.js.
      const own = piece.hooks || list.find((p) => p.hooks).hooks;
      for (const name of called) assert.ok(own.includes(name), `${piece.file} calls the hook ${name}, which is not checked for`);
    }
  });
}

test('a missing member stops start-up with its name', () => {
  const { checked } = lib.HomilWiring;
  const given = { a: () => 1, b: () => 2, extra: () => 3 };
  const got = checked(given, ['a', 'b'], 'Piece.init');
  assert.deepEqual(Object.keys(got), ['a', 'b']);
  assert.equal(got.b(), 2);
  assert.ok(Object.isFrozen(got));
  assert.throws(() => checked({ a: () => 1, b: 'not a function' }, ['a', 'b', 'c'], 'Piece.init'),
    { message: 'Piece.init is missing b, c' });
  assert.throws(() => checked(undefined, ['a'], 'Piece.init'), { message: 'Piece.init is missing a' });
});
