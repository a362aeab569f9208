// ---------------------------------------------------------------------------------------------
// Preferences: stored export choices, the Settings screen, the Video Encoding screen and the
// format switch.
//
// A value has one home. The export dialog's controls own resolution, format, camera movement,
// loudness normalisation and caption burning; the Settings screen's export rows and the
// Encoding screen's Resolution row only write through to them. The Settings store holds what
// has no home in the dialog, the Encoding store what exports use once Apply is pressed.
// The video's size and the preview's painting belong to later pieces: start-up hands them in
// through init's hooks.
// ---------------------------------------------------------------------------------------------

const Prefs = (() => {
const api = Object.freeze({
  // Start-up, in its order; init takes the hooks (videoSize, redrawOverlay).
  init, loadExportPrefs, initSettings, initEncoding,
  // The live settings object, read at each use (stepSmall, stepLarge, overlayDuration,
  // exportFolder, ...); only this piece changes it.
  settings: () => settings,
  encodingPayloadFields, exportDims, applyPreviewAspect,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    encodingPayloadFields,
    exportDims,
    settings: () => ({ ...settings }),
    readSettingsObject,
    readNumber,
  }),
});

const {
  EXPORT_PREFS_KEY, SETTINGS_KEY, ENCODING_KEY,
  $, storageSet, storageGetObject, setSelectIfOffered, errorMessage,
} = Head;
const { onScreenOpen } = Shell;

// The hooks init takes: start-up stops on a missing one.
const HOOKS = Object.freeze(['videoSize', 'redrawOverlay']);
// Set by init before any other step: what the later pieces lend the preferences.
let hooks = null;

function init(given) {
  hooks = HomilWiring.checked(given, HOOKS, 'Prefs.init');
}

const PREFS_TEXT = {
  defaultFolder: 'Videos/Homilux (the default)',
  resetConfirm: 'Reset every default back to how Homilux ships?',
  applied: 'Applied',
  defaultsRestored: 'Defaults restored',
  aspectWide: '16:9',
  aspectMobile: '9:16',
};

const NOTE_MS = 1200;
const MOBILE_DIMS = { width: 1080, height: 1920 };
const FALLBACK_DIMS = { width: 1920, height: 1080 };

// ---- Export choices (the dialog's five controls) ----

const EXPORT_PREF_MENUS = [
  ['resolution', 'exportResSelect'],
  ['format', 'exportFormatSelect'],
  ['mobileFraming', 'mobileFramingSelect'],
];
const EXPORT_PREF_CHECKS = [
  ['normalizeAudio', 'chkNormAudio', true],
  ['burnCaptions', 'chkBurnCaptions', false],
];

function currentExportPrefs() {
  const prefs = {};
  for (const [key, id] of EXPORT_PREF_MENUS) prefs[key] = $(id) ? $(id).value : '';
  for (const [key, id, fallback] of EXPORT_PREF_CHECKS) prefs[key] = $(id) ? $(id).checked : fallback;
  return prefs;
}

function saveExportPrefs() {
  storageSet(EXPORT_PREFS_KEY, JSON.stringify(currentExportPrefs()));
}

function currentExportFormat() {
  const select = $('exportFormatSelect');
  return select && select.value === 'mobile' ? 'mobile' : 'widescreen';
}

function loadExportPrefs() {
  // Stored values are laid on without change events: nothing is rewritten while reading.
  const stored = storageGetObject(EXPORT_PREFS_KEY);
  if (stored) {
    for (const [key, id] of EXPORT_PREF_MENUS) setSelectIfOffered($(id), stored[key]);
    for (const [key, id] of EXPORT_PREF_CHECKS) {
      if ($(id) && typeof stored[key] === 'boolean') $(id).checked = stored[key];
    }
  }
  for (const [, id] of [...EXPORT_PREF_MENUS, ...EXPORT_PREF_CHECKS]) {
    const control = $(id);
    if (control) control.addEventListener('change', saveExportPrefs);
  }
  const format = $('exportFormatSelect');
  if (format) format.addEventListener('change', onExportFormatChanged);
  const toggle = $('btnPreviewAspect');
  if (toggle) toggle.addEventListener('click', flipPreviewAspect);
  applyMobileFramingState();
  applyDialogResolutionState();
  // The Encoding screen's row states follow once its controls are filled (initEncoding); the
  // preview's shape waits for a video's metadata.
}

