// ---------------------------------------------------------------------------------------------
// The overlay renderer: the scripture cards' eight themes, the logo and the caption bar, painted
// into the preview canvas and into the export images. One set of drawing functions paints both,
// at any frame size: every size is a fraction of the frame being drawn. What is drawn is the
// edit's (the style is passed in, the live one unless the caller took a copy); the captions are
// the AI panel's, which start-up hands in through init's hooks.
// ---------------------------------------------------------------------------------------------

const Preview = (() => {
const api = Object.freeze({
  // Start-up, in its order; init takes the hooks (panel: the AI panel's interface as it stands).
  init, initPreview,
  // The preview: at the playhead, at a time, through the repaint gate, and a scripture shown
  // for a moment.
  renderLiveOverlay, paintPreviewAt, checkAndRenderOverlayForTime, showTemporaryPreview,
  // The export images at a size.
  buildOverlayPngPayload,
  // Whether an overlay is shown cut on the frame drawn, and a call whenever that may change
  // without the overlays or the style changing (another frame size, a font arriving).
  overlayCutNote, watchCutNotes,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    drawScriptureOverlayOnCanvas,
    drawLogoOverlayOnCanvas,
    drawCaptionOnCanvas,
    shade: HomilOverlayLayout.shade,
    wrapText,
    wrapTextCenter,
    buildOverlayPngPayload,
    overlayCutNote,
    renderLiveOverlay,
    checkAndRenderOverlayForTime,
    activeOverlayId: (t) => {
      const ov = activeOverlayAt(t);
      return ov ? ov.id : null;
    },
  }),
});

const { $ } = Head;
const { parseTimecodeString } = HomilTime;
const { videoDuration: overlayVideoDuration, videoWidth, videoHeight, playheadTime } = Playback;
const { logoSettings } = Logo;

// The hooks init takes: start-up stops on a missing one.
const HOOKS = Object.freeze(['panel']);
// Set by init before any other step: what the later pieces lend the renderer.
let hooks = null;

function init(given) {
  hooks = HomilWiring.checked(given, HOOKS, 'Preview.init');
}

const TEMPORARY_PREVIEW_MS = 2500;

let temporaryPreviewTimer = null;
// What the last repaint showed: the repaint gate compares against it.
let lastPaintedOverlayId = null;
let lastPaintedCueStart = null;

// ---- What the AI panel answers about captions ----

function captionPrefsNow() {
  return hooks.panel().captionPrefs();
}

function captionCueAt(t) {
  return hooks.panel().captionAt(t) || null;
}

// The frame the preview draws: the export's size (Prefs keeps the canvas at it).
function previewFrameSize() {
  const canvas = $('overlayCanvas');
  if (canvas && canvas.width > 0 && canvas.height > 0) return { w: canvas.width, h: canvas.height };
  return overlaySourceSize();
}

// Those told when the frame or the fonts change what is cut.
const cutNoteWatchers = [];
let cutNoteFrame = '';

function watchCutNotes(fn) {
  cutNoteWatchers.push(fn);
}

function cutNotesMayHaveChanged() {
  for (const fn of cutNoteWatchers) fn();
}

function overlaySourceSize() {
  const w = videoWidth() > 0 ? videoWidth() : 1920;
  const h = videoHeight() > 0 ? videoHeight() : 1080;
  return { w, h };
}

// ---- Pure drawing helpers ----

// Where things go and the accent colours are public/lib/50-overlay-layout.js; the caption's
// look, its colours included, is public/lib/30-captions.js.
const {
  R, shade, accentColour, washedAccent, THEME_NAMES, fitOverlay, cutNote, logoTextSize, logoLayout,
} = HomilOverlayLayout;
const { captionPlacement, captionBox, wrapCaption, keptCueText, PREVIEW_COLOURS } = HomilCaptions;

// Left-aligned wrapping: words are added while the line with the next word and a trailing
// space fits; the first word always stays on the first line.
function wrapText(ctx, text, x, y, maxWidth, lineHeight) {
  const words = String(text).split(' ');
  let line = '';
  let baseline = y;
  for (let n = 0; n < words.length; n++) {
    const test = line + words[n] + ' ';
    if (n > 0 && ctx.measureText(test).width > maxWidth) {
      ctx.fillText(line, x, baseline);
      line = words[n] + ' ';
      baseline += lineHeight;
    } else {
      line = test;
    }
  }
  ctx.fillText(line, x, baseline);
}

