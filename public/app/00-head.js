// The editor. The files of public/app/ are joined in name order into the one app.js the page
// receives, inside one function scope that the build opens before the first and closes after the
// last (tools/join_page.py). Each file is one module, `const Name = (() => { ... })();`, with its
// interface at its top and what it takes from the modules before it right below; a module uses
// only the ones before it, and start-up (90-start.js) hands it what it needs of the later ones as
// hooks, or it follows them through their subscriptions. Nothing is shared by bare name.
// ---------------------------------------------------------------------------------------------
// Shared helpers: element lookup, local storage, typing targets, menus, error and HTML texts,
// and the stored keys.
// ---------------------------------------------------------------------------------------------

const Head = (() => {
const THEME_KEY = 'homilux.theme';
const SIDEBAR_KEY = 'homilux.sidebarCollapsed';
const EXPORT_PREFS_KEY = 'homilux.exportPrefs';
const SETTINGS_KEY = 'homilux.settings';
const ENCODING_KEY = 'homilux.encoding';

const api = Object.freeze({
  THEME_KEY, SIDEBAR_KEY, EXPORT_PREFS_KEY, SETTINGS_KEY, ENCODING_KEY,
  $, storageGet, storageSet, storageGetObject, isTypingTarget, setSelectIfOffered, errorMessage,
  escapeHtml,
});

function $(id) {
  return document.getElementById(id);
}

// Local storage may be missing, refuse access or throw on a full quota: reads fall back to null,
// writes are dropped.
function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (_) {
    // A refused write changes nothing on the page.
  }
}

// A stored JSON object, or null when it is missing, unreadable or not an object.
function storageGetObject(key) {
  const text = storageGet(key);
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch (_) {
    return null;
  }
}

// Keys typed into a text field, a menu, a text area or editable text belong to that field.
function isTypingTarget(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = (target.type || 'text').toLowerCase();
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'file', 'color', 'image'].includes(type);
  }
  return false;
}

// Sets a menu's value only when the menu offers it; answers whether it did.
function setSelectIfOffered(select, value) {
  if (!select || typeof value !== 'string') return false;
  for (const option of select.options) {
    if (option.value === value) {
      select.value = value;
      return true;
    }
  }
  return false;
}

function errorMessage(e) {
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

return api;
})();
