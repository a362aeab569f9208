// Captions: the cues built from a transcript's words, the caption's look at a frame size (one
// layout for the preview bar and the burned subtitles), and the ASS document the export burns.
// Pure: no page, no state; the caller hands in the cues, the preferences and the frame size.
const HomilCaptions = (() => {
'use strict';

const MAX_WORDS = 10;
const MAX_SPAN = 6.0;
const GAP = 1.2;
const TAIL = 0.35;
// A remapped cue shorter than this would only flash on screen.
const MIN_EXPORT_CUE = 0.2;

function roundHalfUp(x) {
  return Math.floor(x + 0.5);
}

// ---- Cues ----

// Groups the words of a transcript into short timed phrases.
function cuesFromWords(words) {
  const cues = [];
  let cue = null;
  for (const word of words || []) {
    const start = Number(word.start) || 0;
    const end = Number(word.end) || 0;
    const text = String(word.text == null ? '' : word.text);
    const startsNew = !cue || cue.count >= MAX_WORDS || start > cue.end + GAP || end > cue.start + MAX_SPAN;
    if (startsNew) {
      cue = { start, end, text, count: 1, words: [{ text, start, end }] };
      cues.push(cue);
    } else {
      cue.text += ' ' + text;
      if (end > cue.end) cue.end = end;
      cue.count += 1;
      cue.words.push({ text, start, end });
    }
  }
  for (let i = 0; i < cues.length; i++) {
    const extended = cues[i].end + TAIL;
    cues[i].end = i + 1 < cues.length ? Math.min(extended, cues[i + 1].start) : extended;
  }
  return cues;
}

// The half-width of the window a word's middle is looked up with: a remapper answers ranges,
// and an instant has no length.
const KEPT_PROBE = 1e-4;

// A cue's text as the edit shows it: only its words whose middle lies on kept footage (remap maps
// source ranges onto the output, null for a range on no kept footage), so a cue that reaches into
// a cut never shows the speech that was cut. Null when none of its words is kept. A cue without
// its word list (built elsewhere) stands as a whole.
function keptCueText(cue, remap) {
  if (!cue) return null;
  if (typeof remap !== 'function' || !Array.isArray(cue.words)) return cue.text;
  const kept = cue.words.filter((w) => {
    const mid = (w.start + w.end) / 2;
    return remappedRange(remap, mid - KEPT_PROBE, mid + KEPT_PROBE) !== null;
  });
  return kept.length ? kept.map((w) => w.text).join(' ') : null;
}

// Where a caption goes while a scripture is (or is not) on screen: 'bottom', 'raised' above the
// scripture, or null (hidden under the "hide" preference). The preview and the export ask this.
function captionPlacement(yieldMode, overScripture) {
  if (!overScripture) return 'bottom';
  return yieldMode === 'above' ? 'raised' : null;
}

// ---- The caption's look ----

// The subtitle font is Arial (Liberation Sans, its metric twin, on Linux). A subtitle's font
// size is the font's whole cell (ascent and descent, 1854 + 434 of its 2048 units), so the em a
// canvas draws with is smaller than that size by the same ratio.
const CAPTION_FONT_FAMILY = "Arial, 'Liberation Sans', Arimo, sans-serif";
const CELL_EM = 2048 / 2288;
const CELL_ASCENT = 1854 / 2288;

// The caption's colours: the burned ones and the preview's, side by side. Burned (the subtitle
// style's, &HAABBGGRR with alpha 00 opaque): white text, and the opaque box behind it (border
// style 3) drawn in the outline colour, black; the back colour is the shadow's. The preview's bar
// stands in for that box with a near-black fill that is not opaque, and its text takes the
// overlay style's text colour when one is set, white otherwise: the burned text is always white.
const BURNED_COLOURS = Object.freeze({
  primary: '&H00FFFFFF',
  secondary: '&H00FFFFFF',
  outline: '&H00000000',
  back: '&H5A000000',
});
const PREVIEW_COLOURS = Object.freeze({
  bar: 'rgba(8, 9, 13, 0.72)',
  text: '#ffffff',
});

// The caption's numbers for a frame of w by h pixels: the font size (the cell height, which is
// also the distance between lines), the width of the box's border around the text, the side
// margins, and the distance of the text's bottom from the frame's bottom, normal and raised
// (high enough to clear the lower-third bar: 22 % of the height plus its 5 % margin).
function captionLayout(w, h) {
  const fontSize = Math.max(24, roundHalfUp(h * 0.045));
  const outline = roundHalfUp(fontSize * 0.28);
  const marginH = roundHalfUp(w * 0.1);
  return {
    fontSize,
    outline,
    marginH,
    marginV: roundHalfUp(h * 0.05),
    raisedV: roundHalfUp(h * 0.36),
    maxTextWidth: Math.max(1, w - 2 * marginH),
    lineHeight: fontSize,
    emSize: fontSize * CELL_EM,
    ascent: fontSize * CELL_ASCENT,
    fontFamily: CAPTION_FONT_FAMILY,
  };
}

// The box behind a caption of `lineCount` lines, the widest `textWidth` pixels wide, as the
// subtitle renderer draws it (an opaque box: the lines' cells grown by the border on every
// side): its place and size, and the first line's top.
function captionBox(w, h, textWidth, lineCount, raised) {
  const L = captionLayout(w, h);
  const lines = Math.max(1, lineCount | 0);
  const width = Math.ceil(Math.max(0, textWidth)) + 2 * L.outline;
  const height = lines * L.lineHeight + 2 * L.outline;
  const bottom = h - (raised ? L.raisedV : L.marginV) + L.outline;
  return { x: (w - width) / 2, y: bottom - height, width, height, textTop: bottom - height + L.outline, layout: L };
}

// The lines of a caption no wider than maxWidth (measure answers a text's width): greedy at
// first, as many words to a line as fit (a line's first word always stays), then evened out as
// the subtitle renderer's smart wrapping does: a line's last word moves down to the next line
// while that brings the two widths closer and the lower line still fits.
function wrapCaption(text, measure, maxWidth) {
  const words = String(text ?? '').split(' ');
  const lines = [[words[0]]];
  for (let n = 1; n < words.length; n++) {
    const line = lines[lines.length - 1];
    if (measure([...line, words[n]].join(' ')) <= maxWidth) line.push(words[n]);
    else lines.push([words[n]]);
  }
  for (let i = 0; i + 1 < lines.length; i++) {
    while (lines[i].length > 1) {
      const upper = lines[i].slice(0, -1);
      const lower = [lines[i][lines[i].length - 1], ...lines[i + 1]];
      const before = Math.abs(measure(lines[i].join(' ')) - measure(lines[i + 1].join(' ')));
      const wl = measure(lower.join(' '));
      if (wl > maxWidth || !(Math.abs(measure(upper.join(' ')) - wl) < before)) break;
      lines[i] = upper;
      lines[i + 1] = lower;
    }
  }
  return lines.map((l) => l.join(' '));
}

// ---- The ASS document ----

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
  const c = BURNED_COLOURS;
  return 'Style: ' + [name, 'Arial', fontSize, c.primary, c.secondary, c.outline, c.back,
    -1, 0, 0, 0, 100, 100, 0, 0, 3, outline, 0, 2, marginH, marginH, marginV, 1].join(',');
}

function remappedRange(remap, start, end) {
  if (typeof remap !== 'function') return { start, end };
  const r = remap(start, end);
  if (!r) return null;
  if (Array.isArray(r)) return { start: r[0], end: r[1] };
  return { start: r.start, end: r.end };
}

// The document from a cue list (the export's inputs in, the text or null out).
function captionDocument(cues, yieldMode, scriptureRanges, remap, playResX, playResY) {
  const ranges = Array.isArray(scriptureRanges) ? scriptureRanges : [];
  const events = [];
  for (const cue of cues) {
    const overlaps = ranges.some((r) => r.start < cue.end && r.end > cue.start);
    const placement = captionPlacement(yieldMode, overlaps);
    if (!placement) continue;
    const out = remappedRange(remap, cue.start, cue.end);
    if (!out || !(out.end - out.start >= MIN_EXPORT_CUE)) continue;
    const text = keptCueText(cue, remap);
    if (text === null) continue;
    events.push({ start: out.start, end: out.end, text, raised: placement === 'raised' });
  }
  if (events.length === 0) return null;
  const L = captionLayout(playResX, playResY);
  const lines = [
    '[Script Info]',
    'ScriptType: v4.00+',
    'PlayResX: ' + playResX,
    'PlayResY: ' + playResY,
    'WrapStyle: 0',
    '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
    assStyleLine('Cap', L.fontSize, L.outline, L.marginH, L.marginV),
    assStyleLine('CapRaised', L.fontSize, L.outline, L.marginH, L.raisedV),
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

return Object.freeze({
  MAX_WORDS, MAX_SPAN, GAP, TAIL, MIN_EXPORT_CUE,
  cuesFromWords, keptCueText, captionPlacement, captionLayout, captionBox, wrapCaption, BURNED_COLOURS,
  PREVIEW_COLOURS,
  assTime, assEscape, captionDocument,
});
})();
