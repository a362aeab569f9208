// ---------------------------------------------------------------------------------------------
// Captions: cues from the transcript, the preview cursor and the ASS document for the export.
// Used by other sections: buildCues, captionAt, captionPrefs, setCaptionPrefs, hasCaptions,
// exportCaptions, assTime, assEscape, initCaptions, MAX_WORDS, MAX_SPAN, GAP, TAIL.
// ---------------------------------------------------------------------------------------------

const MAX_WORDS = 10;
const MAX_SPAN = 6.0;
const GAP = 1.2;
const TAIL = 0.35;
// A remapped cue shorter than this would only flash on screen.
const MIN_EXPORT_CUE = 0.2;

const CAPTION_ICON = '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M4 5h16v11H9l-5 4z"/><path d="M8 9h8M8 12h5"/></svg>';

const captionState = {
  cues: [],
  cursor: 0,
  enabled: false,
  yield: 'hide',
};

// Groups the words of a transcript into short timed phrases (pure: no DOM).
function cuesFromWords(words) {
  const cues = [];
  let cue = null;
  for (const word of words || []) {
    const start = Number(word.start) || 0;
    const end = Number(word.end) || 0;
    const text = String(word.text == null ? '' : word.text);
    const startsNew = !cue || cue.count >= MAX_WORDS || start > cue.end + GAP || end > cue.start + MAX_SPAN;
    if (startsNew) {
      cue = { start, end, text, count: 1 };
      cues.push(cue);
    } else {
      cue.text += ' ' + text;
      if (end > cue.end) cue.end = end;
      cue.count += 1;
    }
  }
  for (let i = 0; i < cues.length; i++) {
    const extended = cues[i].end + TAIL;
    cues[i].end = i + 1 < cues.length ? Math.min(extended, cues[i + 1].start) : extended;
  }
  return cues;
}

// Rebuilds the cues from the panel's current transcript (none without one).
function buildCues() {
  captionState.cursor = 0;
  captionState.cues = currentTranscript ? cuesFromWords(currentTranscript.words) : [];
}

// The cue under source time t, or null. Playback asks at every time update, so the search moves
// a remembered cursor from the previous answer instead of starting from the beginning.
function captionAt(t) {
  const cues = captionState.cues;
  if (!captionState.enabled || cues.length === 0) return null;
  let i = Math.min(captionState.cursor, cues.length - 1);
  while (i > 0 && t < cues[i].start) i--;
  while (i < cues.length - 1 && t > cues[i].end) i++;
  captionState.cursor = i;
  const cue = cues[i];
  return cue.start <= t && t <= cue.end ? cue : null;
}

function hasCaptions() {
  return captionState.cues.length > 0;
}

function captionPrefs() {
  return { enabled: captionState.enabled, yield: captionState.yield };
}

function setCaptionPrefs(prefs) {
  if (!prefs) return;
  captionState.enabled = !!prefs.enabled;
  captionState.yield = prefs.yield === 'above' ? 'above' : 'hide';
  renderCaptionControls();
}

function renderCaptionControls() {
  const button = document.getElementById('btnToggleCaptions');
  if (button) {
    button.innerHTML = CAPTION_ICON + '<span>Captions: ' + (captionState.enabled ? 'On' : 'Off') + '</span>';
    button.classList.toggle('toggle-on', captionState.enabled);
    button.setAttribute('aria-pressed', captionState.enabled ? 'true' : 'false');
  }
  const select = document.getElementById('captionYieldSelect');
  if (select) select.value = captionState.yield;
}

function initCaptions() {
  const button = document.getElementById('btnToggleCaptions');
  if (button) {
    button.addEventListener('click', () => {
      if (!captionState.enabled && !hasCaptions()) {
        setStatus('Transcribe the sermon first — captions come from the transcript.', 'warn');
        return;
      }
      captionState.enabled = !captionState.enabled;
      renderCaptionControls();
      callHook('refreshOverlay');
    });
  }
  const select = document.getElementById('captionYieldSelect');
  if (select) {
    select.addEventListener('change', () => {
      captionState.yield = select.value === 'above' ? 'above' : 'hide';
      callHook('refreshOverlay');
    });
  }
  renderCaptionControls();
}

