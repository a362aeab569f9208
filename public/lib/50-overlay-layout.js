// Overlay geometry: where each theme puts its box, its reference line and its verse on a frame
// of a given size, where the branding block goes, and the accent colours the themes derive.
// Pure: the frame size and the overlay style are handed in; the drawing itself is the page's.
const HomilOverlayLayout = (() => {
'use strict';

const DEFAULT_GOLD = [212, 175, 55];

// x rounded to the nearest whole number, halves upward.
function R(x) {
  return Math.floor(x + 0.5);
}

// A theme's text size: a fraction f of the frame height times the style's size knob.
function fontPx(h, f, scale) {
  return Math.max(8, R(h * f * scale));
}

// ---- Colours ----

// "#rrggbb", "rrggbb", "#rgb" or "rgb" as [r, g, b]; anything else is the default gold.
function parseAccent(accent) {
  if (typeof accent !== 'string') return DEFAULT_GOLD.slice();
  let hex = accent.trim();
  if (hex.startsWith('#')) hex = hex.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(hex)) hex = hex.split('').map((c) => c + c).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) return DEFAULT_GOLD.slice();
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

// The accent mixed towards white (a > 0) or black (a < 0) by |a|.
function shade(accent, a) {
  const target = a > 0 ? 255 : 0;
  const k = Math.abs(a);
  const [r, g, b] = parseAccent(accent).map((c) => R(c + (target - c) * k));
  return `rgb(${r}, ${g}, ${b})`;
}

function accentColour(accent) {
  const [r, g, b] = parseAccent(accent);
  return `rgb(${r}, ${g}, ${b})`;
}

function washedAccent(accent, alpha) {
  const [r, g, b] = parseAccent(accent);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

// ---- The eight themes ----

// The texts a theme shows for an overlay {reference, translation, text}.
function overlayTexts(theme, ov) {
  const straight = `"${ov.text}"`;
  const curly = `\u201C${ov.text}\u201D`;
  switch (theme) {
    case 'frosted-lower-third': return { reference: `${ov.reference} (${ov.translation})`, verse: straight };
    case 'full-card': return { reference: `— ${ov.reference} (${ov.translation}) —`, verse: straight };
    case 'centered-vignette': return { reference: ov.reference, verse: straight };
    case 'top-badge': return { reference: ov.reference, verse: straight };
    case 'gold-banner': return { reference: `${ov.reference} \u00B7 ${ov.translation}`.toUpperCase(), verse: curly };
    case 'light-card': return { reference: `${ov.reference} (${ov.translation})`, verse: curly };
    case 'midnight-gradient': return { reference: `— ${ov.reference} (${ov.translation})`, verse: curly };
    case 'gold-frame': return { reference: `${ov.reference} (${ov.translation})`, verse: curly };
    default: return null;
  }
}

// Each theme's places on a w by h frame for a style's size knob (`scale`): `box` (x, y, w, h and
// the corner radius), `reference` (size, x, baseline y, the width it may take, centred) and `verse` (the verse box of
// the fitting: size, lineHeight, first baseline y, bottom, width, and x, centred), plus what the
// theme draws besides.
const THEME_LAYOUTS = {
  'frosted-lower-third'(w, h, k) {
    const bw = R(0.88 * w);
    const bh = R(0.22 * h);
    const bx = R((w - bw) / 2);
    const by = h - R(0.05 * h) - bh;
    return {
      box: { x: bx, y: by, w: bw, h: bh, radius: 14 },
      strip: { x: bx, y: by, w: 8, h: bh },
      reference: { size: fontPx(h, 0.032, k), x: bx + 32, y: by + R(0.32 * bh), width: bw - 64, centred: false },
      verse: { size: fontPx(h, 0.028, k), lineHeight: fontPx(h, 0.036, k), y: by + R(0.6 * bh),
        bottom: Math.min(h, by + bh), width: bw - 64, x: bx + 32, centred: false },
    };
  },
  'full-card'(w, h, k) {
    const c = R(0.25 * h);
    const cx = w / 2;
    const cy = h / 2;
    const refSize = fontPx(h, 0.035, k);
    const refBaseline = cy + R(0.22 * h);
    return {
      fill: { x: 0, y: 0, w, h },
      cross: [{ x: cx - 8, y: cy - c / 2, w: 16, h: c }, { x: cx - c / 3, y: cy - c / 4, w: 0.66 * c, h: 16 }],
      reference: { size: refSize, x: cx, y: refBaseline, width: R(0.75 * w), centred: true },
      // The verse ends above the reference line.
      verse: { size: fontPx(h, 0.042, k), lineHeight: fontPx(h, 0.058, k), y: cy - R(0.05 * h),
        bottom: refBaseline - refSize, width: R(0.75 * w), x: cx, centred: true },
    };
  },
  'centered-vignette'(w, h, k) {
    const cx = w / 2;
    const cy = h / 2;
    const refSize = fontPx(h, 0.032, k);
    const refBaseline = cy + R(0.18 * h);
    return {
      fill: { x: 0, y: 0, w, h },
      vignette: { cx, cy, inner: 0.1 * w, outer: 0.6 * w },
      reference: { size: refSize, x: cx, y: refBaseline, width: R(0.8 * w), centred: true },
      verse: { size: fontPx(h, 0.038, k), lineHeight: fontPx(h, 0.052, k), y: cy - R(0.04 * h),
        bottom: refBaseline - refSize, width: R(0.8 * w), x: cx, centred: true },
    };
  },
  'top-badge'(w, h, k) {
    const bw = R(0.45 * w);
    const bh = R(0.14 * h);
    const bx = w - 30 - bw;
    const by = 30;
    return {
      box: { x: bx, y: by, w: bw, h: bh, radius: 10 },
      reference: { size: fontPx(h, 0.026, k), x: bx + 20, y: by + R(0.4 * bh), width: bw - 40, centred: false },
      verse: { size: fontPx(h, 0.022, k), lineHeight: R(0.028 * h), y: by + R(0.75 * bh),
        bottom: Math.min(h, by + bh), width: bw - 40, x: bx + 20, centred: false },
    };
  },
  'gold-banner'(w, h, k) {
    const bh = R(0.2 * h);
    const top = h - bh;
    const m = R(0.06 * w);
    return {
      band: { x: 0, y: top, w, h: bh },
      rule: { x: 0, y: top, w, h: Math.max(3, R(0.004 * h)) },
      reference: { size: fontPx(h, 0.026, k), x: m, y: top + R(0.28 * bh), width: w - 2 * m, centred: false },
      verse: { size: fontPx(h, 0.03, k), lineHeight: R(0.038 * h), y: top + R(0.55 * bh),
        bottom: h, width: w - 2 * m, x: m, centred: false },
    };
  },
  'light-card'(w, h, k) {
    const cw = R(0.72 * w);
    const ch = R(0.3 * h);
    const cx = R((w - cw) / 2);
    const cy = R(0.62 * h);
    const mid = cx + cw / 2;
    return {
      box: { x: cx, y: cy, w: cw, h: ch, radius: 16 },
      reference: { size: fontPx(h, 0.026, k), x: mid, y: cy + R(0.22 * ch), width: cw - R(0.08 * w), centred: true },
      verse: { size: fontPx(h, 0.028, k), lineHeight: R(0.036 * h), y: cy + R(0.45 * ch),
        bottom: Math.min(h, cy + ch), width: cw - R(0.08 * w), x: mid, centred: true },
    };
  },
  'midnight-gradient'(w, h, k) {
    const bandH = R(0.42 * h);
    const top = h - bandH;
    const m = R(0.07 * w);
    const refSize = fontPx(h, 0.026, k);
    const refBaseline = h - R(0.05 * h);
    return {
      band: { x: 0, y: top, w, h: bandH },
      reference: { size: refSize, x: m, y: refBaseline, width: w - 2 * m, centred: false },
      // The verse ends above the reference line.
      verse: { size: fontPx(h, 0.036, k), lineHeight: R(0.046 * h), y: top + R(0.42 * bandH),
        bottom: refBaseline - refSize, width: R(0.6 * w), x: m, centred: false },
    };
  },
  'gold-frame'(w, h, k) {
    const pw = R(0.64 * w);
    const ph = R(0.34 * h);
    const px = R((w - pw) / 2);
    const py = R((h - ph) / 2);
    const mid = px + pw / 2;
    return {
      box: { x: px, y: py, w: pw, h: ph, radius: 6 },
      frames: [{ x: px - 8, y: py - 8, w: pw + 16, h: ph + 16, lineWidth: 2 }, { x: px + 6, y: py + 6, w: pw - 12, h: ph - 12, lineWidth: 1 }],
      reference: { size: fontPx(h, 0.028, k), x: mid, y: py + R(0.2 * ph), width: pw - R(0.1 * w), centred: true },
      verse: { size: fontPx(h, 0.029, k), lineHeight: R(0.038 * h), y: py + R(0.42 * ph),
        bottom: Math.min(h, py + ph), width: pw - R(0.1 * w), x: mid, centred: true },
    };
  },
};

const THEME_IDS = Object.freeze(Object.keys(THEME_LAYOUTS));

// The places of `theme` on a w by h frame drawn with `style` (its `scale`); null for a theme
// that is none of the eight.
function themeLayout(theme, w, h, style) {
  if (!Object.prototype.hasOwnProperty.call(THEME_LAYOUTS, theme)) return null;
  const scale = style && Number(style.scale) > 0 ? Number(style.scale) : 1;
  return THEME_LAYOUTS[theme](w, h, scale);
}

// The themes' names, as their cards and messages show them.
const THEME_NAMES = Object.freeze({
  'frosted-lower-third': 'Frosted Lower-Third',
  'full-card': 'Full Screen Card',
  'centered-vignette': 'Centered Vignette',
  'top-badge': 'Top-Right Badge',
  'gold-banner': 'Gold Banner',
  'light-card': 'Light Card',
  'midnight-gradient': 'Midnight Fade',
  'gold-frame': 'Gold Frame',
});

// ---- Fitting the texts to their places ----

// A text keeps its theme's size wherever it fits its place. Where it would not (a long
// reference, a long passage, a tall 9:16 frame, a small one), the size is lowered in steps of a
// twentieth of the theme's size, down to the smallest size a congregation still reads: 1.5 % of
// the frame's height and never below 8 pixels (a theme's own size below that is kept). A text
// still too long at that size is cut and ends with an ellipsis, so nothing is drawn outside its
// place or the frame.
const TEXT_STEP_RATIO = 0.05;
const TEXT_FLOOR_RATIO = 0.015;
// Verse lines stay at least 1.2 sizes apart so they never overlap; a line reaches a quarter of
// its size below its baseline.
const VERSE_MIN_LINE_RATIO = 1.2;
const VERSE_DESCENT_RATIO = 0.25;

// The smallest size a text of the theme's `size` is lowered to on a frame h pixels high.
function textFloor(h, size) {
  return Math.min(size, Math.max(8, R(h * TEXT_FLOOR_RATIO)));
}

function sizeStep(size) {
  return Math.max(1, R(size * TEXT_STEP_RATIO));
}

// `line` cut to `width` and ended with an ellipsis: whole words while more than one is left,
// then characters. `measure` answers a text's width at the size in force.
function cutToWidth(measure, line, width) {
  const words = String(line).trimEnd().split(' ');
  let out = `${words.join(' ')}\u2026`;
  while (words.length > 1 && measure(out) > width) {
    words.pop();
    out = `${words.join(' ')}\u2026`;
  }
  const chars = [...words[0]];
  while (chars.length && measure(out) > width) {
    chars.pop();
    out = `${chars.join('')}\u2026`;
  }
  return measure(out) > width ? '' : out;
}

// One line (a reference) fitted to `width` from the theme's `size`: { size, text, cut }.
// measureAt(size) answers a function that measures a text at that size.
function fitLine(measureAt, text, size, floor, width) {
  const step = sizeStep(size);
  for (let s = size; ; s = Math.max(floor, s - step)) {
    const measure = measureAt(s);
    if (measure(text) <= width) return { size: s, text, cut: false };
    if (s <= floor) return { size: s, text: cutToWidth(measure, text, width), cut: true };
  }
}

// The left-aligned breaking (words are added while the line with the next word and a trailing
// space fits; the first word of a line always stays), stopped once `limit` lines are full: the
// lines (each with its trailing space), whether words were left over, and whether a word alone
// on its line is wider than the place.
function breakLines(measure, text, maxWidth, limit) {
  const words = String(text).split(' ');
  const lines = [];
  let line = '';
  let wide = false;
  for (let n = 0; n < words.length; n++) {
    const test = line + words[n] + ' ';
    if (n > 0 && measure(test) > maxWidth) {
      lines.push(line);
      if (lines.length >= limit) return { lines, more: true, wide };
      line = words[n] + ' ';
    } else {
      line = test;
    }
    if (line === words[n] + ' ' && measure(words[n]) > maxWidth) wide = true;
  }
  lines.push(line);
  return { lines, more: false, wide };
}

// The verse fitted between its first baseline and its place's bottom: box holds its text, the
// theme's size and lineHeight, y (first baseline), bottom (the lowest point the text may reach)
// and width. Answers { size, lineHeight, lines, cut }.
function fitVerse(measureAt, box, floor) {
  const step = sizeStep(box.size);
  for (let size = box.size; ; size = Math.max(floor, size - step)) {
    const lineHeight = Math.max(R((box.lineHeight * size) / box.size), R(VERSE_MIN_LINE_RATIO * size));
    const room = Math.max(1, Math.floor((box.bottom - R(VERSE_DESCENT_RATIO * size) - box.y) / lineHeight) + 1);
    const measure = measureAt(size);
    const broken = breakLines(measure, box.text, box.width, room);
    if ((!broken.more && !broken.wide) || size <= floor) {
      const { lines } = broken;
      let cut = broken.more;
      if (broken.more) lines[lines.length - 1] = cutToWidth(measure, lines[lines.length - 1], box.width);
      if (broken.wide) {
        lines.forEach((l, i) => {
          if (measure(l.trimEnd()) <= box.width) return;
          lines[i] = cutToWidth(measure, l, box.width);
          cut = true;
        });
      }
      return { size, lineHeight, lines, cut };
    }
  }
}

// An overlay {reference, translation, text} fitted to `theme` on a w by h frame: the theme's
// places and texts, the fitted reference line and verse, and whether any of it is cut.
// measureAt(kind, size) measures texts of kind "reference" or "verse" at a size; fitVerseWith
// (fitVerse unless given) fits the verse with the same arguments as fitVerse.
function fitOverlay(theme, w, h, style, ov, measureAt, fitVerseWith = fitVerse) {
  const layout = themeLayout(theme, w, h, style);
  if (!layout) return null;
  const texts = overlayTexts(theme, ov);
  const ref = layout.reference;
  const reference = fitLine((s) => measureAt('reference', s), texts.reference, ref.size, textFloor(h, ref.size), ref.width);
  const v = layout.verse;
  const verse = fitVerseWith((s) => measureAt('verse', s),
    { text: texts.verse, size: v.size, lineHeight: v.lineHeight, y: v.y, bottom: v.bottom, width: v.width },
    textFloor(h, v.size));
  return { layout, texts, reference, verse, cut: reference.cut || verse.cut };
}

// What the overlay's card and the designer say of an overlay whose text is cut in `theme`.
function cutNote(theme) {
  const name = THEME_NAMES[theme] || theme;
  // The full card is the roomiest theme: there is no larger one to offer.
  if (theme === 'full-card') return `Too long for ${name} at this size — shown cut; choose a shorter passage`;
  return `Too long for ${name} at this size — shown cut; choose ${THEME_NAMES['full-card']} or a shorter passage`;
}

// ---- The branding block ----

// The branding text's size on a frame h pixels high.
function logoTextSize(h) {
  return R(0.022 * h);
}

// The block on a w by h frame: the logo image's natural size (null without an image), the
// branding text's measured width and whether there is text, and the corner it goes to. Answers
// the block's top-left corner and size, the logo's place and size, and the text's size, gap and
// top.
function logoLayout(w, h, imageSize, textWidth, hasText, position) {
  const m = R(0.035 * h);
  let L = R(0.07 * h);
  let logoW = L;
  if (imageSize) {
    const iw = imageSize.width || 0;
    const ih = imageSize.height || 0;
    const natural = R(iw > 0 && ih > 0 ? (L * iw) / ih : L);
    logoW = Math.min(natural, R(0.25 * w));
    // A logo held to the width limit keeps its proportions: it gets lower, not squeezed.
    if (logoW < natural) L = Math.max(1, R((logoW * ih) / iw));
  }
  const textSize = logoTextSize(h);
  const gap = hasText ? R(0.008 * h) : 0;
  const blockW = Math.max(logoW, hasText ? textWidth : 0);
  const blockH = L + (hasText ? gap + textSize : 0);
  let x;
  let y;
  switch (position) {
    case 'top-left': x = m; y = m; break;
    case 'bottom-left': x = m; y = h - m - blockH; break;
    case 'bottom-right': x = w - m - blockW; y = h - m - blockH; break;
    default: x = w - m - blockW; y = m; break;
  }
  return {
    margin: m, x, y, width: blockW, height: blockH,
    logo: { x: x + (blockW - logoW) / 2, y, w: logoW, h: L },
    textSize, gap, textX: x + blockW / 2, textY: y + L + gap,
  };
}

return Object.freeze({
  R, fontPx, parseAccent, shade, accentColour, washedAccent,
  THEME_IDS, THEME_NAMES, overlayTexts, themeLayout, textFloor, fitLine, fitVerse, fitOverlay, cutNote,
  logoTextSize, logoLayout,
});
})();
