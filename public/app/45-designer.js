// ---------------------------------------------------------------------------------------------
// The overlay designer: a scripture typed or looked up, placed at the playhead, the theme cards,
// the style controls and the overlays' switch. The overlays, their theme, style and switch are
// the edit's; the controls follow it.
// ---------------------------------------------------------------------------------------------

const Designer = (() => {
const api = Object.freeze({
  // Start-up, in its order.
  initOverlayState, initStyle,
  // The AI panel's hook: an overlay with the active theme; answers a copy of its record.
  addOverlay,
  // For the project document: ids for records that lack one.
  randomBase36,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    addOverlay,
    overlays: () => edit.overlays().map((ov) => ({ ...ov })),
    activeTheme: () => edit.activeTheme(),
    overlaysEnabled: () => edit.overlaysEnabled(),
    overlayStyle: () => ({ ...edit.overlayStyle() }),
    overlayStyleDefaults: () => ({ ...edit.OVERLAY_STYLE_DEFAULTS }),
    selectedScripture: () => ({ ...selectedScripture }),
  }),
});

const { $, setSelectIfOffered } = Head;
const { R } = HomilOverlayLayout;
const { OVERLAY_STYLE_DEFAULTS } = edit;
const { videoDuration: overlayVideoDuration, videoSourcePath, playheadTime } = Playback;
const { showTemporaryPreview, overlayCutNote, watchCutNotes } = Preview;
const settings = Prefs.settings();

const { THEME_IDS, THEME_NAMES } = HomilOverlayLayout;
const OVERLAY_THEMES = THEME_IDS.map((id) => ({ id, label: THEME_NAMES[id] }));

const OVERLAY_TEXTS = {
  lookupIdle: '✓ Type any reference to load instantly from local Bibles.',
  lookupEmpty: 'Type any verse reference to auto-load text instantly.',
  lookupSearching: (translation) => `Searching ${translation}…`,
  lookupLoaded: (reference, translation) => `Loaded ${reference} (${translation})`,
  lookupNotFound: 'Verse not found. Use e.g. John 3:16 or 1 Cor 13:4-7',
  needVideo: 'Please load a video first!',
  needScripture: 'Please enter both Scripture Reference and Text.',
  overlayOn: 'Overlay: ON',
  overlayOff: 'Overlay: OFF',
};

const LOOKUP_DEBOUNCE_MS = 250;

let selectedScripture = null;
let lookupTimer = null;
let lookupSequence = 0;

function overlayVideoLoaded() {
  return videoSourcePath() !== '';
}

// The fallback length of a new overlay: the live Settings default, as the Settings screen
// shows it.
function defaultOverlayDuration() {
  return settings.overlayDuration;
}

// ---- New overlays ----

function uniqueOverlayId(make) {
  const overlays = edit.overlays();
  let id = make();
  while (overlays.some((ov) => ov.id === id)) id = make();
  return id;
}

function newButtonOverlayId() {
  let ms = Date.now();
  // Two presses within one millisecond still get their own ids.
  return uniqueOverlayId(() => `ov_${ms++}`);
}