// ---- the ASS document ----

function roundHalfUp(x) {
  return Math.floor(x + 0.5);
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

// H:MM:SS.cc, hundredths truncated (a hair of slack so 1.15 s stays 1.15 after the float
// multiplication).
function assTime(seconds) {
  const t = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const cs = Math.floor(t * 100 + 1e-6);
  const h = Math.floor(cs / 360000);
  const m = Math.floor(cs / 6000) % 60;
  const s = Math.floor(cs / 100) % 60;
  return h + ':' + pad2(m) + ':' + pad2(s) + '.' + pad2(cs % 100);
}

// Spoken text can never open an override block, and every line break becomes one space.
function assEscape(text) {
  return String(text).replace(/\{/g, '(').replace(/\}/g, ')').replace(/\r?\n/g, ' ');
}

function assStyleLine(name, fontSize, outline, marginH, marginV) {
  return 'Style: ' + [name, 'Arial', fontSize, '&H00FFFFFF', '&H00FFFFFF', '&H00000000', '&H5A000000',
    -1, 0, 0, 0, 100, 100, 0, 0, 3, outline, 0, 2, marginH, marginH, marginV, 1].join(',');
}

function remappedRange(remap, start, end) {
  if (typeof remap !== 'function') return { start, end };
  const r = remap(start, end);
  if (!r) return null;
  if (Array.isArray(r)) return { start: r[0], end: r[1] };
  return { start: r.start, end: r.end };
}

// The document from a cue list (pure: the export's inputs in, the text or null out).
function captionDocument(cues, yieldMode, scriptureRanges, remap, playResX, playResY) {
  const ranges = Array.isArray(scriptureRanges) ? scriptureRanges : [];
  const events = [];
  for (const cue of cues) {
    const overlaps = ranges.some((r) => r.start < cue.end && r.end > cue.start);
    if (overlaps && yieldMode !== 'above') continue;
    const out = remappedRange(remap, cue.start, cue.end);
    if (!out || !(out.end - out.start >= MIN_EXPORT_CUE)) continue;
    events.push({ start: out.start, end: out.end, text: cue.text, raised: overlaps });
  }
  if (events.length === 0) return null;
  const fontSize = Math.max(24, roundHalfUp(playResY * 0.045));
  const outline = roundHalfUp(fontSize * 0.28);
  const marginH = roundHalfUp(playResX * 0.1);
  const marginV = roundHalfUp(playResY * 0.05);
  const raisedV = roundHalfUp(playResY * 0.36);
  const lines = [
    '[Script Info]',
    'ScriptType: v4.00+',
    'PlayResX: ' + playResX,
    'PlayResY: ' + playResY,
    'WrapStyle: 0',
    '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
    assStyleLine('Cap', fontSize, outline, marginH, marginV),
    assStyleLine('CapRaised', fontSize, outline, marginH, raisedV),
    '',
    '[Events]',
    'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
  ];
  for (const e of events) {
    lines.push('Dialogue: 0,' + assTime(e.start) + ',' + assTime(e.end) + ',' + (e.raised ? 'CapRaised' : 'Cap') +
      ',,0,0,0,,' + assEscape(e.text));
  }
  return lines.join('\n');
}

// The export's captions: scripture ranges (source times), the output remapper and the play
// resolution, given in that order or as one object {scriptureRanges, remapRange, playResX,
// playResY}. Null with captions off or nothing left to show.
function exportCaptions(scriptureRanges, remap, playResX, playResY) {
  if (scriptureRanges && !Array.isArray(scriptureRanges) && typeof scriptureRanges === 'object') {
    const o = scriptureRanges;
    return exportCaptions(o.scriptureRanges, o.remapRange, o.playResX, o.playResY);
  }
  if (!captionState.enabled || captionState.cues.length === 0) return null;
  if (typeof remap !== 'function') remap = callHook('outputRemapper') || null;
  return captionDocument(captionState.cues, captionState.yield, scriptureRanges, remap,
    Number(playResX) || 1920, Number(playResY) || 1080);
}
