// Loads the page's pure modules (public/lib/) for the unit tests as the page has them: every
// file in name order, run as scripts of one fresh context, so each sees the ones before it.
// Nothing of the page's window is there, so a module that reaches for the DOM fails here.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const LIB_DIR = path.join(__dirname, '..', '..', 'public', 'lib');

function loadLib() {
  // Only what the page's scripts get beside the language: base64 and timers.
  const context = vm.createContext({ atob, btoa, setTimeout, clearTimeout });
  const names = [];
  for (const file of fs.readdirSync(LIB_DIR).filter((f) => f.endsWith('.js')).sort()) {
    const code = fs.readFileSync(path.join(LIB_DIR, file), 'utf8');
    for (const m of code.matchAll(/^const (Homil\w+) =/gm)) names.push(m[1]);
    new vm.Script(code, { filename: path.join(LIB_DIR, file) }).runInContext(context);
  }
  return new vm.Script(`({ ${names.join(', ')} })`).runInContext(context);
}

module.exports = loadLib();