// Centred wrapping: the same breaking, each line trimmed and centred on x.
function wrapTextCenter(ctx, text, x, y, maxWidth, lineHeight) {
  const words = String(text).split(' ');
  ctx.textAlign = 'center';
  let line = '';
  let baseline = y;
  for (let n = 0; n < words.length; n++) {
    const test = line + words[n] + ' ';
    if (n > 0 && ctx.measureText(test).width > maxWidth) {
      ctx.fillText(line.trim(), x, baseline);
      line = words[n] + ' ';
      baseline += lineHeight;
    } else {
      line = test;
    }
  }
  ctx.fillText(line.trim(), x, baseline);
}

// Georgia and Avenir have no metric alias on Linux: Gelasio (Georgia's metric twin, where it is
// installed) or Century Schoolbook's URW build stands in for Georgia ahead of Times, and URW's
// geometric sans for Avenir ahead of the generic family. The stored font list stays as the menu
// wrote it.
const FONT_STAND_INS = {
  "Georgia, 'Times New Roman', serif": "Georgia, Gelasio, C059, 'TeX Gyre Schola', 'Times New Roman', serif",
  "'Avenir Next', Avenir, 'Segoe UI', sans-serif": "'Avenir Next', Avenir, 'Segoe UI', 'URW Gothic', 'TeX Gyre Adventor', sans-serif",
};

function overlayFontList(st = edit.overlayStyle()) {
  return FONT_STAND_INS[st.font] || st.font;
}

function referenceFont(size, st = edit.overlayStyle()) {
  return `bold ${size}px ${overlayFontList(st)}`;
}

function verseFont(size, st = edit.overlayStyle()) {
  return `italic ${size}px ${overlayFontList(st)}`;
}

function themeTextColour(own, st = edit.overlayStyle()) {
  return st.text || own;
}

function roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
}

// The large gradient fills (the full card, the vignette, the midnight band) cost more to
// rasterise than to copy: each is painted once per size into a small cache of off-screen
// canvases and copied from there.
const gradientCache = new Map();
const GRADIENT_CACHE_LIMIT = 6;

function drawCachedFill(ctx, key, x, y, w, h, paint) {
  const cacheKey = `${key}:${w}x${h}`;
  let fill = gradientCache.get(cacheKey);
  if (!fill) {
    fill = document.createElement('canvas');
    fill.width = w;
    fill.height = h;
    paint(fill.getContext('2d'), w, h);
    if (gradientCache.size >= GRADIENT_CACHE_LIMIT) gradientCache.delete(gradientCache.keys().next().value);
    gradientCache.set(cacheKey, fill);
  }
  ctx.drawImage(fill, x, y);
}

// ---- Fitting the texts ----

// How each text is fitted (its theme's size where it fits, lowered in steps down to a readable
// floor, cut with an ellipsis below it) is HomilOverlayLayout.fitOverlay's; the page measures.

// Wrapping is the costly part of a repaint (a whole chapter is thousands of measurements), so
// each verse layout is worked out once per text, font, size, box and width and kept here.
const verseLayouts = new Map();
const VERSE_TEXT_LIMIT = 48;
const VERSE_LAYOUTS_PER_TEXT = 24;

// Fonts that finish loading change every measurement.
function clearVerseLayouts() {
  verseLayouts.clear();
}

// measureAt for fitOverlay: sets the context's font for the kind and size once, then measures.
function measurerFor(ctx, st) {
  return (kind, size) => {
    ctx.font = kind === 'reference' ? referenceFont(size, st) : verseFont(size, st);
    return (text) => ctx.measureText(text).width;
  };
}

// The verse fitter of fitOverlay through the kept layouts: { font, size, lineHeight, lines, cut,
// chars } plus the block's raster once it has one.
function cachedVerseFitter(st) {
  return (measureAt, box, floor) => {
    const key = `${overlayFontList(st)}|${box.size}|${box.lineHeight}|${box.y}|${box.bottom}|${box.width}|${floor}`;
    let byText = verseLayouts.get(box.text);
    const hit = byText && byText.get(key);
    if (hit) return hit;
    const fitted = HomilOverlayLayout.fitVerse(measureAt, box, floor);
    const layout = {
      ...fitted,
      font: verseFont(fitted.size, st),
      chars: fitted.lines.reduce((n, line) => n + line.length, 0),
      raster: null,
    };
    if (!byText) {
      if (verseLayouts.size >= VERSE_TEXT_LIMIT) verseLayouts.delete(verseLayouts.keys().next().value);
      byText = new Map();
      verseLayouts.set(box.text, byText);
    }
    if (byText.size >= VERSE_LAYOUTS_PER_TEXT) byText.clear();
    byText.set(key, layout);
    return layout;
  };
}