// The format switch: every path that changes the dialog's format raises its change event.
function onExportFormatChanged() {
  applyMobileFramingState();
  applyDialogResolutionState();
  applyEncodingRowStates();
  applyPreviewAspect();
}

// Camera Movement only applies to the 9:16 crop; for widescreen it stays in view, greyed.
function applyMobileFramingState() {
  const mobile = currentExportFormat() === 'mobile';
  const select = $('mobileFramingSelect');
  if (select) select.disabled = !mobile;
  const row = $('mobileFramingRow');
  if (row) row.classList.toggle('row-disabled', !mobile);
}

// A 9:16 render has one size.
function applyDialogResolutionState() {
  const select = $('exportResSelect');
  if (select) select.disabled = currentExportFormat() === 'mobile';
}

function flipPreviewAspect() {
  const select = $('exportFormatSelect');
  if (!select) return;
  const next = currentExportFormat() === 'mobile' ? 'widescreen' : 'mobile';
  if (!setSelectIfOffered(select, next)) return;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

// The output size the overlays and captions are drawn at.
function exportDims() {
  if (currentExportFormat() === 'mobile') return { ...MOBILE_DIMS };
  const { width, height } = hooks.videoSize();
  const w = typeof width === 'number' && width > 0 ? width : FALLBACK_DIMS.width;
  const h = typeof height === 'number' && height > 0 ? height : FALLBACK_DIMS.height;
  return { width: w, height: h };
}

// The preview takes the export's shape, so overlays are drawn in the proportions the render
// burns in. The tracked pan of a follow crop happens only in the render.
function applyPreviewAspect() {
  const mobile = currentExportFormat() === 'mobile';
  const wrapper = $('stageWrapper');
  if (wrapper) wrapper.classList.toggle('mobile', mobile);
  const toggle = $('btnPreviewAspect');
  if (toggle) {
    toggle.textContent = mobile ? PREFS_TEXT.aspectMobile : PREFS_TEXT.aspectWide;
    toggle.classList.toggle('toggle-on', mobile);
    toggle.setAttribute('aria-pressed', mobile ? 'true' : 'false');
  }
  const canvas = $('overlayCanvas');
  if (canvas) {
    const dims = exportDims();
    if (canvas.width !== dims.width) canvas.width = dims.width;
    if (canvas.height !== dims.height) canvas.height = dims.height;
  }
  hooks.redrawOverlay();
}

// ---- Settings ----

const SETTINGS_DEFAULTS = Object.freeze({
  overlayDuration: 5.0,
  translation: 'KJV',
  stepSmall: 1.0,
  stepLarge: 5.0,
  exportFolder: '',
  exportName: 'Church_Sermon_Edited',
});

const SETTINGS_TRANSLATIONS = ['KJV', 'NKJV', 'NIV', 'NLT'];

// The bounded number rows: field id, settings key, bounds.
const SETTINGS_NUMBER_ROWS = [
  ['setOverlayDuration', 'overlayDuration', 1, 30],
  ['setStepSmall', 'stepSmall', 0.1, 60],
  ['setStepLarge', 'stepLarge', 0.5, 120],
];

// The Settings rows that are views onto the dialog's controls.
const SETTINGS_MIRRORS = [
  ['setExportFormat', 'exportFormatSelect', 'value'],
  ['setExportRes', 'exportResSelect', 'value'],
  ['chkSetNormAudio', 'chkNormAudio', 'checked'],
  ['chkSetBurnCaptions', 'chkBurnCaptions', 'checked'],
];

// The live settings: one object for the whole session, changed in place, so a reader holding it
// always sees the current values.
const settings = { ...SETTINGS_DEFAULTS };
let settingsNoteTimer = null;

// A text that reads as a decimal number within bounds, else the row's default (never the
// previous value).
function readNumber(text, min, max, fallback) {
  const trimmed = String(text == null ? '' : text).trim();
  const value = trimmed === '' ? NaN : Number(trimmed);
  return Number.isFinite(value) && value >= min && value <= max ? value : fallback;
}

// The stored object laid over the defaults, key by key; a value of the wrong kind or outside
// its bounds keeps the default.
function readSettingsObject(stored) {
  const out = { ...SETTINGS_DEFAULTS };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  for (const [, key, min, max] of SETTINGS_NUMBER_ROWS) {
    if (typeof stored[key] === 'number') out[key] = readNumber(stored[key], min, max, SETTINGS_DEFAULTS[key]);
  }
  if (SETTINGS_TRANSLATIONS.includes(stored.translation)) out.translation = stored.translation;
  // Only an absolute folder, as the folder chooser gives: a relative one ("relative/sub",
  // "~/Videos") would be taken from wherever the application was started.
  if (typeof stored.exportFolder === 'string' && stored.exportFolder.trim().startsWith('/')) {
    out.exportFolder = stored.exportFolder;
  }
  if (typeof stored.exportName === 'string' && stored.exportName.trim()) out.exportName = stored.exportName.trim();
  return out;
}

function loadSettings() {
  Object.assign(settings, readSettingsObject(storageGetObject(SETTINGS_KEY)));
}

function saveSettings() {
  storageSet(SETTINGS_KEY, JSON.stringify(settings));
  showSavedNote();
}

// A refused write still shows the note: the value holds for this session.
function showSavedNote() {
  const note = $('settingsSavedNote');
  if (!note) return;
  note.classList.add('active');
  if (settingsNoteTimer !== null) clearTimeout(settingsNoteTimer);
  settingsNoteTimer = setTimeout(() => {
    settingsNoteTimer = null;
    note.classList.remove('active');
  }, NOTE_MS);
}

// Seeds the editor's own fields; only at start and on Reset All Settings, so a value typed for
// the sermon at hand is never overwritten.
function applySettingsToEditor() {
  const duration = $('overlayDurationInput');
  if (duration) duration.value = String(settings.overlayDuration);
  setSelectIfOffered($('translationSelect'), settings.translation);
  const name = $('exportFilenameInput');
  if (name) name.value = settings.exportName;
}

function showExportFolder() {
  const line = $('exportFolderPath');
  if (!line) return;
  const folder = settings.exportFolder;
  line.textContent = folder || PREFS_TEXT.defaultFolder;
  line.title = folder || '';
  line.classList.toggle('muted', !folder);
}

function fillSettingsScreen() {
  for (const [id, key] of SETTINGS_NUMBER_ROWS) {
    if ($(id)) $(id).value = String(settings[key]);
  }
  setSelectIfOffered($('setTranslation'), settings.translation);
  if ($('setExportName')) $('setExportName').value = settings.exportName;
  for (const [id, target, prop] of SETTINGS_MIRRORS) {
    const row = $(id);
    const control = $(target);
    if (!row || !control) continue;
    if (prop === 'value') setSelectIfOffered(row, control.value);
    else row.checked = control.checked;
  }
  showExportFolder();
}

function mirrorToModal(rowId, targetId, prop) {
  const row = $(rowId);
  const control = $(targetId);
  if (!row || !control) return;
  if (prop === 'value') {
    if (!setSelectIfOffered(control, row.value)) return;
  } else {
    control.checked = row.checked;
  }
  control.dispatchEvent(new Event('change', { bubbles: true }));
  // The dialog's handler stored the choice; the row answers like every other Settings row.
  showSavedNote();
}

async function chooseExportFolder() {
  let folder;
  try {
    folder = await HomilBackend.pickFolder();
  } catch (e) {
    alert(errorMessage(e));
    return;
  }
  if (typeof folder !== 'string' || !folder) return;
  settings.exportFolder = folder;
  saveSettings();
  showExportFolder();
}

function useDefaultExportFolder() {
  settings.exportFolder = '';
  saveSettings();
  showExportFolder();
}

function resetAllSettings() {
  if (!confirm(PREFS_TEXT.resetConfirm)) return;
  Object.assign(settings, SETTINGS_DEFAULTS);
  saveSettings();
  applySettingsToEditor();
  fillSettingsScreen();
}

function initSettings() {
  loadSettings();
  applySettingsToEditor();
  fillSettingsScreen();

  for (const [id, key, min, max] of SETTINGS_NUMBER_ROWS) {
    const field = $(id);
    if (!field) continue;
    field.addEventListener('change', () => {
      settings[key] = readNumber(field.value, min, max, SETTINGS_DEFAULTS[key]);
      field.value = String(settings[key]);
      saveSettings();
    });
  }
  const translation = $('setTranslation');
  if (translation) {
    translation.addEventListener('change', () => {
      if (!SETTINGS_TRANSLATIONS.includes(translation.value)) return;
      settings.translation = translation.value;
      saveSettings();
    });
  }
  const name = $('setExportName');
  if (name) {
    name.addEventListener('change', () => {
      settings.exportName = name.value.trim() || SETTINGS_DEFAULTS.exportName;
      name.value = settings.exportName;
      saveSettings();
    });
  }
  for (const [id, target, prop] of SETTINGS_MIRRORS) {
    const row = $(id);
    if (row) row.addEventListener('change', () => mirrorToModal(id, target, prop));
  }
  const choose = $('btnChooseExportFolder');
  if (choose) choose.addEventListener('click', chooseExportFolder);
  const useDefault = $('btnUseDefaultFolder');
  if (useDefault) useDefault.addEventListener('click', useDefaultExportFolder);
  const reset = $('btnResetSettings');
  if (reset) reset.addEventListener('click', resetAllSettings);
  // The dialog may have changed the mirrored values since the screen was last shown.
  onScreenOpen('settingsSection', fillSettingsScreen);
}

// ---- Video encoding ----

const ENCODING_DEFAULTS = Object.freeze({
  videoCodec: 'h264',
  videoBitrate: 'auto',
  frameRate: 'original',
  container: 'mp4',
  muteAudio: false,
  audioCodec: 'aac',
  audioBitrate: '192',
});

// The encoding menus: settings key, control id.
const ENCODING_MENUS = [
  ['videoCodec', 'encVideoCodec'],
  ['videoBitrate', 'encVideoBitrate'],
  ['frameRate', 'encFrameRate'],
  ['container', 'encContainer'],
  ['audioCodec', 'encAudioCodec'],
  ['audioBitrate', 'encAudioBitrate'],
];

const QUALITY_PRESETS = [
  { id: 'presetHigh', resolution: '1080p', kbps: '8000' },
  { id: 'presetStandard', resolution: '720p', kbps: '4000' },
  { id: 'presetLow', resolution: '540p', kbps: '2000' },
  { id: 'presetUltraSmall', resolution: '480p', kbps: '1000' },
];

// What exports use: changes only on Apply and Reset to Default.
let encoding = { ...ENCODING_DEFAULTS };
let encodingNoteTimer = null;

// Whether the Encoding screen's menu for the key offers the value.
function encodingMenuOffers(key, value) {
  const entry = ENCODING_MENUS.find(([k]) => k === key);
  const select = entry ? $(entry[1]) : null;
  return !!select && Array.prototype.some.call(select.options, (option) => option.value === value);
}

// The stored object laid over the defaults; a menu value is taken only when the screen's menu
// offers it, so what the screen shows is what exports use.
function readEncodingObject(stored) {
  const out = { ...ENCODING_DEFAULTS };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  for (const [key] of ENCODING_MENUS) {
    if (typeof stored[key] === 'string' && encodingMenuOffers(key, stored[key])) out[key] = stored[key];
  }
  if (typeof stored.muteAudio === 'boolean') out.muteAudio = stored.muteAudio;
  return out;
}

function loadEncoding() {
  encoding = readEncodingObject(storageGetObject(ENCODING_KEY));
}

function saveEncoding() {
  storageSet(ENCODING_KEY, JSON.stringify(encoding));
}

// A whole number, or null when the text does not read as one or reads as 0.
function readWholeNumber(text) {
  const trimmed = String(text == null ? '' : text).trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) && value > 0 ? value : null;
}

