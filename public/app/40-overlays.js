// ---------------------------------------------------------------------------------------------
// Overlay designer and renderer: scripture cards, themes, style, logo, the preview canvas and
// the export images. One set of drawing functions paints both the preview and the export, at
// any frame size: every size is a fraction of the frame being drawn.
//
// Used by other sections: overlays, activeTheme, overlaysEnabled, overlayStyle,
// OVERLAY_STYLE_DEFAULTS, logoEnabled, logoImage, logoDataUrl, logoSettings,
// drawScriptureOverlayOnCanvas, drawLogoOverlayOnCanvas, drawCaptionOnCanvas,
// renderLiveOverlay, checkAndRenderOverlayForTime, buildOverlayPngPayload,
// renderActiveOverlaysList, applyOverlayStyleToControls, adoptLogoDataUrl,
// applyOverlayToggleState, applyLogoToggleState, markActiveThemeCard, addOverlay,
// activeOverlayAt.
// ---------------------------------------------------------------------------------------------

const OVERLAY_THEMES = [
  { id: 'frosted-lower-third', label: 'Frosted Lower-Third' },
  { id: 'full-card', label: 'Full Screen Card' },
  { id: 'centered-vignette', label: 'Centered Vignette' },
  { id: 'top-badge', label: 'Top-Right Badge' },
  { id: 'gold-banner', label: 'Gold Banner' },
  { id: 'light-card', label: 'Light Card' },
  { id: 'midnight-gradient', label: 'Midnight Fade' },
  { id: 'gold-frame', label: 'Gold Frame' },
];

const OVERLAY_TEXTS = {
  lookupIdle: '✓ Type any reference to load instantly from local Bibles.',
  lookupEmpty: 'Type any verse reference to auto-load text instantly.',
  lookupSearching: (translation) => `Searching ${translation}…`,
  lookupLoaded: (reference, translation) => `Loaded ${reference} (${translation})`,
  lookupNotFound: 'Verse not found. Use e.g. John 3:16 or 1 Cor 13:4-7',
  needVideo: 'Please load a video first!',
  needScripture: 'Please enter both Scripture Reference and Text.',
  seekTip: 'Seek playhead to overlay start time',
  startTip: 'Start Timecode (MM:SS.ms)',
  endTip: 'End Timecode (MM:SS.ms)',
  emptyList: 'No scriptures placed yet.',
  overlayOn: 'Overlay: ON',
  overlayOff: 'Overlay: OFF',
  logoOn: 'Logo Overlay: On',
  logoOff: 'Enable Logo & Branding Overlay',
  logoOffFirst: 'Enable Branding & Logo Overlay',
};

const LOOKUP_DEBOUNCE_MS = 250;
const TEMPORARY_PREVIEW_MS = 2500;

// ---- State ----

// The overlays, their theme, switch and style and the logo are the edit's (25-edit.js); the
// branding text, position and timing live in their controls (logoSettings reads them).
let selectedScripture = null;
let logoSwitchUsed = false;

let lookupTimer = null;
let lookupSequence = 0;
let temporaryPreviewTimer = null;
// What the last repaint showed: the repaint gate compares against it.
let lastPaintedOverlayId = null;
let lastPaintedCueStart = null;
// The one off-screen canvas of the export images.
let exportCanvas = null;

// ---- Small readers of the other sections' state ----

function overlayVideoDuration() {
  return typeof videoDuration === 'number' && videoDuration > 0 ? videoDuration : 0;
}

function overlaySourceSize() {
  const w = typeof videoWidth === 'number' && videoWidth > 0 ? videoWidth : 1920;
  const h = typeof videoHeight === 'number' && videoHeight > 0 ? videoHeight : 1080;
  return { w, h };
}

function overlayVideoLoaded() {
  return typeof videoSourcePath === 'string' && videoSourcePath !== '';
}

function captionPanel() {
  return typeof transcriptPanel !== 'undefined' && transcriptPanel ? transcriptPanel : null;
}

function captionPrefsNow() {
  const panel = captionPanel();
  if (!panel || typeof panel.captionPrefs !== 'function') return { enabled: false, yield: 'hide' };
  try {
    return panel.captionPrefs() || { enabled: false, yield: 'hide' };
  } catch (_) {
    return { enabled: false, yield: 'hide' };
  }
}

