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
// the corner radius), `reference` (size, x, baseline y, centred) and `verse` (the verse box of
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
      reference: { size: fontPx(h, 0.032, k), x: bx + 32, y: by + R(0.32 * bh), centred: false },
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
      reference: { size: refSize, x: cx, y: refBaseline, centred: true },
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
      reference: { size: refSize, x: cx, y: refBaseline, centred: true },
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
      reference: { size: fontPx(h, 0.026, k), x: bx + 20, y: by + R(0.4 * bh), centred: false },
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
      reference: { size: fontPx(h, 0.026, k), x: m, y: top + R(0.28 * bh), centred: false },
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
      reference: { size: fontPx(h, 0.026, k), x: mid, y: cy + R(0.22 * ch), centred: true },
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
      reference: { size: refSize, x: m, y: refBaseline, centred: false },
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
      reference: { size: fontPx(h, 0.028, k), x: mid, y: py + R(0.2 * ph), centred: true },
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
  THEME_IDS, overlayTexts, themeLayout, logoTextSize, logoLayout,
});
})();
