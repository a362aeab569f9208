'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilOverlayLayout } = require('./lib.js');

const O = HomilOverlayLayout;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('accent shades and their fallbacks', () => {
  const cases = [
    ['#d4af37', 0.45, 'rgb(231, 211, 145)'],
    ['#d4af37', -0.42, 'rgb(123, 102, 32)'],
    ['d4af37', 0.45, 'rgb(231, 211, 145)'],
    ['#fff', -0.5, 'rgb(128, 128, 128)'],
    ['not a colour', 0.45, 'rgb(231, 211, 145)'],
    ['#12345', -0.42, 'rgb(123, 102, 32)'],
    ['#000000', 1, 'rgb(255, 255, 255)'],
    [null, 0.45, 'rgb(231, 211, 145)'],
    [' #ABCDEF ', 0, 'rgb(171, 205, 239)'],
  ];
  for (const [accent, k, colour] of cases) assert.equal(O.shade(accent, k), colour, `${accent} ${k}`);
  assert.equal(O.accentColour('#abc'), 'rgb(170, 187, 204)');
  assert.equal(O.washedAccent('zz', 0.15), 'rgba(212, 175, 55, 0.15)');
});

test('theme places on a 1920x1080 frame', () => {
  const at100 = O.themeLayout('frosted-lower-third', 1920, 1080, { scale: 1 });
  assert.deepEqual(plain(at100.box), { x: 115, y: 788, w: 1690, h: 238, radius: 14 });
  assert.deepEqual(plain(at100.strip), { x: 115, y: 788, w: 8, h: 238 });
  assert.deepEqual(plain(at100.reference), { size: 35, x: 147, y: 864, centred: false });
  assert.deepEqual(plain(at100.verse), { size: 30, lineHeight: 39, y: 931, bottom: 1026, width: 1626, x: 147, centred: false });
  const at160 = O.themeLayout('frosted-lower-third', 1920, 1080, { scale: 1.6 });
  assert.deepEqual([at160.reference.size, at160.verse.size, at160.verse.lineHeight], [55, 48, 62]);
  assert.deepEqual(plain(at160.box), plain(at100.box), 'the size knob leaves the box');
  // The verse sizes each theme gives at 100 %.
  const own = { 'frosted-lower-third': 30, 'full-card': 45, 'centered-vignette': 41, 'top-badge': 24,
    'gold-banner': 32, 'light-card': 30, 'midnight-gradient': 39, 'gold-frame': 31 };
  assert.deepEqual([...O.THEME_IDS], Object.keys(own));
  for (const [theme, size] of Object.entries(own)) assert.equal(O.themeLayout(theme, 1920, 1080, { scale: 1 }).verse.size, size, theme);
  // Fixed pixels: the badge sits 30 px from the top right at every size.
  for (const [w, h] of [[1920, 1080], [320, 180]]) {
    const { box } = O.themeLayout('top-badge', w, h, { scale: 1 });
    assert.deepEqual([box.x + box.w, box.y], [w - 30, 30], `${w}x${h}`);
  }
});

test('every theme keeps its verse inside the frame and above its reference', () => {
  for (const theme of O.THEME_IDS) {
    for (const [w, h] of [[1920, 1080], [1080, 1920], [320, 180], [640, 360]]) {
      for (const scale of [0.7, 1, 1.6]) {
        const L = O.themeLayout(theme, w, h, { scale });
        const name = `${theme} ${w}x${h} ${scale}`;
        assert.ok(L.verse.bottom <= h && L.verse.y < L.verse.bottom, name);
        assert.ok(L.verse.width > 0 && L.verse.width <= w, name);
        assert.ok(L.reference.size >= 8 && L.verse.size >= 8, name);
        if (L.reference.y > L.verse.y) assert.equal(L.verse.bottom, L.reference.y - L.reference.size, name);
        if (L.box) assert.ok(L.box.x >= 0 && L.box.x + L.box.w <= w && L.box.y >= 0 && L.box.y + L.box.h <= h, name);
      }
    }
  }
});

