'use strict';
// The page's pieces (public/app/, public/transcript/) read as text: every member a piece takes
// from another module is in the list that module declares, however it is taken. A misspelt or
// renamed member fails here rather than reading as undefined in the page. The ways to take one:
//   - destructured from an earlier piece or a pure module: `const { formatTime } = HomilTime;`
//   - with a dot: `Shell.pushNavScreen(…)`, `edit.overlays()`;
//   - from what was checked at start-up (`hooks = HomilWiring.checked(given, HOOKS, …)`, or
//     `transcriptPanel = HomilWiring.checked(…, HomilTranscript.members, …)`): `hooks.jumpTo(…)`,
//     `transcriptPanel.videoChanged()`;
//   - from what a hook or an accessor answers, at once or through a name it is given:
//     `hooks.panel().captionAt(t)`, `hooks().seekTo(…)`, `const composer = hooks.thumbnailComposer();
//     composer.state()`. Which list that is, the wiring itself says: an accessor of a module's
//     interface answers what it holds (`panel: () => transcriptPanel`), and a hook answers what
//     the accessor it is wired to answers (`panel: () => AiPanel.panel()`).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib.js');

const ROOT = path.join(__dirname, '..', '..');
const FOLDERS = ['app', 'transcript'];

// The other scripts' interfaces that the editor takes through HomilWiring.checked, each as its
// script declares it: the members of its inert stand-in.
const DECLARED = {
  'HomilTranscript.members': 'public/transcript/10-panel.js',
  'HomilThumbnail.members': 'public/thumbnail.js',
};

// The sources the wiring is read from: file (from the repository's top) -> text.
function readSources() {
  const sources = new Map();
  for (const folder of FOLDERS) {
    const dir = path.join(ROOT, 'public', folder);
    for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()) {
      sources.set(`public/${folder}/${file}`, fs.readFileSync(path.join(dir, file), 'utf8'));
    }
  }
  sources.set('public/thumbnail.js', fs.readFileSync(path.join(ROOT, 'public', 'thumbnail.js'), 'utf8'));
  return sources;
}

// A copy of `sources` with the first `from` in `file` replaced by `to`.
function planted(sources, file, from, to) {
  const text = sources.get(file);
  assert.ok(text.includes(from), `${file} holds "${from}"`);
  return new Map(sources).set(file, text.replace(from, () => to));
}

// The text without comments and string contents (quotes kept), so only code is matched; the
// substitutions of a template stay, its text does not.
function codeOnly(src) {
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  return src.replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\/|'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"|`(?:\\.|[^`\\])*`/g, (m) => {
    if (m.startsWith('/')) return blank(m);
    if (m[0] !== '`') return m[0] + blank(m.slice(1, -1)) + m[0];
    return m.replace(/\$\{([^{}`]*)\}|[^`]/g, (part, inner) => (inner === undefined ? blank(part) : part));
  });
}

// Where the bracket opening at `open` closes.
function closing(code, open) {
  let depth = 0;
  for (let i = open; i < code.length; i++) {
    if ('{[('.includes(code[i])) depth++;
    else if ('}])'.includes(code[i]) && --depth === 0) return i;
  }
  throw new Error('unclosed bracket');
}

// The texts between the top-level commas of the bracket opening at `open`, trimmed.
function topLevelParts(code, open) {
  const end = closing(code, open);
  const parts = [];
  let depth = 0;
  let from = open + 1;
  for (let i = open + 1; i <= end; i++) {
    const c = code[i];
    if ('{[('.includes(c)) depth++;
    else if ('}])'.includes(c) && i < end) depth--;
    else if ((c === ',' && depth === 0) || i === end) {
      parts.push(code.slice(from, i).trim());
      from = i + 1;
    }
  }
  return parts;
}

