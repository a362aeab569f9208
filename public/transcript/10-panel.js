// ---------------------------------------------------------------------------------------------
// Transcription, the transcript view and detected readings, and what the later pieces build on
// (the hooks, the status line, the busy state, the transcript and its changes). The busy state
// disables every element that carries the attribute data-ai-busy (the suggestion, blog and clip
// buttons mark themselves so). The panel is put together at the end (99-tail.js), from the pieces
// before it.
// ---------------------------------------------------------------------------------------------

const Panel = (() => {
const LINE_WORDS = 12;
const BUSY_ATTR = 'data-ai-busy';
const DEFAULT_WHISPER_MODEL = 'small.en';
const DEFAULT_GEMINI_MODEL = 'gemini-2.5-flash';

// The editor's hooks the panel takes: start-up stops on a missing one.
const HOOKS = Object.freeze(['sourcePath', 'duration', 'translation', 'refreshOverlay', 'seekTo', 'deleteRange',
  'showDetections', 'showSuggestions', 'addOverlay', 'exportClip', 'clipSnapshot', 'outputRemapper']);

// The panel's interface, declared here once: what the panel answers where it does not run (no
// panel in the page, or a host without the AI commands), and what the editor holds until
// start-up reaches the panel. The live panel answers the same members (INTERFACE).
const INERT = Object.freeze({
  videoChanged() {},
  transcript: () => null,
  captionPrefs: () => ({ enabled: false, yield: 'hide' }),
  setCaptionPrefs() {},
  captionAt: () => null,
  exportCaptions: () => null,
  hasCaptions: () => false,
  highlightSuggestionAt() {},
});
const INTERFACE = Object.freeze(Object.keys(INERT));

const api = Object.freeze({
  // Start-up: the hooks and the controls, then (after the captions') the status and the views.
  INERT, INTERFACE, hideForHost, startPanel, showPanelState,
  // A new video.
  videoChanged,
  // The editor's hooks, checked at start (HOOKS).
  hooks: () => panelHooks,
  // The transcript as it stands, and fn() after it was replaced or one of its words edited.
  transcript: () => currentTranscript,
  onTranscriptChange,
  // The status line and the busy state.
  BUSY_ATTR, setStatus, isBusy, setBusy, startButtonWork,
  // Small helpers of the panel's cards and texts.
  panelError, plural, formatClock, cardButton,
});

const TEXT = {
  first: 'Load a sermon video to begin.',
  keySaved: 'A key is saved — type a new one to replace it',
  keyPaste: 'Paste your Gemini API key',
  noWhisper: 'whisper.cpp is not installed — build whisper-cli from the whisper.cpp sources and put it in /usr/local/bin or on your PATH.',
  geminiNote: 'This uploads the sermon audio to Google and is billed to your API key.',
  localNote: 'Runs entirely on this computer. The recording is never uploaded.',
  noHost: 'Transcription is available in the Homilux desktop app.',
  noVideo: 'Load a sermon video first.',
  transcribeBusy: 'Transcribing Sermon...',
  detectBusy: 'Finding Scriptures...',
  starting: 'Starting transcription…',
  cached: 'Found an earlier transcript for this video.',
  searching: 'Searching the transcript for scripture readings…',
  noReadings: 'No scripture readings were found in this sermon.',
  noneConfirmed: 'No readings could be confirmed automatically.',
  quoteAdded: 'Added quote overlay from transcript.',
  detectionAdded: 'Overlay added at the detected timecode.',
  editOn: 'Edit mode enabled — click any word to edit text.',
  editOff: 'Edit mode closed.',
  reviewEmpty: 'Nothing waiting for review — confident readings go straight onto the timeline.',
  noCount: 'None yet — run the two steps above',
  seekRow: 'Click to seek playhead here',
  editWord: 'Click to edit word',
  quoteTip: 'Add this spoken line as a lower-third quote overlay',
};

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';

// Only startPanel sets it.
let panelHooks = null;
let currentTranscript = null;
let reviewList = [];
let busy = false;
let editMode = false;
// Bumped by every new video, so answers meant for an earlier one are recognised.
let videoGeneration = 0;
let statusMessage = { text: TEXT.first, look: '' };
// Whether the last settings read found the local engine chosen and whisper.cpp missing: a
// warning that holds whichever video is loaded.
let whisperMissing = false;

const transcriptListeners = [];

function onTranscriptChange(fn) {
  transcriptListeners.push(fn);
}

function transcriptChanged() {
  for (const fn of transcriptListeners) fn();
}

function panelError(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function plural(n, word) {
  return n + ' ' + word + (n === 1 ? '' : 's');
}

// M:SS: minutes without leading zeros, two-digit seconds.
function formatClock(seconds) {
  const t = Math.max(0, Math.floor(Number(seconds) || 0));
  const s = t % 60;
  return Math.floor(t / 60) + ':' + (s < 10 ? '0' : '') + s;
}

// ---- status lines and the busy state ----

const LOOK_CLASS = { ok: 'success', warn: 'warning', error: 'error' };

function setStatus(text, look) {
  statusMessage = { text: String(text), look: LOOK_CLASS[look] ? look : '' };
  for (const line of document.querySelectorAll('[data-ai-status]')) renderStatusLine(line);
}

function renderStatusLine(line) {
  line.textContent = statusMessage.text;
  line.dataset.look = statusMessage.look || 'plain';
  for (const cls of Object.values(LOOK_CLASS)) line.classList.remove(cls);
  if (statusMessage.look) line.classList.add(LOOK_CLASS[statusMessage.look]);
}

function isBusy() {
  return busy;
}

function setBusy(flag) {
  busy = !!flag;
  for (const el of document.querySelectorAll('[' + BUSY_ATTR + ']')) el.disabled = busy;
  updateDetectButton();
}

// Puts a spinner and a working label on a button; answers the function that restores it.
function startButtonWork(button, label) {
  if (!button) return () => {};
  const saved = button.innerHTML;
  button.innerHTML = SPINNER + '<span class="btn-label"></span>';
  button.querySelector('.btn-label').textContent = label;
  button.classList.add('working');
  return () => {
    button.innerHTML = saved;
    button.classList.remove('working');
  };
}

function updateDetectButton() {
  const button = document.getElementById('btnDetectScriptures');
  if (button) button.disabled = busy || !currentTranscript;
}

// ---- start ----

function hideForHost(section) {
  const row = document.getElementById('navItemAi');
  if (row) row.hidden = true;
  section.innerHTML = '';
  const note = document.createElement('p');
  note.className = 'screen-intro';
  note.textContent = TEXT.noHost;
  section.appendChild(note);
}

// The panel's own start, before the captions' (the hooks and its controls)...
function startPanel(hooks) {
  panelHooks = HomilWiring.checked(hooks, HOOKS, 'HomilTranscript.init');
  wirePanel();
}

// ...and after them: the status line, the buttons and the views, then the stored settings.
function showPanelState() {
  setStatus(TEXT.first, '');
  updateDetectButton();
  renderDetections();
  renderTranscript();
  loadSettings().catch((e) => setStatus(panelError(e), 'error'));
}

function wirePanel() {
  const engine = document.getElementById('aiEngineSelect');
  const model = document.getElementById('aiModelSelect');
  const geminiModel = document.getElementById('aiGeminiModel');
  if (engine) {
    engine.addEventListener('change', () => {
      applyEngineVisibility();
      saveSettings();
    });
  }
  if (model) model.addEventListener('change', saveSettings);
  if (geminiModel) geminiModel.addEventListener('change', saveSettings);
  const saveKey = document.getElementById('btnSaveGeminiKey');
  if (saveKey) saveKey.addEventListener('click', saveGeminiKey);
  const transcribeButton = document.getElementById('btnTranscribe');
  if (transcribeButton) transcribeButton.addEventListener('click', transcribeSermon);
  const detectButton = document.getElementById('btnDetectScriptures');
  if (detectButton) detectButton.addEventListener('click', findReadings);
  const addAll = document.getElementById('btnAddAllDetections');
  if (addAll) addAll.addEventListener('click', addAllDetections);
  const editButton = document.getElementById('btnEditTranscript');
  if (editButton) editButton.addEventListener('click', toggleEditMode);
  wireTranscriptView();
}

// ---- settings ----

function applyEngineVisibility() {
  const engine = document.getElementById('aiEngineSelect');
  const gemini = engine && engine.value === 'gemini';
  const modelRow = document.getElementById('aiModelRow');
  if (modelRow) modelRow.hidden = gemini;
  for (const row of document.querySelectorAll('[data-gemini-row]')) row.hidden = !gemini;
  const note = document.getElementById('aiEngineNote');
  if (note) note.textContent = gemini ? TEXT.geminiNote : TEXT.localNote;
}

function setKeyPlaceholder(keySet) {
  const box = document.getElementById('aiGeminiKey');
  if (box) box.placeholder = keySet ? TEXT.keySaved : TEXT.keyPaste;
}

function fillModelMenu(models, chosen) {
  const menu = document.getElementById('aiModelSelect');
  if (!menu) return;
  menu.textContent = '';
  for (const m of models || []) {
    const option = document.createElement('option');
    option.value = m.name;
    option.textContent = m.installed ? m.label : m.label + ' — ' + m.sizeMb + ' MB download';
    menu.appendChild(option);
  }
  if (typeof chosen === 'string') {
    for (const option of menu.options) if (option.value === chosen) menu.value = chosen;
  }
}

async function loadSettings() {
  const status = await HomilBackend.transcriptionStatus();
  const settings = status.settings || {};
  const whisper = status.whisper || {};
  const engine = document.getElementById('aiEngineSelect');
  if (engine) engine.value = settings.engine === 'gemini' ? 'gemini' : 'local';
  const geminiModel = document.getElementById('aiGeminiModel');
  if (geminiModel) geminiModel.value = settings.geminiModel || '';
  setKeyPlaceholder(!!settings.geminiKeySet);
  fillModelMenu(whisper.models, settings.whisperModel);
  applyEngineVisibility();
  whisperMissing = !whisper.binaryFound && settings.engine === 'local';
  if (whisperMissing) setStatus(TEXT.noWhisper, 'warn');
}

async function saveSettings() {
  const engine = document.getElementById('aiEngineSelect');
  const model = document.getElementById('aiModelSelect');
  const geminiModel = document.getElementById('aiGeminiModel');
  const settings = {
    engine: engine ? engine.value : 'local',
    whisperModel: (model && model.value) || DEFAULT_WHISPER_MODEL,
    geminiModel: (geminiModel && geminiModel.value.trim()) || DEFAULT_GEMINI_MODEL,
  };
  try {
    await HomilBackend.saveTranscriptionSettings(settings);
  } catch (e) {
    setStatus(panelError(e), 'error');
  }
}

async function saveGeminiKey() {
  const box = document.getElementById('aiGeminiKey');
  if (!box) return;
  const key = box.value.trim();
  try {
    await HomilBackend.setGeminiKey(key);
    // A saved key never stays in the page; one that failed to save stays for another try.
    if (box.value.trim() === key) box.value = '';
    setKeyPlaceholder(key !== '');
    setStatus(key !== '' ? 'Gemini key saved.' : 'Gemini key removed.', 'ok');
  } catch (e) {
    setStatus(panelError(e), 'error');
  }
}

// Downloads the chosen speech model first when the local engine needs it. Answers false, with
// the warning shown, when the local engine cannot run at all: no model is fetched for it.
async function ensureModel(generation) {
  const status = await HomilBackend.transcriptionStatus();
  const settings = status.settings || {};
  if (settings.engine !== 'local') return true;
  const whisper = status.whisper || {};
  whisperMissing = !whisper.binaryFound;
  if (whisperMissing) {
    if (generation === videoGeneration) setStatus(TEXT.noWhisper, 'warn');
    return false;
  }
  const models = whisper.models || [];
  const info = models.find((m) => m.name === settings.whisperModel);
  if (!info || info.installed) return true;
  const show = (text) => {
    if (generation === videoGeneration) setStatus(text, '');
  };
  show('Downloading the ' + info.name + ' speech model (' + info.sizeMb + ' MB)…');
  const stop = HomilBackend.onModelProgress((percent) => {
    show('Downloading the ' + info.name + ' speech model — ' + percent + '%');
  });
  try {
    await HomilBackend.downloadModel(info.name);
  } finally {
    stop();
  }
  return true;
}

// ---- transcription ----

function adoptTranscript(transcript) {
  currentTranscript = transcript;
  editMode = editMode && !!transcript;
  transcriptChanged();
  renderTranscript();
  updateDetectButton();
  panelHooks.refreshOverlay();
}

async function transcribeSermon() {
  if (busy) return;
  const path = panelHooks.sourcePath() || '';
  if (!path) {
    setStatus(TEXT.noVideo, 'warn');
    return;
  }
  const generation = videoGeneration;
  setBusy(true);
  const restore = startButtonWork(document.getElementById('btnTranscribe'), TEXT.transcribeBusy);
  // A transcription dropped by a new video keeps running, but no longer speaks on its status.
  const stop = HomilBackend.onTranscriptProgress((p) => {
    if (p && generation === videoGeneration) setStatus(p.stage + ' — ' + p.percent + '%', '');
  });
  try {
    if (!(await ensureModel(generation))) return;
    if (generation === videoGeneration) setStatus(TEXT.starting, '');
    const transcript = await HomilBackend.transcribe(path);
    // A transcript of the previous video must not land on the one loaded meanwhile.
    if (generation === videoGeneration) {
      adoptTranscript(transcript);
      const count = (transcript.words || []).length;
      setStatus('Transcript ready — ' + count + ' words. Now find the scriptures.', 'ok');
    }
  } catch (e) {
    if (generation === videoGeneration) setStatus(panelError(e), 'error');
  } finally {
    stop();
    restore();
    setBusy(false);
  }
}

function videoChanged() {
  videoGeneration += 1;
  const generation = videoGeneration;
  currentTranscript = null;
  reviewList = [];
  editMode = false;
  transcriptChanged();
  renderTranscript();
  renderDetections();
  updateDetectButton();
  panelHooks.refreshOverlay();
  // What the status said belonged to the previous video; only the missing-engine warning still
  // holds.
  if (whisperMissing) setStatus(TEXT.noWhisper, 'warn');
  else setStatus(panelHooks.sourcePath() ? '' : TEXT.first, '');
  const path = panelHooks.sourcePath() || '';
  if (!path) return;
  HomilBackend.cachedTranscript(path).then((transcript) => {
    if (!transcript || generation !== videoGeneration || (panelHooks.sourcePath() || '') !== path) return;
    adoptTranscript(transcript);
    setStatus(TEXT.cached, 'ok');
  }, () => {});
}

// ---- the transcript view ----

function wordTip(word) {
  return editMode ? TEXT.editWord : formatClock(word.start) + ' — click to seek (double-click to edit)';
}

function renderEditButton() {
  const editButton = document.getElementById('btnEditTranscript');
  if (!editButton) return;
  editButton.textContent = editMode ? 'Done Editing' : 'Edit Mode';
  editButton.classList.toggle('btn-tonal', editMode);
  editButton.disabled = !currentTranscript;
}

function renderTranscript() {
  const view = document.getElementById('transcriptView');
  renderEditButton();
  if (!view) return;
  view.classList.toggle('editing', editMode);
  const words = currentTranscript ? currentTranscript.words || [] : [];
  if (words.length === 0) {
    transcriptRenderToken += 1;
    view.textContent = '';
    const empty = document.createElement('p');
    empty.className = 'transcript-empty muted';
    empty.textContent = 'The transcript appears here after step 1.';
    view.appendChild(empty);
    return;
  }
  // A two-hour sermon is 18,000 words in 1,500 rows. The first rows go in at once, as one HTML
  // text (the parser makes nodes much faster than one call per node); the rest follow in pieces
  // on later frames, so the view shows at once and the page stays responsive while it fills.
  const token = ++transcriptRenderToken;
  view.innerHTML = transcriptRowsHtml(words, 0, RENDER_FIRST_ROWS * LINE_WORDS);
  const step = (from) => {
    if (token !== transcriptRenderToken || from >= words.length) return;
    const to = from + RENDER_STEP_ROWS * LINE_WORDS;
    view.insertAdjacentHTML('beforeend', transcriptRowsHtml(words, from, to));
    window.requestAnimationFrame(() => step(to));
  };
  window.requestAnimationFrame(() => step(RENDER_FIRST_ROWS * LINE_WORDS));
}

const RENDER_FIRST_ROWS = 60;
const RENDER_STEP_ROWS = 150;
let transcriptRenderToken = 0;

// The rows holding words [from, to) (to is clipped to the transcript).
function transcriptRowsHtml(words, from, to) {
  const parts = [];
  const quote = '<button type="button" class="btn btn-compact btn-ghost transcript-quote" title="' +
    escapeHtml(TEXT.quoteTip) + '">+ Quote</button>';
  const end = Math.min(words.length, to);
  for (let first = from; first < end; first += LINE_WORDS) {
    parts.push('<div class="transcript-row" data-first="', first, '"><button type="button" class="transcript-time" title="',
      escapeHtml(TEXT.seekRow), '">', formatClock(words[first].start), '</button><div class="transcript-words">');
    const last = Math.min(words.length, first + LINE_WORDS);
    for (let i = first; i < last; i++) {
      parts.push('<span class="transcript-word" data-index="', i, '" title="', escapeHtml(wordTip(words[i])), '">',
        escapeHtml(words[i].text), '</span> ');
    }
    parts.push('</div>', quote, '</div>');
  }
  return parts.join('');
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

function wireTranscriptView() {
  const view = document.getElementById('transcriptView');
  if (!view) return;
  view.addEventListener('click', (event) => {
    const target = event.target;
    if (!currentTranscript || !target.closest) return;
    const row = target.closest('.transcript-row');
    if (!row) return;
    const first = Number(row.dataset.first);
    if (target.closest('.transcript-quote')) {
      addQuote(first);
      return;
    }
    if (target.closest('.transcript-time')) {
      panelHooks.seekTo(currentTranscript.words[first].start);
      return;
    }
    const span = target.closest('.transcript-word');
    if (!span || span.isContentEditable) return;
    const word = currentTranscript.words[Number(span.dataset.index)];
    if (editMode) beginWordEdit(span);
    else if (word) panelHooks.seekTo(word.start);
  });
  view.addEventListener('dblclick', (event) => {
    const span = event.target.closest && event.target.closest('.transcript-word');
    if (span && currentTranscript && !span.isContentEditable) beginWordEdit(span);
  });
}

function beginWordEdit(span) {
  const index = Number(span.dataset.index);
  const word = currentTranscript && currentTranscript.words[index];
  if (!word) return;
  const transcript = currentTranscript;
  const oldText = word.text;
  span.contentEditable = 'true';
  span.classList.add('editing');
  span.focus();
  const range = document.createRange();
  range.selectNodeContents(span);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  const onKey = (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      span.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      span.textContent = oldText;
      span.blur();
    }
  };
  const onBlur = () => {
    span.removeEventListener('keydown', onKey);
    span.removeEventListener('blur', onBlur);
    span.contentEditable = 'false';
    span.removeAttribute('contenteditable');
    span.classList.remove('editing');
    const text = span.textContent.replace(/\s+/g, ' ').trim();
    if (!text || text === oldText || transcript !== currentTranscript) {
      span.textContent = oldText;
      return;
    }
    word.text = text;
    span.textContent = text;
    transcriptChanged();
    panelHooks.refreshOverlay();
    saveCorrection(transcript, text);
  };
  span.addEventListener('keydown', onKey);
  span.addEventListener('blur', onBlur);
}

async function saveCorrection(transcript, text) {
  try {
    await HomilBackend.saveTranscript(transcript);
    setStatus('Updated "' + text + '" — saved to this video\'s transcript.', 'ok');
  } catch (e) {
    setStatus('Edited "' + text + '", but it could not be saved: ' + panelError(e), 'error');
  }
}

function toggleEditMode() {
  if (!currentTranscript) return;
  editMode = !editMode;
  applyEditMode();
  setStatus(editMode ? TEXT.editOn : TEXT.editOff, 'ok');
}

// The mode changes only the button, the view's look and the words' tooltips, so the rows stay
// where they are: no rebuild of a two-hour transcript, and the reader keeps their place in it.
// Rows still to come on later frames are made with the new mode's tooltips.
function applyEditMode() {
  renderEditButton();
  const view = document.getElementById('transcriptView');
  if (!view) return;
  view.classList.toggle('editing', editMode);
  const words = currentTranscript.words || [];
  const spans = view.getElementsByClassName('transcript-word');
  for (let i = 0; i < spans.length; i++) {
    const span = spans[i];
    const word = words[Number(span.dataset.index)];
    if (word) span.title = wordTip(word);
  }
}

function cappedEnd(end) {
  const duration = Number(panelHooks.duration()) || 0;
  return duration > 0 ? Math.min(end, duration) : end;
}

function addQuote(first) {
  const words = currentTranscript.words.slice(first, first + LINE_WORDS);
  if (words.length === 0) return;
  const start = words[0].start;
  const lastWord = words[words.length - 1];
  const end = lastWord.end === 0 ? lastWord.start + 3.0 : lastWord.end;
  panelHooks.addOverlay('SERMON QUOTE', 'SPEAKER', words.map((w) => w.text).join(' '), start, cappedEnd(end));
  setStatus(TEXT.quoteAdded, 'ok');
}

// ---- detected readings ----

// Whether the reading went onto the timeline: the editor says false when the same overlay is
// there already (a second search finds the same readings again).
function acceptDetection(d) {
  return panelHooks.addOverlay(d.reference, d.translation, d.text, d.start, cappedEnd(d.end)) !== false;
}

// The count is of the overlays actually added; confirmed readings that were all on the timeline
// already give 0, not "none could be confirmed".
function readingsSentence(confirmed, added, waiting) {
  let text = confirmed > 0
    ? plural(added, 'scripture') + ' added to the timeline automatically.'
    : TEXT.noneConfirmed;
  if (waiting > 0) {
    text += ' ' + plural(waiting, 'uncertain mention') + ' below need' + (waiting === 1 ? 's' : '') + ' review.';
  }
  return text;
}

async function findReadings() {
  if (busy) return;
  if (!currentTranscript) {
    updateDetectButton();
    return;
  }
  const transcript = currentTranscript;
  setBusy(true);
  const restore = startButtonWork(document.getElementById('btnDetectScriptures'), TEXT.detectBusy);
  setStatus(TEXT.searching, '');
  try {
    const translation = panelHooks.translation() || 'KJV';
    const detections = (await HomilBackend.detectScriptures(transcript, translation)) || [];
    if (transcript !== currentTranscript) return;
    const confirmed = detections.filter((d) => d.readingFound);
    let added = 0;
    for (const d of confirmed) {
      if (acceptDetection(d)) added += 1;
    }
    reviewList = detections.filter((d) => !d.readingFound);
    renderDetections();
    if (detections.length === 0) {
      setStatus(TEXT.noReadings, 'warn');
    } else {
      setStatus(readingsSentence(confirmed.length, added, reviewList.length), 'ok');
      panelHooks.showDetections();
    }
  } catch (e) {
    if (transcript === currentTranscript) setStatus(panelError(e), 'error');
  } finally {
    restore();
    setBusy(false);
  }
}

function renderDetections() {
  const count = document.getElementById('aiDetectionCount');
  if (count) count.textContent = reviewList.length > 0 ? reviewList.length + ' to review' : TEXT.noCount;
  const addAll = document.getElementById('btnAddAllDetections');
  if (addAll) addAll.hidden = reviewList.length === 0;
  const list = document.getElementById('aiDetectionsList');
  if (!list) return;
  list.textContent = '';
  if (reviewList.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'detections-empty muted';
    empty.textContent = TEXT.reviewEmpty;
    list.appendChild(empty);
    return;
  }
  for (const d of reviewList) list.appendChild(detectionCard(d));
}

function detectionCard(d) {
  const card = document.createElement('div');
  card.className = 'card detection-card';
  const head = document.createElement('div');
  head.className = 'detection-head';
  const ref = document.createElement('span');
  ref.className = 'detection-ref';
  ref.textContent = d.reference + ' (' + d.translation + ')';
  const badge = document.createElement('span');
  badge.className = 'badge badge-warning';
  badge.textContent = 'reading not found';
  head.append(ref, badge);
  const time = document.createElement('div');
  time.className = 'detection-time muted';
  time.textContent = formatClock(d.start) + ' – ' + formatClock(d.end);
  const spoken = document.createElement('div');
  spoken.className = 'detection-spoken';
  spoken.textContent = '“' + (d.spoken || '') + '…”';
  const actions = document.createElement('div');
  actions.className = 'detection-actions';
  const play = cardButton('Play', 'btn btn-compact', () => panelHooks.seekTo(d.start));
  const add = cardButton('Add Overlay', 'btn btn-compact btn-tonal', () => {
    if (busy) return;
    acceptDetection(d);
    reviewList = reviewList.filter((x) => x !== d);
    renderDetections();
    setStatus(TEXT.detectionAdded, 'ok');
  });
  const dismiss = cardButton('Dismiss', 'btn btn-compact btn-ghost', () => {
    reviewList = reviewList.filter((x) => x !== d);
    renderDetections();
  });
  actions.append(play, add, dismiss);
  card.append(head, time, spoken, actions);
  return card;
}

function cardButton(label, className, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  b.textContent = label;
  b.addEventListener('click', onClick);
  return b;
}

function addAllDetections() {
  if (busy || reviewList.length === 0) return;
  const n = reviewList.length;
  for (const d of reviewList) acceptDetection(d);
  reviewList = [];
  renderDetections();
  setStatus('Added ' + plural(n, 'overlay') + '.', 'ok');
}

return api;
})();