function randomBase36(count) {
  let out = '';
  while (out.length < count) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

// The AI panel's hook: an overlay with the active theme.
function addOverlay(reference, translation, text, startTime, endTime) {
  const record = {
    id: uniqueOverlayId(() => `ov_${Date.now()}_${randomBase36(5)}`),
    reference: String(reference ?? ''),
    translation: String(translation ?? ''),
    text: String(text ?? ''),
    theme: edit.activeTheme(),
    startTime: Number(startTime) || 0,
    endTime: Number(endTime) || 0,
  };
  edit.addOverlay(record);
  return { ...record };
}

function addOverlayAtPlayhead() {
  if (!overlayVideoLoaded()) {
    window.alert(OVERLAY_TEXTS.needVideo);
    return;
  }
  const reference = $('scriptureRefInput').value.trim();
  const text = $('scriptureTextInput').value.trim();
  if (!reference || !text) {
    window.alert(OVERLAY_TEXTS.needScripture);
    return;
  }
  const translation = String($('translationSelect').value || '').trim() || 'KJV';
  const typed = String($('overlayDurationInput').value || '').trim();
  let length = typed === '' ? NaN : Number(typed);
  // A length that is not a positive number falls back to the Settings default.
  if (!Number.isFinite(length) || length <= 0) length = defaultOverlayDuration();
  const start = playheadTime();
  const end = Math.min(overlayVideoDuration(), start + length);
  edit.addOverlay({
    id: newButtonOverlayId(),
    reference,
    translation,
    text,
    theme: edit.activeTheme(),
    startTime: start,
    endTime: end,
  });
}

// ---- Verse lookup ----

function setLookupStatus(text, look) {
  const status = $('quickLookupStatus');
  if (!status) return;
  status.textContent = text;
  status.classList.remove('success', 'error', 'warning');
  if (look) status.classList.add(look);
}

function scheduleLookup() {
  if (lookupTimer !== null) {
    clearTimeout(lookupTimer);
    lookupTimer = null;
  }
  const reference = $('quickRefInput').value.trim();
  if (!reference) {
    setLookupStatus(OVERLAY_TEXTS.lookupEmpty, '');
    return;
  }
  lookupTimer = setTimeout(() => {
    lookupTimer = null;
    runLookup();
  }, LOOKUP_DEBOUNCE_MS);
}

async function runLookup() {
  const reference = $('quickRefInput').value.trim();
  if (!reference) return;
  const translation = $('quickTransSelect').value;
  const sequence = ++lookupSequence;
  setLookupStatus(OVERLAY_TEXTS.lookupSearching(translation), 'warning');
  let verse;
  try {
    verse = await HomilBackend.bibleLookup(reference, translation);
  } catch (e) {
    // An answer to a lookup that a newer one has replaced is of no use any more.
    if (sequence !== lookupSequence) return;
    const message = e && typeof e.message === 'string' ? e.message : (typeof e === 'string' ? e : '');
    setLookupStatus(message || OVERLAY_TEXTS.lookupNotFound, 'error');
    return;
  }
  if (sequence !== lookupSequence) return;
  if (!verse || typeof verse.text !== 'string') {
    setLookupStatus(OVERLAY_TEXTS.lookupNotFound, 'error');
    return;
  }
  selectedScripture = {
    reference: String(verse.reference ?? reference),
    translation: String(verse.translation ?? translation),
    text: verse.text,
    category: 'Full Bible Lookup',
  };
  $('scriptureRefInput').value = selectedScripture.reference;
  setSelectIfOffered($('translationSelect'), selectedScripture.translation);
  $('scriptureTextInput').value = selectedScripture.text;
  setLookupStatus(OVERLAY_TEXTS.lookupLoaded(selectedScripture.reference, selectedScripture.translation), 'success');
  showTemporaryPreview(selectedScripture);
  showScriptureCutNote();
}

// ---- Whether the scripture would be cut ----

// The scripture of the fields in the theme for new scriptures: the line shown under them when
// it would be cut on the frame drawn, so that it is known before it is placed or rendered.
function showScriptureCutNote() {
  const note = $('scriptureCutNote');
  if (!note) return;
  const reference = $('scriptureRefInput').value.trim();
  const text = $('scriptureTextInput').value.trim();
  const translation = String($('translationSelect').value || '').trim() || 'KJV';
  const said = reference || text ? overlayCutNote({ reference, translation, text, theme: edit.activeTheme() }) : '';
  if (note.textContent !== said) note.textContent = said;
  note.hidden = said === '';
}

// ---- The switch ----

function applyOverlayToggleState() {
  const button = $('btnToggleOverlay');
  if (!button) return;
  const overlaysEnabled = edit.overlaysEnabled();
  button.classList.toggle('toggle-on', overlaysEnabled);
  button.setAttribute('aria-pressed', overlaysEnabled ? 'true' : 'false');
  button.innerHTML = '<span class="status-dot" aria-hidden="true"></span>';
  button.append(overlaysEnabled ? OVERLAY_TEXTS.overlayOn : OVERLAY_TEXTS.overlayOff);
}

// ---- Themes ----

function markActiveThemeCard() {
  for (const card of document.querySelectorAll('#themeCards .radio-row')) {
    const active = card.dataset.theme === edit.activeTheme();
    card.classList.toggle('active', active);
    card.setAttribute('aria-checked', active ? 'true' : 'false');
  }
}

function renderThemeCards() {
  const list = $('themeCards');
  if (!list) return;
  list.textContent = '';
  for (const theme of OVERLAY_THEMES) {
    const card = document.createElement('button');
    card.type = 'button';
    card.className = 'radio-row theme-card';
    card.setAttribute('role', 'radio');
    card.dataset.theme = theme.id;
    card.textContent = theme.label;
    card.addEventListener('click', () => {
      edit.setTheme(theme.id);
      showTemporaryPreview(selectedScripture, theme.id);
    });
    list.appendChild(card);
  }
  markActiveThemeCard();
}

// ---- Style ----

function readOverlayStyleControls() {
  const override = $('overlayTextOverrideCheck').checked;
  const scale = Number($('overlaySizeSlider').value) / 100;
  return {
    accent: $('overlayAccentInput').value,
    text: override ? $('overlayTextColorInput').value : null,
    font: $('overlayFontSelect').value,
    scale: Number.isFinite(scale) && scale > 0 ? scale : 1,
    animation: $('overlayAnimSelect').value,
  };
}

function applyOverlayStyleToControls() {
  const accent = $('overlayAccentInput');
  if (!accent) return;
  const overlayStyle = edit.overlayStyle();
  accent.value = /^#[0-9a-fA-F]{6}$/.test(String(overlayStyle.accent)) ? overlayStyle.accent : OVERLAY_STYLE_DEFAULTS.accent;
  const hasText = typeof overlayStyle.text === 'string' && overlayStyle.text !== '';
  $('overlayTextOverrideCheck').checked = hasText;
  const textWell = $('overlayTextColorInput');
  textWell.value = hasText && /^#[0-9a-fA-F]{6}$/.test(overlayStyle.text) ? overlayStyle.text : '#ffffff';
  textWell.disabled = !hasText;
  setSelectIfOffered($('overlayFontSelect'), overlayStyle.font);
  const percent = R((Number(overlayStyle.scale) || 1) * 100);
  $('overlaySizeSlider').value = String(percent);
  $('overlaySizeValue').textContent = `${$('overlaySizeSlider').value}%`;
  setSelectIfOffered($('overlayAnimSelect'), overlayStyle.animation);
}

function onOverlayStyleChanged(event) {
  $('overlayTextColorInput').disabled = !$('overlayTextOverrideCheck').checked;
  $('overlaySizeValue').textContent = `${$('overlaySizeSlider').value}%`;
  // A colour well's or the size slider's travel is one undo step.
  const gesture = event && event.type === 'input' ? `style:${event.target.id}` : null;
  edit.setOverlayStyle(readOverlayStyleControls(), { gesture, from: 'controls' });
}

// The controls follow the edit: one redraw per change.
function designerFollowsEdit(change) {
  const { parts } = change;
  if (parts.theme) markActiveThemeCard();
  if (parts.theme || parts.style) showScriptureCutNote();
  if (parts.switch) applyOverlayToggleState();
  if (parts.style && change.from !== 'controls') applyOverlayStyleToControls();
}

// ---- Start-up ----

function initOverlayState() {
  const sample = (typeof SCRIPTURE_DATABASE !== 'undefined' && SCRIPTURE_DATABASE[0]) || null;
  selectedScripture = sample
    ? { reference: sample.reference, translation: sample.translation, text: sample.text }
    : { reference: '', translation: 'KJV', text: '' };
  const refField = $('scriptureRefInput');
  const textField = $('scriptureTextInput');
  if (refField && !refField.value) refField.value = selectedScripture.reference;
  if (textField && !textField.value) textField.value = selectedScripture.text;
  setLookupStatus(OVERLAY_TEXTS.lookupIdle, '');

  $('quickRefInput').addEventListener('input', scheduleLookup);
  $('quickTransSelect').addEventListener('change', scheduleLookup);
  refField.addEventListener('input', () => {
    const typed = refField.value.trim();
    if (typed.length < 3) return;
    $('quickRefInput').value = typed;
    scheduleLookup();
  });
  refField.addEventListener('input', showScriptureCutNote);
  textField.addEventListener('input', showScriptureCutNote);
  $('translationSelect').addEventListener('change', showScriptureCutNote);
  watchCutNotes(showScriptureCutNote);
  $('btnAddOverlay').addEventListener('click', addOverlayAtPlayhead);
  $('btnToggleOverlay').addEventListener('click', () => edit.setOverlaysEnabled(!edit.overlaysEnabled()));
  applyOverlayToggleState();
  renderThemeCards();
  // Whether the sample in the fields would be cut waits until the editor has been painted: the
  // answer measures canvas text, whose first use sets up the fonts for the canvas (tens of ms,
  // the most of all the steps), and the note is empty for any passage that fits.
  requestAnimationFrame(() => setTimeout(showScriptureCutNote, 0));
  edit.subscribe(designerFollowsEdit);
}

function initStyle() {
  for (const id of ['overlayAccentInput', 'overlayTextColorInput', 'overlaySizeSlider']) {
    $(id).addEventListener('input', onOverlayStyleChanged);
  }
  for (const id of ['overlayTextOverrideCheck', 'overlayFontSelect', 'overlayAnimSelect']) {
    $(id).addEventListener('change', onOverlayStyleChanged);
  }
  $('btnResetOverlayStyle').addEventListener('click', () => edit.setOverlayStyle(OVERLAY_STYLE_DEFAULTS));
  for (const id of ['overlayAccentInput', 'overlayTextColorInput', 'overlaySizeSlider']) {
    $(id).addEventListener('change', edit.endGesture);
  }
  applyOverlayStyleToControls();
}

return api;
})();