test('a theme that is none of the eight, and a style without a size', () => {
  for (const theme of ['no-such-theme', '', undefined, 'toString', '__proto__']) {
    assert.equal(O.themeLayout(theme, 640, 360, { scale: 1 }), null, String(theme));
    assert.equal(O.overlayTexts(theme, { reference: 'x', translation: 'y', text: 'z' }), null, String(theme));
  }
  const plainStyle = plain(O.themeLayout('gold-frame', 1920, 1080, { scale: 1 }));
  for (const style of [null, {}, { scale: 0 }, { scale: 'big' }]) {
    assert.deepEqual(plain(O.themeLayout('gold-frame', 1920, 1080, style)), plainStyle, JSON.stringify(style));
  }
});

test('the texts each theme shows', () => {
  const ov = { reference: 'Ps 23:1', translation: 'NIV', text: 'The Lord is my shepherd' };
  const cases = {
    'frosted-lower-third': ['Ps 23:1 (NIV)', '"The Lord is my shepherd"'],
    'full-card': ['— Ps 23:1 (NIV) —', '"The Lord is my shepherd"'],
    'centered-vignette': ['Ps 23:1', '"The Lord is my shepherd"'],
    'top-badge': ['Ps 23:1', '"The Lord is my shepherd"'],
    'gold-banner': ['PS 23:1 \u00B7 NIV', '\u201CThe Lord is my shepherd\u201D'],
    'light-card': ['Ps 23:1 (NIV)', '\u201CThe Lord is my shepherd\u201D'],
    'midnight-gradient': ['— Ps 23:1 (NIV)', '\u201CThe Lord is my shepherd\u201D'],
    'gold-frame': ['Ps 23:1 (NIV)', '\u201CThe Lord is my shepherd\u201D'],
  };
  for (const [theme, [reference, verse]] of Object.entries(cases)) {
    assert.deepEqual(plain(O.overlayTexts(theme, ov)), { reference, verse }, theme);
  }
});

test('the branding block', () => {
  const cases = [
    // position, image, text width, with text → block x, y, logo box, text top
    ['top-left', null, 0, false, [38, 38, 76, 76], [38, 38, 76, 76], null],
    ['top-right', null, 0, false, [1806, 38, 76, 76], [1806, 38, 76, 76], null],
    ['bottom-left', null, 0, false, [38, 966, 76, 76], [38, 966, 76, 76], null],
    ['bottom-right', null, 0, false, [1806, 966, 76, 76], [1806, 966, 76, 76], null],
    ['anything else', null, 0, false, [1806, 38, 76, 76], [1806, 38, 76, 76], null],
    // Text 24 px high, 9 px below the logo; a wider text widens the block, the logo centred over it.
    ['top-left', null, 150, true, [38, 38, 150, 109], [75, 38, 76, 76], 123],
    // A wide image is held to a quarter of the width and gets lower, not squeezed.
    ['top-left', { width: 4000, height: 100 }, 0, false, [38, 38, 480, 12], [38, 38, 480, 12], null],
    ['top-left', { width: 200, height: 100 }, 0, false, [38, 38, 152, 76], [38, 38, 152, 76], null],
    ['top-left', { width: 0, height: 0 }, 0, false, [38, 38, 76, 76], [38, 38, 76, 76], null],
  ];
  for (const [position, image, textWidth, hasText, block, logo, textTop] of cases) {
    const L = O.logoLayout(1920, 1080, image, textWidth, hasText, position);
    const name = `${position} ${JSON.stringify(image)} ${hasText}`;
    assert.deepEqual([L.x, L.y, L.width, L.height], block, name);
    assert.deepEqual([L.logo.x, L.logo.y, L.logo.w, L.logo.h], logo, name);
    if (textTop !== null) assert.deepEqual([L.textSize, L.gap, L.textY, L.textX], [24, 9, textTop, L.x + L.width / 2], name);
    else assert.equal(L.gap, 0, name);
  }
  assert.equal(O.logoTextSize(1080), 24);
});