// An overlay record (reference, translation, text, theme) fitted to a w by h frame drawn with
// `st`, measured with ctx; null for a theme that is none of the eight.
function fittedOverlay(ctx, w, h, record, st) {
  return fitOverlay(record.theme, w, h, st, record, measurerFor(ctx, st), cachedVerseFitter(st));
}

// A scratch context for measuring outside a drawing.
let measureContext = null;

// The line the overlay's card and the designer show when `overlay` (reference, translation,
// text, theme) is cut on the frame the preview and the export draw, with the live style; ''
// when it is shown whole.
function overlayCutNote(overlay) {
  if (!overlay || !THEME_NAMES[overlay.theme]) return '';
  if (!measureContext) measureContext = document.createElement('canvas').getContext('2d');
  const { w, h } = previewFrameSize();
  measureContext.save();
  try {
    const fitted = fittedOverlay(measureContext, w, h, overlayRecord(overlay), edit.overlayStyle());
    return fitted && fitted.cut ? cutNote(overlay.theme) : '';
  } finally {
    measureContext.restore();
  }
}

// A block of this many characters costs more to draw glyph by glyph (a whole chapter at the
// smallest size is thousands) than to copy: it is drawn once into an off-screen canvas kept with
// its layout, at the same sub-pixel offsets, and copied from there on whole pixels.
const VERSE_RASTER_CHARS = 400;

function verseRaster(layout, box, x, centred, colour) {
  const key = `${colour}|${centred}|${x}|${box.y}`;
  if (layout.raster && layout.raster.key === key) return layout.raster;
  const pad = Math.ceil(layout.size);
  const left = Math.floor(x - (centred ? box.width / 2 : 0)) - pad;
  const top = Math.floor(box.y) - pad;
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(box.width) + 2 * pad + 1;
  canvas.height = (layout.lines.length - 1) * layout.lineHeight + 2 * pad + 1;
  const g = canvas.getContext('2d');
  g.font = layout.font;
  g.fillStyle = colour;
  if (centred) g.textAlign = 'center';
  layout.lines.forEach((line, i) => {
    g.fillText(centred ? line.trim() : line, x - left, box.y - top + i * layout.lineHeight);
  });
  layout.raster = { key, canvas, left, top };
  return layout.raster;
}

// Draws the fitted verse (its layout) in its box: left-aligned from x, or each line trimmed and
// centred on x.
function drawVerse(ctx, layout, box, x, centred, colour) {
  if (layout.chars > VERSE_RASTER_CHARS) {
    const raster = verseRaster(layout, box, x, centred, colour);
    ctx.drawImage(raster.canvas, raster.left, raster.top);
    return;
  }
  ctx.font = layout.font;
  ctx.fillStyle = colour;
  if (centred) ctx.textAlign = 'center';
  layout.lines.forEach((line, i) => {
    ctx.fillText(centred ? line.trim() : line, x, box.y + i * layout.lineHeight);
  });
}

// ---- The eight themes ----

// Each painter draws its theme from the theme's places (HomilOverlayLayout.themeLayout) and the
// texts fitted to them (F: the fitted reference line and verse).
function drawReferenceLine(ctx, place, fitted, colour, st) {
  ctx.font = referenceFont(fitted.size, st);
  ctx.fillStyle = colour;
  if (place.centred) ctx.textAlign = 'center';
  ctx.fillText(fitted.text, place.x, place.y);
}

function drawThemeVerse(ctx, place, fitted, colour) {
  drawVerse(ctx, fitted, place, place.x, place.centred, colour);
}