function readPositiveNumber(text) {
  const trimmed = String(text == null ? '' : text).trim();
  const value = trimmed === '' ? NaN : Number(trimmed);
  return Number.isFinite(value) && value > 0 ? value : null;
}

// The committed encoding as export-request fields: the one mapping for every request builder.
function encodingPayloadFields() {
  return {
    videoCodec: encoding.videoCodec,
    videoBitrateKbps: encoding.videoBitrate === 'auto' ? null : readWholeNumber(encoding.videoBitrate),
    frameRate: encoding.frameRate === 'original' ? null : readPositiveNumber(encoding.frameRate),
    container: encoding.container,
    muteAudio: encoding.muteAudio === true,
    audioCodec: encoding.audioCodec,
    audioBitrateKbps: readWholeNumber(encoding.audioBitrate) || 192,
  };
}

function fillEncodingScreen() {
  for (const [key, id] of ENCODING_MENUS) setSelectIfOffered($(id), encoding[key]);
  const res = $('encResolution');
  const dialogRes = $('exportResSelect');
  if (res && dialogRes) setSelectIfOffered(res, dialogRes.value);
  const mute = $('chkEncMuteAudio');
  if (mute) mute.checked = encoding.muteAudio;
  syncActivePreset();
  applyEncodingRowStates();
}