// The entries at the top level of the object literal opening at `open` (a `{`): [key, value].
function entries(code, open) {
  return topLevelParts(code, open).filter(Boolean).map((part) => {
    const m = part.match(/^(?:async\s+|get\s+|set\s+)?([A-Za-z_$][\w$]*)\s*(:|\(|$)/);
    return m ? [m[1], m[2] === ':' ? part.slice(m[0].length).trim() : ''] : null;
  }).filter(Boolean);
}

// The members of the object literal frozen as `const NAME = Object.freeze({` in `code`.
function frozenMembers(code, name) {
  const at = code.search(new RegExp(`^\\s*const ${name} = Object\\.freeze\\(\\{`, 'm'));
  return at < 0 ? null : entries(code, code.indexOf('{', at)).map(([key]) => key);
}

// The arguments of the call whose `(` is at `open`, as texts.
function callArgs(code, open) {
  return topLevelParts(code, open);
}

// Where the block holding `at` ends.
function blockEnd(code, at) {
  let depth = 0;
  for (let i = at; i < code.length; i++) {
    if (code[i] === '{') depth++;
    else if (code[i] === '}' && --depth < 0) return i;
  }
  return code.length;
}

const NAME = '[A-Za-z_$][\\w$]*';
const DOT = '\\s*\\??\\.\\s*';
// Not a property of something else, nor the end of a longer name.
const LEAD = '(?<![\\w$.])';
const escaped = (name) => name.replace(/\$/g, '\\$');

function readPiece(file, text) {
  const code = codeOnly(text);
  const module = (code.match(/^const (\w+) = \(\(\) => \{/m) || [])[1] || null;
  const at = code.search(/^const api = Object\.freeze\(\{/m);
  const api = at < 0 ? [] : entries(code, code.indexOf('{', at));
  const hookList = text.match(/^const HOOKS = Object\.freeze\(\[([^\]]*)\]\)/m);
  const hooks = hookList ? [...hookList[1].matchAll(/'(\w+)'/g)].map((m) => m[1]) : null;
  // `const { a, b: c } = Module;` at the piece's top: [Module, [a, b], [a, c]].
  const destructured = [...code.matchAll(/^const \{([^}]*)\} = ([\w$.]+);/gm)].map((m) => {
    const parts = m[1].split(',').map((part) => part.trim()).filter(Boolean);
    return [m[2], parts.map((p) => p.split(':')[0].trim()), parts.map((p) => (p.split(':')[1] || p).trim())];
  });
  return { file, code, module, api, members: api.map(([key]) => key), hooks, destructured };
}

// Every fault of the wiring in `sources`, by folder: { faults: [text], checked: {kind: count} }.
function wiringFaults(sources) {
  const declared = {};
  for (const [list, file] of Object.entries(DECLARED)) {
    declared[list] = { name: list, members: frozenMembers(codeOnly(sources.get(file)), 'INERT') || [] };
  }
  const result = {};
  // Module.accessor -> the list what it answers holds.
  const accessors = new Map();
  for (const folder of FOLDERS) {
    const faults = [];
    const checked = { destructured: 0, dotted: 0, checkedAtStart: 0, answered: 0 };
    const list = [...sources.keys()].filter((f) => f.startsWith(`public/${folder}/`)).sort()
      .map((file) => readPiece(file, sources.get(file)));
    // The folder's modules and their interfaces (a use of a later one is the structure rule's).
    const modules = new Map(list.filter((p) => p.module).map((p) => [p.module, p.members]));
    const membersOf = (from) => modules.get(from) || (lib[from] ? Object.keys(lib[from]) : null);
    // A hook wired to an accessor answers what the accessor does: hook name -> list.
    const hookAnswers = new Map();

    // The wiring first, as every piece declares it: what each holds from start-up, the
    // accessors of it, the hooks wired to those.
    for (const piece of list) {
      const { code } = piece;
      // What start-up checked: `NAME = HomilWiring.checked(given, LIST, owner)`.
      const holders = new Map();
      piece.holders = holders;
      for (const m of code.matchAll(new RegExp(`${LEAD}(${NAME})\\s*=\\s*HomilWiring\\.checked\\(`, 'g'))) {
        const listText = callArgs(code, m.index + m[0].length - 1)[1];
        if (listText === 'HOOKS' && piece.hooks) holders.set(m[1], { name: `the hooks ${piece.module}'s init checks for`, members: piece.hooks, hooks: true });
        else if (declared[listText]) holders.set(m[1], declared[listText]);
      }
      // This piece's accessors of what it holds: `panel: () => transcriptPanel`.
      if (piece.module) {
        for (const [key, value] of piece.api) {
          const held = holders.get((value.match(new RegExp(`^\\(\\)\\s*=>\\s*(${NAME})$`)) || [])[1]);
          if (held) accessors.set(`${piece.module}.${key}`, held);
        }
      }
      // Hooks this piece wires to an accessor: `panel: () => AiPanel.panel()`.
      for (const m of code.matchAll(new RegExp(`(${NAME}):\\s*\\(\\)\\s*=>\\s*(${NAME}\\.${NAME})\\(\\s*\\)\\s*(?=[,}])`, 'g'))) {
        if (accessors.has(m[2])) hookAnswers.set(m[1], accessors.get(m[2]));
      }
    }

    for (const piece of list) {
      const { file, code } = piece;
      const expect = (ok, text, kind) => {
        if (ok) checked[kind]++;
        else faults.push(`${file} ${text}`);
      };

      // Destructured.
      const takenAccessors = new Map();
      for (const [from, names, locals] of piece.destructured) {
        const members = membersOf(from);
        if (!members) continue;  // another script's global (HomilBackend, ...)
        names.forEach((name, i) => {
          expect(members.includes(name), `takes ${name} from ${from}, which has no such member`, 'destructured');
          if (accessors.has(`${from}.${name}`)) takenAccessors.set(locals[i], accessors.get(`${from}.${name}`));
        });
      }

      // With a dot, from a piece's module or a pure module.
      for (const m of code.matchAll(new RegExp(`${LEAD}(${NAME})${DOT}(${NAME})`, 'g'))) {
        const members = membersOf(m[1]);
        if (members) expect(members.includes(m[2]), `uses ${m[1]}.${m[2]}, which is not in ${m[1]}'s interface`, 'dotted');
      }

      // From what start-up checked.
      const holders = piece.holders;
      for (const [name, held] of holders) {
        for (const m of code.matchAll(new RegExp(`${LEAD}${escaped(name)}${DOT}(${NAME})`, 'g'))) {
          expect(held.members.includes(m[1]), `uses ${name}.${m[1]}, which is not among ${held.name}`, 'checkedAtStart');
        }
      }
      // What a call answers: `hooks.panel()`, `hooks()` (an accessor taken by destructuring),
      // `AiPanel.panel()`; its members at once or through a name given to the answer.
      const answerOf = (callee) => {
        const parts = callee.split(/\s*\??\.\s*/);
        if (parts.length === 1) return takenAccessors.get(parts[0]) || null;
        if (accessors.has(parts.join('.'))) return accessors.get(parts.join('.'));
        const held = holders.get(parts[0]);
        return held && held.hooks && hookAnswers.has(parts[1]) ? hookAnswers.get(parts[1]) : null;
      };
      const CALL = `${LEAD}(${NAME}(?:${DOT}${NAME})?)\\(\\s*\\)`;
      for (const m of code.matchAll(new RegExp(`${CALL}${DOT}(${NAME})`, 'g'))) {
        const answer = answerOf(m[1]);
        if (answer) expect(answer.members.includes(m[2]), `uses ${m[2]} of what ${m[1]}() answers, which is not among ${answer.name}`, 'answered');
      }
      for (const m of code.matchAll(new RegExp(`\\b(?:const|let)\\s+(${NAME})\\s*=\\s*${CALL}\\s*;`, 'g'))) {
        const answer = answerOf(m[2]);
        if (!answer) continue;
        const scope = code.slice(m.index + m[0].length, blockEnd(code, m.index));
        for (const use of scope.matchAll(new RegExp(`${LEAD}${escaped(m[1])}${DOT}(${NAME})`, 'g'))) {
          expect(answer.members.includes(use[1]), `uses ${m[1]}.${use[1]} (what ${m[2]}() answers), which is not among ${answer.name}`, 'answered');
        }
      }

      // Hooks called where no hooks are: not this piece's, nor taken from another.
      for (const m of code.matchAll(new RegExp(`${LEAD}(hooks|panelHooks)(\\(\\s*\\))?${DOT}(${NAME})`, 'g'))) {
        const known = m[2] ? takenAccessors.has(m[1]) : holders.has(m[1]);
        if (!known) faults.push(`${file} calls the hook ${m[3]}, but has no hooks checked at start nor takes them from a piece that has`);
      }
    }
    result[folder] = { faults, checked };
  }
  return result;
}

const real = wiringFaults(readSources());

for (const folder of FOLDERS) {
  test(`${folder}: every member taken from another module is in the list that module declares`, () => {
    const { faults, checked } = real[folder];
    assert.deepEqual(faults, []);
    // The reading of the pieces finds each way of taking a member.
    for (const [kind, count] of Object.entries(checked)) assert.ok(count > 0, `no ${kind} member was checked: the reading of the pieces is broken`);
  });
}

test('a misspelt member fails, named, whichever way it is taken', () => {
  const sources = readSources();
  const cases = [
    // [file, text, misspelt, the words the fault names]
    ['public/app/70-ai.js', 'Shell.pushNavScreen(', 'Shell.pushNavScren(', 'Shell.pushNavScren'],
    ['public/app/90-start.js', 'Playback.jumpVideoTo(', 'Playback.jumpVideoToo(', 'Playback.jumpVideoToo'],
    ['public/app/30-timeline.js', 'edit.subscribe(', 'edit.subscrbe(', 'edit.subscrbe'],
    ['public/app/30-timeline.js', '${edit.musicVolume()}', '${edit.musicVolme()}', 'edit.musicVolme'],
    ['public/transcript/99-tail.js', 'Panel.startPanel(', 'Panel.startPanl(', 'Panel.startPanl'],
    ['public/app/28-preview.js', 'hooks.panel().captionAt(', 'hooks.panel().captionAtt(', 'captionAtt hooks.panel()'],
    ['public/app/60-project.js', 'hooks.transcriptPanel().setCaptionPrefs(', 'hooks.transcriptPanel().setCaptionPref(', 'setCaptionPref'],
    ['public/app/50-export.js', 'composer.imageData()', 'composer.imageDat()', 'composer.imageDat'],
    ['public/app/80-thumbnail.js', 'AiPanel.panel().transcript()', 'AiPanel.panel().transcripts()', 'transcripts'],
    ['public/app/80-thumbnail.js', 'thumbnailComposer.redraw()', 'thumbnailComposer.redrew()', 'thumbnailComposer.redrew'],
    ['public/app/70-ai.js', 'transcriptPanel.videoChanged()', 'transcriptPanel.videoChange()', 'transcriptPanel.videoChange'],
    ['public/transcript/20-captions.js', 'hooks().outputRemapper()', 'hooks().outputRemaper()', 'outputRemaper'],
    ['public/app/26-playback.js', '{ releaseFocusAfterUse }', '{ releaseFocusAfterUs }', 'releaseFocusAfterUs'],
    ['public/app/10-shell.js', 'hooks.refreshAfterJump()', 'hooks.refreshAfterJmp()', "hooks.refreshAfterJmp Shell's"],
    // A piece without hooks of its own is not checked against another piece's list.
    ['public/app/27-logo.js', '\nreturn api;', '\nfunction f() { hooks.jumpTo(0); }\nreturn api;', 'hooks jumpTo'],
  ];
  for (const [file, from, to, named] of cases) {
    const { faults } = wiringFaults(planted(sources, file, from, to))[file.split('/')[1]];
    const words = named.split(' ');
    assert.ok(faults.length === 1 && faults[0].startsWith(file) && words.every((w) => faults[0].includes(w)),
      `planting "${to}" in ${file}: ${JSON.stringify(faults)}`);
  }
});

// The places that check a list at start-up: `owner list` -> the files that do, with a script's
// global named for what it declares (HomilTranscript.members for Panel.INTERFACE).
function checkPlaces(sources) {
  const aliases = new Map();
  const calls = [];
  for (const [file, text] of sources) {
    const code = codeOnly(text);
    for (const m of code.matchAll(/^const (Homil\w+) = Object\.freeze\(\{/gm)) {
      for (const [key, value] of entries(code, code.indexOf('{', m.index))) aliases.set(value, `${m[1]}.${key}`);
    }
    for (const m of code.matchAll(/HomilWiring\.checked\(/g)) {
      const list = callArgs(code, m.index + m[0].length - 1)[1];
      calls.push([list === 'HOOKS' ? `${file} HOOKS` : list, file]);
    }
  }
  const places = new Map();
  for (const [list, file] of calls) {
    const named = aliases.get(list) || list;
    places.set(named, [...(places.get(named) || []), file]);
  }
  return places;
}

test('each list is checked at start-up in one place', () => {
  const places = checkPlaces(readSources());
  assert.ok(places.has('HomilTranscript.members') && places.has('HomilThumbnail.members'));
  for (const [list, files] of places) assert.equal(files.length, 1, `${list} is checked in ${files.join(', ')}`);
});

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
