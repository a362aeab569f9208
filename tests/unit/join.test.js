'use strict';
// The page's joined scripts (tools/join_page.py) carry a source map: each of their lines leads
// back to its piece and the piece's own line, so an error in the page names where it stands.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { SourceMap } = require('node:module');

const ROOT = path.join(__dirname, '..', '..');

function joined(publicDir, ...entries) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'homilux-join-'));
  execFileSync('python3', [path.join(ROOT, 'tools', 'join_page.py'), out, publicDir, ...entries]);
  return out;
}

function mapOf(text) {
  const url = text.match(/\/\/# sourceMappingURL=data:application\/json;base64,(\S+)\s*$/);
  assert.ok(url, 'the joined script ends with its source map');
  return new SourceMap(JSON.parse(Buffer.from(url[1], 'base64').toString()));
}

test('every line of the joined page scripts leads back to the same line of its piece', () => {
  const out = joined(path.join(ROOT, 'public'), 'app.js', 'transcript.js=lib+transcript');
  for (const file of ['app.js', 'transcript.js']) {
    const text = fs.readFileSync(path.join(out, file), 'utf8');
    const map = mapOf(text);
    const lines = text.split('\n');
    const sources = new Set();
    let mapped = 0;
    lines.forEach((line, i) => {
      const entry = map.findEntry(i, 0);
      if (!entry || !entry.originalSource || entry.generatedLine !== i) {
        // Only the join's own lines (a piece's marker, the shared scope, the map) lead nowhere.
        assert.ok(/^(\/\/ ====|(const \w+ = )?\(\(\) => \{$|'use strict';$|return \w+;$|\}\)\(\);$|\/\/# sourceMappingURL|$)/.test(line),
          `${file}:${i + 1} is not mapped: ${line}`);
        return;
      }
      const own = fs.readFileSync(path.join(ROOT, entry.originalSource), 'utf8').split('\n');
      assert.equal(own[entry.originalLine], line, `${file}:${i + 1} -> ${entry.originalSource}:${entry.originalLine + 1}`);
      sources.add(entry.originalSource);
      mapped++;
    });
    assert.ok(mapped > 1000 && sources.size >= 4, `${file}: ${mapped} lines from ${sources.size} pieces`);
  }
});

test('an error in a joined script is named by its piece and line', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'homilux-pieces-'));
  fs.mkdirSync(path.join(dir, 'app'));
  fs.writeFileSync(path.join(dir, 'app', '10-first.js'), 'const First = (() => {\nreturn Object.freeze({});\n})();\n');
  fs.writeFileSync(path.join(dir, 'app', '20-second.js'),
    'const Second = (() => {\nconst x = 1;\nthrow new Error(`broken ${x}`);\n})();\n');
  const out = joined(dir, 'app.js');
  const run = spawnSync(process.execPath, ['--enable-source-maps', path.join(out, 'app.js')], { encoding: 'utf8' });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /public\/app\/20-second\.js:3\b/, run.stderr);
});