// A card is active exactly when both of its rows match it; custom values mark none.
function syncActivePreset() {
  const res = $('encResolution') ? $('encResolution').value : '';
  const kbps = $('encVideoBitrate') ? $('encVideoBitrate').value : '';
  for (const preset of QUALITY_PRESETS) {
    const card = $(preset.id);
    if (!card) continue;
    const active = preset.resolution === res && preset.kbps === kbps;
    card.classList.toggle('active', active);
    card.setAttribute('aria-checked', active ? 'true' : 'false');
  }
}

function setRowEnabled(controlId, rowId, enabled) {
  const control = $(controlId);
  if (control) control.disabled = !enabled;
  const row = $(rowId);
  if (row) row.classList.toggle('row-disabled', !enabled);
}

// Rows that do not apply at the moment stay in view, greyed.
function applyEncodingRowStates() {
  const mute = $('chkEncMuteAudio');
  const muted = !!(mute && mute.checked);
  const codec = $('encAudioCodec');
  const alac = !!(codec && codec.value === 'alac');
  setRowEnabled('encResolution', 'encResolutionRow', currentExportFormat() !== 'mobile');
  setRowEnabled('encAudioCodec', 'encAudioCodecRow', !muted);
  setRowEnabled('encAudioBitrate', 'encAudioBitrateRow', !muted && !alac);
}