const THEME_PAINTERS = {
  'frosted-lower-third'(ctx, w, h, L, F, st) {
    const { box, strip } = L;
    ctx.fillStyle = 'rgba(11, 13, 20, 0.82)';
    roundedRect(ctx, box.x, box.y, box.w, box.h, box.radius);
    ctx.fill();
    // The accent strip follows the bar's rounded left corners and ends square.
    ctx.save();
    ctx.clip();
    ctx.fillStyle = accentColour(st.accent);
    ctx.fillRect(strip.x, strip.y, strip.w, strip.h);
    ctx.restore();
    drawReferenceLine(ctx, L.reference, F.reference, shade(st.accent, 0.45), st);
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#ffffff', st));
  },

  'full-card'(ctx, w, h, L, F, st) {
    drawCachedFill(ctx, 'full-card', 0, 0, w, h, (g) => {
      const bg = g.createLinearGradient(0, 0, w, h);
      bg.addColorStop(0, '#0d0f17');
      bg.addColorStop(0.5, '#181b28');
      bg.addColorStop(1, '#08090d');
      g.fillStyle = bg;
      g.fillRect(0, 0, w, h);
    });
    ctx.fillStyle = washedAccent(st.accent, 0.15);
    for (const bar of L.cross) ctx.fillRect(bar.x, bar.y, bar.w, bar.h);
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#ffffff', st));
    drawReferenceLine(ctx, L.reference, F.reference, accentColour(st.accent), st);
  },

  'centered-vignette'(ctx, w, h, L, F, st) {
    const { cx, cy, inner, outer } = L.vignette;
    drawCachedFill(ctx, 'centered-vignette', 0, 0, w, h, (g) => {
      const vignette = g.createRadialGradient(cx, cy, inner, cx, cy, outer);
      vignette.addColorStop(0, 'rgba(0,0,0,0.5)');
      vignette.addColorStop(1, 'rgba(0,0,0,0.85)');
      g.fillStyle = vignette;
      g.fillRect(0, 0, w, h);
    });
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#ffffff', st));
    drawReferenceLine(ctx, L.reference, F.reference, shade(st.accent, 0.45), st);
  },

  'top-badge'(ctx, w, h, L, F, st) {
    const { box } = L;
    ctx.fillStyle = 'rgba(15, 17, 26, 0.85)';
    roundedRect(ctx, box.x, box.y, box.w, box.h, box.radius);
    ctx.fill();
    drawReferenceLine(ctx, L.reference, F.reference, accentColour(st.accent), st);
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#ffffff', st));
  },

  'gold-banner'(ctx, w, h, L, F, st) {
    const accent = st.accent;
    const { band, rule: bar } = L;
    const bg = ctx.createLinearGradient(0, band.y, 0, band.y + band.h);
    bg.addColorStop(0, 'rgba(10, 10, 14, 0.6)');
    bg.addColorStop(0.35, 'rgba(8, 8, 11, 0.92)');
    bg.addColorStop(1, 'rgba(6, 6, 8, 0.97)');
    ctx.fillStyle = bg;
    ctx.fillRect(band.x, band.y, band.w, band.h);
    const rule = ctx.createLinearGradient(0, 0, w, 0);
    rule.addColorStop(0, shade(accent, -0.4));
    rule.addColorStop(0.5, shade(accent, 0.4));
    rule.addColorStop(1, shade(accent, -0.4));
    ctx.fillStyle = rule;
    ctx.fillRect(bar.x, bar.y, bar.w, bar.h);
    drawReferenceLine(ctx, L.reference, F.reference, shade(accent, 0.3), st);
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#ffffff', st));
  },

  'light-card'(ctx, w, h, L, F, st) {
    const { box } = L;
    roundedRect(ctx, box.x, box.y, box.w, box.h, box.radius);
    ctx.fillStyle = 'rgba(247, 242, 231, 0.95)';
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = shade(st.accent, -0.15);
    ctx.stroke();
    ctx.textAlign = 'center';
    drawReferenceLine(ctx, L.reference, F.reference, shade(st.accent, -0.42), st);
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#2f2618', st));
  },

  'midnight-gradient'(ctx, w, h, L, F, st) {
    const { band } = L;
    drawCachedFill(ctx, 'midnight-gradient', band.x, band.y, band.w, band.h, (g) => {
      const fade = g.createLinearGradient(0, 0, 0, band.h);
      fade.addColorStop(0, 'rgba(4, 6, 12, 0)');
      fade.addColorStop(0.45, 'rgba(4, 6, 12, 0.75)');
      fade.addColorStop(1, 'rgba(3, 4, 8, 0.96)');
      g.fillStyle = fade;
      g.fillRect(0, 0, band.w, band.h);
    });
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#ffffff', st));
    drawReferenceLine(ctx, L.reference, F.reference, accentColour(st.accent), st);
  },

  'gold-frame'(ctx, w, h, L, F, st) {
    const { box } = L;
    ctx.fillStyle = 'rgba(10, 11, 16, 0.84)';
    roundedRect(ctx, box.x, box.y, box.w, box.h, box.radius);
    ctx.fill();
    ctx.strokeStyle = accentColour(st.accent);
    for (const frame of L.frames) {
      ctx.lineWidth = frame.lineWidth;
      ctx.strokeRect(frame.x, frame.y, frame.w, frame.h);
    }
    ctx.textAlign = 'center';
    drawReferenceLine(ctx, L.reference, F.reference, shade(st.accent, 0.45), st);
    drawThemeVerse(ctx, L.verse, F.verse, themeTextColour('#ffffff', st));
  },
};

