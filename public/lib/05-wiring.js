// The page's modules hand each other objects of operations: the hooks a piece gets at start-up,
// the interface another script answers. Each side names the members it needs once; taken through
// `checked`, a member missing from what was handed over stops start-up with its name, instead of
// reading as undefined on the day the operation is first used.
const HomilWiring = (() => {
'use strict';

// Answers a frozen object of just the named members of `given`, each a function; throws naming
// `owner` and every missing member.
function checked(given, names, owner) {
  const missing = names.filter((name) => !given || typeof given[name] !== 'function');
  if (missing.length) throw new Error(`${owner} is missing ${missing.join(', ')}`);
  return Object.freeze(Object.fromEntries(names.map((name) => [name, given[name]])));
}

return Object.freeze({ checked });
})();