function choosePreset(preset) {
  const res = $('encResolution');
  if (res && !res.disabled) setSelectIfOffered(res, preset.resolution);
  setSelectIfOffered($('encVideoBitrate'), preset.kbps);
  syncActivePreset();
}

function showEncodingNote(text) {
  const note = $('encodingSavedNote');
  if (!note) return;
  note.textContent = text;
  note.classList.add('active');
  if (encodingNoteTimer !== null) clearTimeout(encodingNoteTimer);
  encodingNoteTimer = setTimeout(() => {
    encodingNoteTimer = null;
    note.classList.remove('active');
  }, NOTE_MS);
}

// The dialog's resolution takes a value from this screen only while the row applies.
function pushResolutionToDialog(value) {
  const res = $('encResolution');
  const dialogRes = $('exportResSelect');
  if (!res || res.disabled || !dialogRes || dialogRes.value === value) return;
  if (!setSelectIfOffered(dialogRes, value)) return;
  dialogRes.dispatchEvent(new Event('change', { bubbles: true }));
}

function applyEncoding() {
  const next = { ...encoding };
  for (const [key, id] of ENCODING_MENUS) {
    if ($(id)) next[key] = $(id).value;
  }
  const mute = $('chkEncMuteAudio');
  if (mute) next.muteAudio = mute.checked;
  encoding = next;
  saveEncoding();
  if ($('encResolution')) pushResolutionToDialog($('encResolution').value);
  showEncodingNote(PREFS_TEXT.applied);
}

function resetEncoding() {
  encoding = { ...ENCODING_DEFAULTS };
  saveEncoding();
  pushResolutionToDialog('source');
  fillEncodingScreen();
  showEncodingNote(PREFS_TEXT.defaultsRestored);
}

function initEncoding() {
  loadEncoding();
  fillEncodingScreen();
  for (const preset of QUALITY_PRESETS) {
    const card = $(preset.id);
    if (card) card.addEventListener('click', () => choosePreset(preset));
  }
  for (const id of ['encResolution', ...ENCODING_MENUS.map(([, controlId]) => controlId), 'chkEncMuteAudio']) {
    const control = $(id);
    if (!control) continue;
    control.addEventListener('change', () => {
      syncActivePreset();
      applyEncodingRowStates();
    });
  }
  const apply = $('btnEncodingApply');
  if (apply) apply.addEventListener('click', applyEncoding);
  const reset = $('btnEncodingReset');
  if (reset) reset.addEventListener('click', resetEncoding);
  onScreenOpen('encodingSection', fillEncodingScreen);
}

return api;
})();