// ---- The shared drawing functions ----

// `style` is the overlay style to draw with: the live one unless the caller took a copy (the
// export images draw from one copy taken before their first frame).
function drawScriptureOverlayOnCanvas(ctx, w, h, overlay, style = edit.overlayStyle()) {
  if (!ctx || !overlay || !THEME_NAMES[overlay.theme]) return;
  ctx.save();
  try {
    const fitted = fittedOverlay(ctx, w, h, overlayRecord(overlay), style);
    THEME_PAINTERS[overlay.theme](ctx, w, h, fitted.layout, fitted, style);
  } finally {
    ctx.restore();
  }
}

// What is drawn of an overlay: its theme and texts, "KJV" for a missing translation.
function overlayRecord(overlay) {
  return {
    theme: overlay.theme,
    reference: String(overlay.reference ?? ''),
    translation: overlay.translation ? String(overlay.translation) : 'KJV',
    text: String(overlay.text ?? ''),
  };
}

// The logo as it stands: the decoded image and the branding settings (the export images draw
// from one copy taken before their first frame).
function currentLogo() {
  return { image: edit.logoImage(), settings: logoSettings() };
}

function drawLogoOverlayOnCanvas(ctx, w, h, logo = currentLogo()) {
  if (!ctx) return;
  const { settings, image } = logo;
  const imageSize = image
    ? { width: image.naturalWidth || image.width || 0, height: image.naturalHeight || image.height || 0 } : null;
  const text = String(settings.text || '').trim();
  ctx.save();
  try {
    ctx.font = `600 ${logoTextSize(h)}px Inter, sans-serif`;
    const textW = text ? ctx.measureText(text).width : 0;
    const place = logoLayout(w, h, imageSize, textW, !!text, settings.position);
    const mark = place.logo;
    ctx.shadowColor = 'rgba(0, 0, 0, 0.85)';
    ctx.shadowBlur = 6;
    ctx.shadowOffsetX = 1;
    ctx.shadowOffsetY = 2;
    if (image) {
      ctx.drawImage(image, mark.x, mark.y, mark.w, mark.h);
    } else {
      ctx.save();
      ctx.fillStyle = '#d4af37';
      ctx.font = `bold ${R(0.85 * mark.h)}px Inter, sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText('†', mark.x + mark.h / 2, mark.y + mark.h / 2);
      ctx.restore();
    }
    if (text) {
      ctx.fillStyle = '#ffffff';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'top';
      ctx.fillText(text, place.textX, place.textY);
    }
  } finally {
    ctx.restore();
  }
}

// One caption bar of the preview, laid out as the export burns it (HomilCaptions.captionBox):
// the same font size, border, margins, raised place and line width, so the bar the preview shows
// is where and as tall as the burned one.
function drawCaptionOnCanvas(ctx, w, h, text, raised, style = edit.overlayStyle()) {
  if (!ctx) return;
  ctx.save();
  try {
    const box = captionBox(w, h, 0, 1, raised);
    const { layout } = box;
    ctx.font = `bold ${layout.emSize}px ${layout.fontFamily}`;
    const measure = (line) => ctx.measureText(line).width;
    const lines = wrapCaption(text, measure, layout.maxTextWidth);
    const bar = captionBox(w, h, Math.max(...lines.map(measure)), lines.length, raised);
    ctx.fillStyle = PREVIEW_COLOURS.bar;
    roundedRect(ctx, bar.x, bar.y, bar.width, bar.height, 8);
    ctx.fill();
    ctx.fillStyle = (style && style.text) || PREVIEW_COLOURS.text;
    ctx.textAlign = 'center';
    lines.forEach((l, i) => ctx.fillText(l, w / 2, bar.textTop + i * layout.lineHeight + layout.ascent));
  } finally {
    ctx.restore();
  }
}

// The caption of the preview at source time t, over a scripture or not: drawn where the
// preferences put it (the export places its captions by the same rule), with the words of the
// cue that the export keeps (none kept: no bar). Answers the cue.
function paintCaptionAt(ctx, w, h, t, scriptureOnScreen) {
  const cue = captionCueAt(t);
  const prefs = captionPrefsNow();
  const placement = cue && prefs.enabled ? captionPlacement(prefs.yield, scriptureOnScreen) : null;
  const text = placement ? keptCueText(cue, keptFootageRemapper()) : null;
  if (text !== null) drawCaptionOnCanvas(ctx, w, h, text, placement === 'raised');
  return cue;
}

function keptFootageRemapper() {
  return HomilTimeline.buildOutputRemapper(HomilTimeline.keptSegments(edit.segments()));
}

// ---- The preview ----

function activeOverlayAt(t) {
  const overlays = edit.overlays();
  if (overlays.length > OVERLAY_TIME_INDEX_LIMIT) return HomilTimeline.overlayAtIn(overlayTimeIndexNow(overlays), t);
  for (const ov of overlays) {
    if (ov.startTime <= t && t <= ov.endTime) return ov;
  }
  return null;
}

// Past this many overlays the one under the playhead is looked up in an index by time instead
// of walking the list at every time update and drag step.
const OVERLAY_TIME_INDEX_LIMIT = 64;

// The index of the overlays by time, built when first asked after the overlays changed
// (previewFollowsEdit drops it: a drag or a typed time retimes a record in place).
let overlayTimeIndex = null;

function overlayTimeIndexNow(overlays) {
  if (!overlayTimeIndex || overlayTimeIndex.list !== overlays) overlayTimeIndex = HomilTimeline.overlayTimeIndex(overlays);
  return overlayTimeIndex;
}

function logoShownAt(t) {
  const settings = logoSettings();
  if (settings.timing !== 'custom') return true;
  const start = parseTimecodeString(settings.startTime);
  const end = parseTimecodeString(settings.endTime);
  return start <= t && t <= end;
}

function paintPreviewAt(t) {
  const canvas = $('overlayCanvas');
  const ctx = canvas && canvas.getContext('2d');
  if (!ctx) return;
  if (temporaryPreviewTimer !== null) {
    clearTimeout(temporaryPreviewTimer);
    temporaryPreviewTimer = null;
  }
  const w = canvas.width;
  const h = canvas.height;
  ctx.clearRect(0, 0, w, h);
  const frame = `${w}x${h}`;
  if (frame !== cutNoteFrame) {
    cutNoteFrame = frame;
    cutNotesMayHaveChanged();
  }
  const active = activeOverlayAt(t);
  let scriptureOnScreen = false;
  if (edit.overlaysEnabled() && active) {
    drawScriptureOverlayOnCanvas(ctx, w, h, active);
    scriptureOnScreen = true;
  }
  const cue = paintCaptionAt(ctx, w, h, t, scriptureOnScreen);
  if (edit.logoEnabled() && logoShownAt(t)) drawLogoOverlayOnCanvas(ctx, w, h);
  lastPaintedOverlayId = active ? active.id : null;
  lastPaintedCueStart = cue ? cue.start : null;
}

function renderLiveOverlay() {
  paintPreviewAt(playheadTime());
}

// The repaint gate of every time update and playhead drag step.
function checkAndRenderOverlayForTime(t) {
  hooks.panel().highlightSuggestionAt(t);
  if (edit.logoEnabled()) {
    paintPreviewAt(t);
    return;
  }
  const active = activeOverlayAt(t);
  const cue = captionCueAt(t);
  const id = active ? active.id : null;
  const cueStart = cue ? cue.start : null;
  if (id !== lastPaintedOverlayId || cueStart !== lastPaintedCueStart) paintPreviewAt(t);
}

// Shows a scripture for a moment (a lookup's answer, a theme choice), then the normal preview.
function showTemporaryPreview(scripture, theme) {
  if (!edit.overlaysEnabled() || !scripture) return;
  const canvas = $('overlayCanvas');
  const ctx = canvas && canvas.getContext('2d');
  if (!ctx) return;
  if (temporaryPreviewTimer !== null) clearTimeout(temporaryPreviewTimer);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  drawScriptureOverlayOnCanvas(ctx, canvas.width, canvas.height, {
    reference: scripture.reference,
    translation: scripture.translation || 'KJV',
    text: scripture.text,
    theme: theme || edit.activeTheme(),
  });
  temporaryPreviewTimer = setTimeout(() => {
    temporaryPreviewTimer = null;
    renderLiveOverlay();
  }, TEMPORARY_PREVIEW_MS);
}

// ---- Export images ----

// Encoding one full frame as PNG takes the engine most of a tenth of a second, so the frames,
// still drawn one by one on the build's canvas, are encoded by a few workers at once. Where
// workers are missing, or a worker fails, the canvas encodes them itself.
const PNG_ENCODER_LIMIT = 4;
const PNG_ENCODER_SOURCE = `
let canvas = null;
let ctx = null;
self.onmessage = async (event) => {
  const { id, bitmap } = event.data;
  try {
    if (!canvas || canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      ctx = canvas.getContext('2d');
    }
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(bitmap, 0, 0);
    bitmap.close();
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    self.postMessage({ id, url: new FileReaderSync().readAsDataURL(blob) });
  } catch (e) {
    self.postMessage({ id, error: String((e && e.message) || e) });
  }
};`;

// A few PNG encoder workers: encode(bitmap) answers the PNG data URL of an ImageBitmap (which it
// takes over); close() ends them. Null where this engine cannot run them.
function openPngEncoders(frameCount) {
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  const cores = Number(navigator.hardwareConcurrency) || 2;
  const count = Math.max(1, Math.min(PNG_ENCODER_LIMIT, cores - 1, frameCount));
  const pending = new Map();
  const workers = [];
  let url = null;
  let nextId = 0;
  const close = () => {
    for (const worker of workers) worker.terminate();
    if (url) URL.revokeObjectURL(url);
    for (const job of pending.values()) job.reject(new Error('PNG encoder closed'));
    pending.clear();
  };
  try {
    url = URL.createObjectURL(new Blob([PNG_ENCODER_SOURCE], { type: 'text/javascript' }));
    for (let i = 0; i < count; i += 1) {
      const worker = new Worker(url);
      worker.onmessage = (event) => {
        const job = pending.get(event.data.id);
        if (!job) return;
        pending.delete(event.data.id);
        const data = event.data.url;
        if (typeof data === 'string' && data.startsWith('data:image/png;base64,')) job.resolve(data);
        else job.reject(new Error(event.data.error || 'PNG encoding failed'));
      };
      // A worker that cannot start or breaks fails every job given to it.
      worker.onerror = (event) => {
        event.preventDefault();
        for (const [id, job] of pending) {
          if (job.worker !== worker) continue;
          pending.delete(id);
          job.reject(new Error(event.message || 'PNG encoder failed'));
        }
      };
      workers.push(worker);
    }
  } catch (_) {
    close();
    return null;
  }
  const encode = (bitmap) => {
    const id = nextId;
    nextId += 1;
    const worker = workers[id % workers.length];
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, worker });
      try {
        worker.postMessage({ id, bitmap }, [bitmap]);
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  };
  return { encode, close, count };
}

// A canvas of the given size for one build of the export images: an OffscreenCanvas where the
// engine has one (its frames hand over to the workers without a copy), else a page canvas.
// Every build draws on its own: a build waits on its encoders between frames, and exports run
// side by side, so a canvas shared between builds of other sizes would be resized under them.
// Making one costs next to nothing beside a frame's PNG, and two builds still encode at once.
function exportCanvasOfSize(w, h) {
  const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h) : document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  return canvas;
}

function blobAsDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error || new Error('PNG encoding failed'));
    reader.readAsDataURL(blob);
  });
}

// The frames in order through the workers; at most two frames per worker wait at a time, so
// the drawn but not yet encoded frames stay few.
async function encodeFramesInWorkers(encoders, frames, canvas, ctx) {
  const urls = [];
  const waiting = 2 * encoders.count;
  for (let i = 0; i < frames.length; i += 1) {
    if (i >= waiting) await urls[i - waiting];
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    frames[i].draw(ctx);
    const job = encoders.encode(canvas.transferToImageBitmap());
    job.catch(() => {});
    urls.push(job);
  }
  return Promise.all(urls);
}

// The frames in order, each encoded by the canvas itself.
async function encodeFramesHere(frames, canvas, ctx) {
  const urls = [];
  for (const frame of frames) {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    frame.draw(ctx);
    if (typeof canvas.toDataURL === 'function') urls.push(canvas.toDataURL('image/png'));
    else urls.push(await blobAsDataUrl(await canvas.convertToBlob({ type: 'image/png' })));
  }
  return urls;
}

// Answers (a promise of) the export image records at the given size.
async function buildOverlayPngPayload(width, height) {
  const source = overlaySourceSize();
  const w = Number.isFinite(width) && width > 0 ? Math.round(width) : source.w;
  const h = Number.isFinite(height) && height > 0 ? Math.round(height) : source.h;
  // What is exported is taken now, style and logo with the overlays: edits made while the
  // images are encoded wait for the next export.
  const style = { ...edit.overlayStyle() };
  const frames = edit.overlays().map((ov) => {
    const record = { ...ov };
    return {
      draw: (ctx) => drawScriptureOverlayOnCanvas(ctx, w, h, record, style),
      startTime: record.startTime,
      endTime: record.endTime,
      isFullCard: record.theme === 'full-card',
    };
  });
  if (edit.logoEnabled()) {
    const logo = currentLogo();
    const { settings } = logo;
    const custom = settings.timing === 'custom';
    frames.push({
      draw: (ctx) => drawLogoOverlayOnCanvas(ctx, w, h, logo),
      startTime: custom ? parseTimecodeString(settings.startTime) : 0,
      endTime: custom ? parseTimecodeString(settings.endTime) : overlayVideoDuration(),
      isFullCard: false,
    });
  }
  const canvas = exportCanvasOfSize(w, h);
  const ctx = canvas.getContext('2d');
  let urls = null;
  const encoders = frames.length && typeof canvas.transferToImageBitmap === 'function' ? openPngEncoders(frames.length) : null;
  if (encoders) {
    try {
      urls = await encodeFramesInWorkers(encoders, frames, canvas, ctx);
    } catch (_) {
      urls = null;
    } finally {
      encoders.close();
    }
  }
  if (!urls) urls = await encodeFramesHere(frames, canvas, ctx);
  return frames.map((frame, i) => ({
    pngBase64: urls[i],
    startTime: frame.startTime,
    endTime: frame.endTime,
    isFullCard: frame.isFullCard,
  }));
}

// ---- Following the edit and the video ----

// The preview follows the edit: one repaint per change (none for the moves of a drag, which
// repaint themselves). It subscribes after the overlay and logo controls, so it paints what an
// undo has put back into them.
function previewFollowsEdit(change) {
  const { parts, cause } = change;
  const whole = cause !== 'edit';
  if (parts.overlays) overlayTimeIndex = null;
  // A cut changes which words of the caption are shown.
  const drawn = parts.overlays || parts.switch || parts.style || parts.logo || parts.segments;
  if (whole || (drawn && !change.drag)) renderLiveOverlay();
}

// ...and the video: its first frame once its size is known, and every time update through the
// repaint gate.
function previewFollowsVideo(change) {
  if (change.what === 'ready') renderLiveOverlay();
  else if (change.what === 'time') checkAndRenderOverlayForTime(change.t);
}

// ---- Start-up ----

function initPreview() {
  edit.subscribe(previewFollowsEdit);
  Playback.subscribe(previewFollowsVideo);
  // The cards and the branding block draw with installed fonts (the page has no web fonts),
  // which a canvas finds the moment it first draws with them: nothing is loaded ahead, so
  // start-up does not look up fourteen faces that nothing shows yet. Should a font still
  // arrive later, the verse layouts measured before then are measured again and the preview
  // is drawn anew.
  if (document.fonts && typeof document.fonts.addEventListener === 'function') {
    document.fonts.addEventListener('loadingdone', () => {
      clearVerseLayouts();
      renderLiveOverlay();
      cutNotesMayHaveChanged();
    });
  }
}

return api;
})();
