// The editor. The files of public/app/ are joined in name order into the one app.js the page
// receives, inside this one function scope: each file holds one concern, and they share the
// scope (state and functions by name), never the window.
(() => {
'use strict';

// ---------------------------------------------------------------------------------------------
// Shared helpers: element lookup, local storage, typing targets, menus, error texts, the
// editor's one global and the screens' open handlers.
// ---------------------------------------------------------------------------------------------

const Head = (() => {
const THEME_KEY = 'homilux.theme';
const SIDEBAR_KEY = 'homilux.sidebarCollapsed';
const EXPORT_PREFS_KEY = 'homilux.exportPrefs';
const SETTINGS_KEY = 'homilux.settings';
const ENCODING_KEY = 'homilux.encoding';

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

// The editor's one global, HomilEditor: the pure functions and state readers that each section
// lists here (for the page's tests and tools), frozen when start-up is done.
const editorApi = {};

// Screens that refill themselves when opened from their menu row register here by screen id.
const screenOpenHandlers = Object.create(null);

return Object.freeze({
  THEME_KEY, SIDEBAR_KEY, EXPORT_PREFS_KEY, SETTINGS_KEY, ENCODING_KEY,
  $, storageGet, storageSet, storageGetObject, isTypingTarget, setSelectIfOffered, errorMessage,
  editorApi, screenOpenHandlers,
});
})();

const {
  THEME_KEY, SIDEBAR_KEY, EXPORT_PREFS_KEY, SETTINGS_KEY, ENCODING_KEY,
  $, storageGet, storageSet, storageGetObject, isTypingTarget, setSelectIfOffered, errorMessage,
  editorApi, screenOpenHandlers,
} = Head;
const { parseTimecodeString } = HomilTime;