function captionCueAt(t) {
  const panel = captionPanel();
  if (!panel || typeof panel.captionAt !== 'function') return null;
  try {
    return panel.captionAt(t) || null;
  } catch (_) {
    return null;
  }
}

// The fallback length of a new overlay: the live Settings default, as the Settings screen
// shows it.
function defaultOverlayDuration() {
  return settings.overlayDuration;
}

// ---- Pure drawing helpers ----

// Where things go and the accent colours are public/lib/50-overlay-layout.js; the caption's
// look is public/lib/30-captions.js.
const { R, shade, accentColour, washedAccent, overlayTexts, themeLayout, logoTextSize, logoLayout } = HomilOverlayLayout;
const { captionPlacement, captionBox, wrapCaption } = HomilCaptions;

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

function overlayFontList(st = overlayStyle) {
  return FONT_STAND_INS[st.font] || st.font;
}

function referenceFont(size, st = overlayStyle) {
  return `bold ${size}px ${overlayFontList(st)}`;
}

function verseFont(size, st = overlayStyle) {
  return `italic ${size}px ${overlayFontList(st)}`;
}

function themeTextColour(own, st = overlayStyle) {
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

// ---- Verse layout ----

// A verse keeps its theme's size wherever it fits its box. Where it would not (a long passage,
// a tall 9:16 frame, a small one), the size is lowered in steps of a twentieth of the theme's
// size, down to a third of it and never below 8 pixels, until the lines fit between the first
// baseline and the box's bottom; lines stay at least 1.2 sizes apart so they never overlap. A
// text still too long at the smallest size keeps the lines that fit and ends the last one with
// an ellipsis, so nothing is drawn outside the box or the frame.
const VERSE_STEP_RATIO = 0.05;
const VERSE_FLOOR_RATIO = 1 / 3;
const VERSE_MIN_LINE_RATIO = 1.2;
const VERSE_DESCENT_RATIO = 0.25;

// Wrapping is the costly part of a repaint (a whole chapter is thousands of measurements), so
// each layout is worked out once per text, font, size, box and width and kept here.
const verseLayouts = new Map();
const VERSE_TEXT_LIMIT = 48;
const VERSE_LAYOUTS_PER_TEXT = 24;

// Fonts that finish loading change every measurement.
function clearVerseLayouts() {
  verseLayouts.clear();
}

// The breaking of wrapText, stopped once `limit` lines are full: the lines (each with its
// trailing space, as wrapText draws them) and whether words were left over.
function breakLines(ctx, text, maxWidth, limit) {
  const words = String(text).split(' ');
  const lines = [];
  let line = '';
  for (let n = 0; n < words.length; n++) {
    const test = line + words[n] + ' ';
    if (n > 0 && ctx.measureText(test).width > maxWidth) {
      lines.push(line);
      if (lines.length >= limit) return { lines, more: true };
      line = words[n] + ' ';
    } else {
      line = test;
    }
  }
  lines.push(line);
  return { lines, more: false };
}

function withEllipsis(ctx, line, maxWidth) {
  const words = line.trimEnd().split(' ');
  let out = `${words.join(' ')}\u2026`;
  while (words.length > 1 && ctx.measureText(out).width > maxWidth) {
    words.pop();
    out = `${words.join(' ')}\u2026`;
  }
  return out;
}

// box: text, size and lineHeight (the theme's), y (first baseline), bottom (the lowest point
// the text may reach), width. Answers { font, size, lineHeight, lines }.
function fitVerse(ctx, box, st) {
  const floor = Math.min(box.size, Math.max(8, R(box.size * VERSE_FLOOR_RATIO)));
  const step = Math.max(1, R(box.size * VERSE_STEP_RATIO));
  let size = box.size;
  for (;;) {
    const lineHeight = Math.max(R((box.lineHeight * size) / box.size), R(VERSE_MIN_LINE_RATIO * size));
    const room = Math.max(1, Math.floor((box.bottom - R(VERSE_DESCENT_RATIO * size) - box.y) / lineHeight) + 1);
    const font = verseFont(size, st);
    ctx.font = font;
    const broken = breakLines(ctx, box.text, box.width, room);
    if (!broken.more || size <= floor) {
      const { lines } = broken;
      if (broken.more) lines[lines.length - 1] = withEllipsis(ctx, lines[lines.length - 1], box.width);
      return { font, size, lineHeight, lines, chars: lines.reduce((n, line) => n + line.length, 0), raster: null };
    }
    size = Math.max(floor, size - step);
  }
}

function verseLayout(ctx, box, st) {
  const key = `${overlayFontList(st)}|${box.size}|${box.lineHeight}|${box.y}|${box.bottom}|${box.width}`;
  let byText = verseLayouts.get(box.text);
  const hit = byText && byText.get(key);
  if (hit) return hit;
  const layout = fitVerse(ctx, box, st);
  if (!byText) {
    if (verseLayouts.size >= VERSE_TEXT_LIMIT) verseLayouts.delete(verseLayouts.keys().next().value);
    byText = new Map();
    verseLayouts.set(box.text, byText);
  }
  if (byText.size >= VERSE_LAYOUTS_PER_TEXT) byText.clear();
  byText.set(key, layout);
  return layout;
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

// Draws the verse fitted to its box: left-aligned from x, or each line trimmed and centred on x.
function drawVerse(ctx, box, x, centred, colour, st) {
  const layout = verseLayout(ctx, box, st);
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

// Each painter draws its theme from the theme's places (HomilOverlayLayout.themeLayout) and texts.
function drawReferenceLine(ctx, place, text, colour, st) {
  ctx.font = referenceFont(place.size, st);
  ctx.fillStyle = colour;
  if (place.centred) ctx.textAlign = 'center';
  ctx.fillText(text, place.x, place.y);
}

function drawThemeVerse(ctx, place, text, colour, st) {
  drawVerse(ctx, {
    text, size: place.size, lineHeight: place.lineHeight, y: place.y, bottom: place.bottom, width: place.width,
  }, place.x, place.centred, colour, st);
}

const THEME_PAINTERS = {
  'frosted-lower-third'(ctx, w, h, L, texts, st) {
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
    drawReferenceLine(ctx, L.reference, texts.reference, shade(st.accent, 0.45), st);
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#ffffff', st), st);
  },

  'full-card'(ctx, w, h, L, texts, st) {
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
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#ffffff', st), st);
    drawReferenceLine(ctx, L.reference, texts.reference, accentColour(st.accent), st);
  },

  'centered-vignette'(ctx, w, h, L, texts, st) {
    const { cx, cy, inner, outer } = L.vignette;
    drawCachedFill(ctx, 'centered-vignette', 0, 0, w, h, (g) => {
      const vignette = g.createRadialGradient(cx, cy, inner, cx, cy, outer);
      vignette.addColorStop(0, 'rgba(0,0,0,0.5)');
      vignette.addColorStop(1, 'rgba(0,0,0,0.85)');
      g.fillStyle = vignette;
      g.fillRect(0, 0, w, h);
    });
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#ffffff', st), st);
    drawReferenceLine(ctx, L.reference, texts.reference, shade(st.accent, 0.45), st);
  },

  'top-badge'(ctx, w, h, L, texts, st) {
    const { box } = L;
    ctx.fillStyle = 'rgba(15, 17, 26, 0.85)';
    roundedRect(ctx, box.x, box.y, box.w, box.h, box.radius);
    ctx.fill();
    drawReferenceLine(ctx, L.reference, texts.reference, accentColour(st.accent), st);
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#ffffff', st), st);
  },

  'gold-banner'(ctx, w, h, L, texts, st) {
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
    drawReferenceLine(ctx, L.reference, texts.reference, shade(accent, 0.3), st);
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#ffffff', st), st);
  },

  'light-card'(ctx, w, h, L, texts, st) {
    const { box } = L;
    roundedRect(ctx, box.x, box.y, box.w, box.h, box.radius);
    ctx.fillStyle = 'rgba(247, 242, 231, 0.95)';
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = shade(st.accent, -0.15);
    ctx.stroke();
    ctx.textAlign = 'center';
    drawReferenceLine(ctx, L.reference, texts.reference, shade(st.accent, -0.42), st);
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#2f2618', st), st);
  },

  'midnight-gradient'(ctx, w, h, L, texts, st) {
    const { band } = L;
    drawCachedFill(ctx, 'midnight-gradient', band.x, band.y, band.w, band.h, (g) => {
      const fade = g.createLinearGradient(0, 0, 0, band.h);
      fade.addColorStop(0, 'rgba(4, 6, 12, 0)');
      fade.addColorStop(0.45, 'rgba(4, 6, 12, 0.75)');
      fade.addColorStop(1, 'rgba(3, 4, 8, 0.96)');
      g.fillStyle = fade;
      g.fillRect(0, 0, band.w, band.h);
    });
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#ffffff', st), st);
    drawReferenceLine(ctx, L.reference, texts.reference, accentColour(st.accent), st);
  },

  'gold-frame'(ctx, w, h, L, texts, st) {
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
    drawReferenceLine(ctx, L.reference, texts.reference, shade(st.accent, 0.45), st);
    drawThemeVerse(ctx, L.verse, texts.verse, themeTextColour('#ffffff', st), st);
  },
};

// ---- The shared drawing functions ----

// `style` is the overlay style to draw with: the live one unless the caller took a copy (the
// export images draw from one copy taken before their first frame).
function drawScriptureOverlayOnCanvas(ctx, w, h, overlay, style = overlayStyle) {
  if (!ctx || !overlay) return;
  const layout = themeLayout(overlay.theme, w, h, style);
  if (!layout) return;
  const record = {
    reference: String(overlay.reference ?? ''),
    translation: overlay.translation ? String(overlay.translation) : 'KJV',
    text: String(overlay.text ?? ''),
  };
  ctx.save();
  try {
    THEME_PAINTERS[overlay.theme](ctx, w, h, layout, overlayTexts(overlay.theme, record), style);
  } finally {
    ctx.restore();
  }
}

// The branding text, position and timing as the controls hold them.
function logoSettings() {
  const text = $('logoTextInput');
  const position = $('logoPositionSelect');
  const timing = $('logoTimingSelect');
  const start = $('logoStartInput');
  const end = $('logoEndInput');
  return {
    text: text ? text.value : '',
    position: position ? position.value : 'top-right',
    timing: timing ? timing.value : 'entire',
    startTime: start ? start.value : '00:00.00',
    endTime: end ? end.value : '05:00.00',
  };
}

// The logo as it stands: the decoded image and the branding settings (the export images draw
// from one copy taken before their first frame).
function currentLogo() {
  return { image: logoImage, settings: logoSettings() };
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
function drawCaptionOnCanvas(ctx, w, h, text, raised, style = overlayStyle) {
  if (!ctx) return;
  ctx.save();
  try {
    const box = captionBox(w, h, 0, 1, raised);
    const { layout } = box;
    ctx.font = `bold ${layout.emSize}px ${layout.fontFamily}`;
    const measure = (line) => ctx.measureText(line).width;
    const lines = wrapCaption(text, measure, layout.maxTextWidth);
    const bar = captionBox(w, h, Math.max(...lines.map(measure)), lines.length, raised);
    ctx.fillStyle = 'rgba(8, 9, 13, 0.72)';
    roundedRect(ctx, bar.x, bar.y, bar.width, bar.height, 8);
    ctx.fill();
    ctx.fillStyle = (style && style.text) || '#ffffff';
    ctx.textAlign = 'center';
    lines.forEach((l, i) => ctx.fillText(l, w / 2, bar.textTop + i * layout.lineHeight + layout.ascent));
  } finally {
    ctx.restore();
  }
}

// The caption of the preview at source time t, over a scripture or not: drawn where the
// preferences put it (the export places its captions by the same rule). Answers the cue.
function paintCaptionAt(ctx, w, h, t, scriptureOnScreen) {
  const cue = captionCueAt(t);
  const prefs = captionPrefsNow();
  const placement = cue && prefs.enabled ? captionPlacement(prefs.yield, scriptureOnScreen) : null;
  if (placement) drawCaptionOnCanvas(ctx, w, h, cue.text, placement === 'raised');
  return cue;
}

// ---- The preview ----

function activeOverlayAt(t) {
  for (const ov of overlays) {
    if (ov.startTime <= t && t <= ov.endTime) return ov;
  }
  return null;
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
  const active = activeOverlayAt(t);
  let scriptureOnScreen = false;
  if (overlaysEnabled && active) {
    drawScriptureOverlayOnCanvas(ctx, w, h, active);
    scriptureOnScreen = true;
  }
  const cue = paintCaptionAt(ctx, w, h, t, scriptureOnScreen);
  if (logoEnabled && logoShownAt(t)) drawLogoOverlayOnCanvas(ctx, w, h);
  lastPaintedOverlayId = active ? active.id : null;
  lastPaintedCueStart = cue ? cue.start : null;
}

function renderLiveOverlay() {
  paintPreviewAt(playheadTime());
}

// The repaint gate of every time update and playhead drag step.
function checkAndRenderOverlayForTime(t) {
  const panel = captionPanel();
  if (panel && typeof panel.highlightSuggestionAt === 'function') {
    try {
      panel.highlightSuggestionAt(t);
    } catch (_) {
      // The panel owns its failures.
    }
  }
  if (logoEnabled) {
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
  if (!overlaysEnabled || !scripture) return;
  const canvas = $('overlayCanvas');
  const ctx = canvas && canvas.getContext('2d');
  if (!ctx) return;
  if (temporaryPreviewTimer !== null) clearTimeout(temporaryPreviewTimer);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  drawScriptureOverlayOnCanvas(ctx, canvas.width, canvas.height, {
    reference: scripture.reference,
    translation: scripture.translation || 'KJV',
    text: scripture.text,
    theme: theme || activeTheme,
  });
  temporaryPreviewTimer = setTimeout(() => {
    temporaryPreviewTimer = null;
    renderLiveOverlay();
  }, TEMPORARY_PREVIEW_MS);
}

// ---- Export images ----

// Encoding one full frame as PNG takes the engine most of a tenth of a second, so the frames,
// still drawn one by one on the one export canvas, are encoded by a few workers at once. Where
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

// The one export canvas at the given size: an OffscreenCanvas where the engine has one (its
// frames hand over to the workers without a copy), else a page canvas.
function exportCanvasOfSize(w, h) {
  if (!exportCanvas)
    exportCanvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h) : document.createElement('canvas');
  if (exportCanvas.width !== w) exportCanvas.width = w;
  if (exportCanvas.height !== h) exportCanvas.height = h;
  return exportCanvas;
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
  const style = { ...overlayStyle };
  const frames = overlays.map((ov) => {
    const record = { ...ov };
    return {
      draw: (ctx) => drawScriptureOverlayOnCanvas(ctx, w, h, record, style),
      startTime: record.startTime,
      endTime: record.endTime,
      isFullCard: record.theme === 'full-card',
    };
  });
  if (logoEnabled) {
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

// ---- The overlay list ----

function uniqueOverlayId(make) {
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
    theme: activeTheme,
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
    theme: activeTheme,
    startTime: start,
    endTime: end,
  });
}

// A typed overlay time: the timecode's value, or null when some part of it is not a number
// (parseTimecodeString reads such a part as 0, which would move the overlay to the start).
function typedTimecode(text) {
  const parts = String(text).trim().split(':');
  if (parts.length > 3 || !parts.every((part) => /^\s*[+-]?(\d+\.?\d*|\.\d+)/.test(part))) return null;
  return parseTimecodeString(String(text));
}

function overlayTimeField(value, tip, onCommit) {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'text-input overlay-time';
  input.spellcheck = false;
  input.title = tip;
  input.value = formatTime(value);
  // Focusing selects the whole time, also when the focus came with a click (whose release
  // would otherwise put the caret back).
  let justFocused = false;
  input.addEventListener('focus', () => {
    input.select();
    justFocused = true;
  });
  input.addEventListener('mouseup', (event) => {
    if (justFocused) event.preventDefault();
    justFocused = false;
  });
  input.addEventListener('blur', () => {
    justFocused = false;
  });
  input.addEventListener('change', () => onCommit(input));
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      input.blur();
    }
  });
  return input;
}

// One card per overlay record, kept while the record stays in the list: a redraw makes cards
// only for new records, rewrites only the texts that changed and moves cards only when the order
// changed, so a long list costs little more to redraw than the edit that changed it.
const overlayCards = new Map();
let overlayListEmpty = null;

function makeOverlayCard(ov) {
  const card = document.createElement('div');
  card.className = 'overlay-item';
  card.dataset.overlayId = ov.id;

  const head = document.createElement('div');
  head.className = 'overlay-item-head';
  const title = document.createElement('span');
  title.className = 'overlay-item-title';
  const seek = document.createElement('button');
  seek.type = 'button';
  seek.className = 'btn btn-compact btn-ghost overlay-seek';
  seek.textContent = 'Seek';
  seek.title = OVERLAY_TEXTS.seekTip;
  seek.addEventListener('click', () => {
    const video = $('mainVideo');
    if (video) video.currentTime = ov.startTime;
    updateTimeDisplay();
    paintPreviewAt(ov.startTime);
  });
  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'btn btn-compact btn-danger overlay-delete';
  del.textContent = 'Delete';
  del.addEventListener('click', () => {
    edit.removeOverlay(ov.id);
  });
  head.append(title, seek, del);

  const times = document.createElement('div');
  times.className = 'overlay-item-times';
  const length = document.createElement('span');
  length.className = 'overlay-item-length';
  const showLength = () => {
    length.textContent = `${Math.max(0.1, ov.endTime - ov.startTime).toFixed(1)}s`;
  };
  const startField = overlayTimeField(ov.startTime, OVERLAY_TEXTS.startTip, (input) => {
    const value = typedTimecode(input.value);
    if (value !== null && value >= 0 && value < ov.endTime) {
      edit.setOverlayTimes(ov.id, value, ov.endTime, { from: 'list' });
    }
    input.value = formatTime(ov.startTime);
    showLength();
  });
  startField.classList.add('overlay-start');
  const endField = overlayTimeField(ov.endTime, OVERLAY_TEXTS.endTip, (input) => {
    const value = typedTimecode(input.value);
    const limit = overlayVideoDuration() || 86400;
    if (value !== null && value > ov.startTime && value <= limit) {
      edit.setOverlayTimes(ov.id, ov.startTime, value, { from: 'list' });
    }
    input.value = formatTime(ov.endTime);
    showLength();
  });
  endField.classList.add('overlay-end');
  const to = document.createElement('span');
  to.className = 'overlay-item-to';
  to.textContent = 'to';
  times.append(startField, to, endField, length);

  card.append(head, times);
  return { el: card, ov, title, startField, endField, showLength, heading: null, start: null, startText: '', end: null, endText: '' };
}

// Puts the card's texts in line with its record: the title, both times and the length. A time
// field the user is typing in keeps what is typed until it is committed.
function updateOverlayCard(card) {
  const ov = card.ov;
  const heading = `${ov.reference} (${ov.translation})`;
  if (card.heading !== heading) {
    card.heading = heading;
    card.title.textContent = heading;
    card.title.title = heading;
  }
  let moved = false;
  if (!Object.is(card.start, ov.startTime)) {
    card.start = ov.startTime;
    card.startText = formatTime(ov.startTime);
    moved = true;
  }
  if (!Object.is(card.end, ov.endTime)) {
    card.end = ov.endTime;
    card.endText = formatTime(ov.endTime);
    moved = true;
  }
  const typing = document.activeElement;
  if (card.startField !== typing && card.startField.value !== card.startText) card.startField.value = card.startText;
  if (card.endField !== typing && card.endField.value !== card.endText) card.endField.value = card.endText;
  if (moved) card.showLength();
}

function renderActiveOverlaysList() {
  const list = $('activeOverlaysList');
  if (!list) return;
  if (!overlays.length) {
    overlayCards.clear();
    list.textContent = '';
    const empty = document.createElement('p');
    empty.className = 'overlay-list-empty muted';
    empty.textContent = OVERLAY_TEXTS.emptyList;
    list.appendChild(empty);
    overlayListEmpty = empty;
    return;
  }
  if (overlayListEmpty) {
    overlayListEmpty.remove();
    overlayListEmpty = null;
  }
  const kept = new Set(overlays);
  for (const [ov, card] of overlayCards) {
    if (kept.has(ov)) continue;
    card.el.remove();
    overlayCards.delete(ov);
  }
  // Cards are laid in the records' order; a card already in its place stays where it is.
  let cursor = list.firstChild;
  for (const ov of overlays) {
    let card = overlayCards.get(ov);
    if (!card) {
      card = makeOverlayCard(ov);
      overlayCards.set(ov, card);
    }
    updateOverlayCard(card);
    if (card.el === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(card.el, cursor);
  }
  // Anything after the last card (a record listed twice leaves nothing behind) goes.
  while (cursor) {
    const next = cursor.nextSibling;
    cursor.remove();
    cursor = next;
  }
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
}

// ---- Switches ----

function applyOverlayToggleState() {
  const button = $('btnToggleOverlay');
  if (!button) return;
  button.classList.toggle('toggle-on', overlaysEnabled);
  button.setAttribute('aria-pressed', overlaysEnabled ? 'true' : 'false');
  button.innerHTML = '<span class="status-dot" aria-hidden="true"></span>';
  button.append(overlaysEnabled ? OVERLAY_TEXTS.overlayOn : OVERLAY_TEXTS.overlayOff);
}

function applyLogoToggleState() {
  const button = $('btnToggleLogo');
  if (!button) return;
  button.classList.toggle('toggle-on', logoEnabled);
  button.setAttribute('aria-pressed', logoEnabled ? 'true' : 'false');
  if (logoEnabled) button.textContent = OVERLAY_TEXTS.logoOn;
  else button.textContent = logoSwitchUsed ? OVERLAY_TEXTS.logoOff : OVERLAY_TEXTS.logoOffFirst;
}

// ---- Themes ----

function markActiveThemeCard() {
  for (const card of document.querySelectorAll('#themeCards .radio-row')) {
    const active = card.dataset.theme === activeTheme;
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

// ---- Logo ----

// Decodes a logo data URL; once decoded it becomes the logo. Answers whether it did.
const { imageDataUrlComplete, decodeImage } = HomilImage;

// The engine fires load for a truncated file too, and would burn it in blank: only a whole file
// whose decode() succeeds becomes the logo; anything else keeps the previous one.
async function adoptLogoDataUrl(dataUrl, asEdit) {
  if (typeof dataUrl !== 'string' || !dataUrl.startsWith('data:image/')) return false;
  if (!imageDataUrlComplete(dataUrl)) return false;
  const image = new Image();
  image.src = dataUrl;
  try {
    await decodeImage(image, 15000);
  } catch (_) {
    return false;
  }
  if (!(image.naturalWidth > 0 && image.naturalHeight > 0) && !/^data:image\/svg/.test(dataUrl)) return false;
  edit.setLogoImage(image, dataUrl, asEdit === true);
  return true;
}

function showLogoThumbnail() {
  const thumb = $('logoPreviewImg');
  const empty = $('logoPreviewEmpty');
  if (thumb) {
    thumb.hidden = !logoDataUrl;
    if (logoDataUrl) thumb.src = logoDataUrl;
  }
  if (empty) empty.hidden = !!logoDataUrl;
}

function readLogoFile(file) {
  if (!file) return;
  const reader = new FileReader();
  reader.onload = async () => {
    await adoptLogoDataUrl(reader.result, true);
  };
  reader.readAsDataURL(file);
}

function applyLogoTimingRows() {
  const row = $('logoTimeRow');
  if (row) row.hidden = $('logoTimingSelect').value !== 'custom';
}

function onLogoSettingChanged(event) {
  applyLogoTimingRows();
  // One field's typing is one undo step.
  const gesture = event && event.type === 'input' ? `logo:${event.target.id}` : null;
  edit.setLogoTexts(logoSettings(), gesture);
}

// Puts the branding controls in line with the edit's texts (after an undo).
function applyLogoTextsToControls(texts) {
  if (!texts) return;
  const set = (id, value) => {
    const el = $(id);
    if (el) el.value = value;
  };
  set('logoTextInput', texts.text);
  setSelectIfOffered($('logoPositionSelect'), texts.position);
  setSelectIfOffered($('logoTimingSelect'), texts.timing);
  set('logoStartInput', texts.startTime);
  set('logoEndInput', texts.endTime);
  applyLogoTimingRows();
}

// The overlays' views follow the edit: one redraw per change.
function overlaysFollowEdit(change) {
  const { parts, cause } = change;
  const whole = cause !== 'edit';
  // The list's own time fields have drawn their change already.
  if (parts.overlays && change.from !== 'list') renderActiveOverlaysList();
  if (parts.theme) markActiveThemeCard();
  if (parts.switch) applyOverlayToggleState();
  if (parts.style && change.from !== 'controls') applyOverlayStyleToControls();
  if (parts.logo) {
    if (cause === 'project') logoSwitchUsed = true;
    if (cause === 'undo') applyLogoTextsToControls(logoTexts);
    applyLogoToggleState();
    showLogoThumbnail();
  }
  if (whole || ((parts.overlays || parts.switch || parts.style || parts.logo) && !change.drag)) renderLiveOverlay();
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
  $('btnAddOverlay').addEventListener('click', addOverlayAtPlayhead);
  $('btnToggleOverlay').addEventListener('click', () => edit.setOverlaysEnabled(!overlaysEnabled));
  applyOverlayToggleState();
  renderThemeCards();
  renderActiveOverlaysList();

  Object.assign(editorApi, {
    drawScriptureOverlayOnCanvas,
    drawLogoOverlayOnCanvas,
    drawCaptionOnCanvas,
    shade,
    wrapText,
    wrapTextCenter,
    buildOverlayPngPayload,
    renderLiveOverlay,
    checkAndRenderOverlayForTime,
    addOverlay,
    adoptLogoDataUrl,
    overlays: () => overlays.map((ov) => ({ ...ov })),
    activeTheme: () => activeTheme,
    overlaysEnabled: () => overlaysEnabled,
    overlayStyle: () => ({ ...overlayStyle }),
    overlayStyleDefaults: () => ({ ...OVERLAY_STYLE_DEFAULTS }),
    selectedScripture: () => ({ ...selectedScripture }),
    logoState: () => ({ enabled: logoEnabled, hasImage: !!logoImage, dataUrl: logoDataUrl, ...logoSettings() }),
  });
}

function initLogoAndStyle() {
  for (const id of ['overlayAccentInput', 'overlayTextColorInput', 'overlaySizeSlider']) {
    $(id).addEventListener('input', onOverlayStyleChanged);
  }
  for (const id of ['overlayTextOverrideCheck', 'overlayFontSelect', 'overlayAnimSelect']) {
    $(id).addEventListener('change', onOverlayStyleChanged);
  }
  $('btnResetOverlayStyle').addEventListener('click', () => edit.setOverlayStyle(OVERLAY_STYLE_DEFAULTS));
  applyOverlayStyleToControls();

  const file = $('logoFileInput');
  file.addEventListener('change', () => {
    readLogoFile(file.files && file.files[0]);
    file.value = '';
  });
  $('logoTextInput').addEventListener('input', onLogoSettingChanged);
  $('logoStartInput').addEventListener('input', onLogoSettingChanged);
  $('logoEndInput').addEventListener('input', onLogoSettingChanged);
  $('logoPositionSelect').addEventListener('change', onLogoSettingChanged);
  $('logoTimingSelect').addEventListener('change', onLogoSettingChanged);
  $('btnToggleLogo').addEventListener('click', () => {
    logoSwitchUsed = true;
    edit.setLogoEnabled(!logoEnabled);
  });
  for (const id of ['logoTextInput', 'logoStartInput', 'logoEndInput', 'overlayAccentInput', 'overlayTextColorInput', 'overlaySizeSlider']) {
    $(id).addEventListener('change', edit.endGesture);
  }
  edit.adoptLogoTexts(logoSettings());
  edit.subscribe(overlaysFollowEdit);
  applyLogoTimingRows();
  applyLogoToggleState();
  showLogoThumbnail();

  // The cards and the branding block draw with installed fonts (the page has no web fonts),
  // which a canvas finds the moment it first draws with them: nothing is loaded ahead, so
  // start-up does not look up fourteen faces that nothing shows yet. Should a font still
  // arrive later, the verse layouts measured before then are measured again and the preview
  // is drawn anew.
  if (document.fonts && typeof document.fonts.addEventListener === 'function') {
    document.fonts.addEventListener('loadingdone', () => {
      clearVerseLayouts();
      renderLiveOverlay();
    });
  }
}
