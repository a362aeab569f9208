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
  assert.deepEqual(plain(at100.reference), { size: 35, x: 147, y: 864, width: 1626, centred: false });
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

// A stand-in for the page's text measuring: every character as wide as a fixed share of the size
// (bold references wider than italic verses), so fitting can be checked without a canvas.
const measureAt = (kind, size) => (text) => [...String(text)].length * size * (kind === 'reference' ? 0.62 : 0.5);
const SIZES = Array.from({ length: 19 }, (_, i) => (70 + 5 * i) / 100);
const FRAMES = [[1920, 1080], [1080, 1920], [320, 180]];
const PSALM = Array.from({ length: 400 }, (_, i) => `Blessed are the undefiled in the way, who walk in the law of the LORD ${i}.`).join(' ');
const OVERLAYS = [
  { reference: 'John 3:16', translation: 'KJV', text: 'For God so loved the world' },
  { reference: '1 Thessalonians 4:16-17', translation: 'KJV', text: 'For the Lord himself shall descend from heaven with a shout, with the voice of the archangel, and with the trump of God: and the dead in Christ shall rise first' },
  { reference: 'Psalm 119', translation: 'KJV', text: PSALM },
  { reference: 'Maher-shalal-hash-baz'.repeat(6), translation: 'KJV', text: 'Mahershalalhashbaz'.repeat(20) },
];

test('the floor a text is lowered to', () => {
  const cases = [[1080, 30, 16], [1920, 60, 29], [1080, 12, 12], [180, 20, 8], [180, 8, 8], [360, 40, 8], [2160, 70, 32]];
  for (const [h, size, floor] of cases) assert.equal(O.textFloor(h, size), floor, `${h} ${size}`);
});

test('every text of every theme lies inside its place and the frame, at every size', () => {
  for (const theme of O.THEME_IDS) {
    for (const [w, h] of FRAMES) {
      for (const scale of SIZES) {
        for (const ov of OVERLAYS) {
          const name = `${theme} ${w}x${h} ${scale} ${ov.reference.slice(0, 20)}`;
          const F = O.fitOverlay(theme, w, h, { scale }, ov, measureAt);
          const { reference: ref, verse } = F.layout;
          const inside = (kind, text, size, x, y, width, centred) => {
            const wide = measureAt(kind, size)(String(text).trimEnd());
            const left = centred ? x - wide / 2 : x;
            assert.ok(wide <= width, `${name}: ${kind} wider than its place`);
            assert.ok(left >= 0 && left + wide <= w, `${name}: ${kind} across the frame's side`);
            assert.ok(y - size >= 0 && y + O.R(0.25 * size) <= h, `${name}: ${kind} across the frame's top or bottom`);
          };
          const readable = (size, own) => {
            assert.ok(size <= own && size >= Math.min(own, Math.max(8, O.R(0.015 * h))), `${name}: size ${size}`);
          };
          readable(F.reference.size, ref.size);
          inside('reference', F.reference.text, F.reference.size, ref.x, ref.y, ref.width, ref.centred);
          readable(F.verse.size, verse.size);
          F.verse.lines.forEach((line, i) => {
            inside('verse', line, F.verse.size, verse.x, verse.y + i * F.verse.lineHeight, verse.width, verse.centred);
          });
          const last = verse.y + (F.verse.lines.length - 1) * F.verse.lineHeight;
          if (F.verse.lines.length > 1) assert.ok(last + O.R(0.25 * F.verse.size) <= verse.bottom, `${name}: below the box`);
          // Cut only at the floor, and said to be.
          if (F.reference.cut) assert.equal(F.reference.size, O.textFloor(h, ref.size), name);
          if (F.verse.cut) assert.equal(F.verse.size, O.textFloor(h, verse.size), name);
          assert.equal(F.cut, F.reference.cut || F.verse.cut, name);
        }
      }
    }
  }
});

test('a text keeps its theme size where it fits and is cut only when it must', () => {
  const short = O.fitOverlay('frosted-lower-third', 1920, 1080, { scale: 1 }, OVERLAYS[0], measureAt);
  assert.deepEqual([short.reference.size, short.verse.size, short.cut], [35, 30, false]);
  assert.deepEqual(plain(short.verse.lines), ['"For God so loved the world" ']);
  // The full card's reference in 9:16 at 100 %: lowered, not cut.
  const card = O.fitOverlay('full-card', 1080, 1920, { scale: 1 }, OVERLAYS[1], measureAt);
  assert.equal(card.reference.text, '— 1 Thessalonians 4:16-17 (KJV) —');
  assert.ok(card.reference.size < 67 && !card.reference.cut, card.reference.size);
  // A chapter in the top badge: at the floor, cut with an ellipsis.
  const badge = O.fitOverlay('top-badge', 1920, 1080, { scale: 1 }, OVERLAYS[2], measureAt);
  assert.deepEqual([badge.verse.size, badge.verse.cut, badge.cut], [16, true, true]);
  assert.ok(badge.verse.lines.at(-1).endsWith('\u2026'));
  // A word wider than the place is cut within the word.
  const word = O.fitOverlay('top-badge', 320, 180, { scale: 1 }, OVERLAYS[3], measureAt);
  assert.ok(word.reference.cut && word.reference.text.endsWith('\u2026') && word.verse.lines[0].endsWith('\u2026'));
});

test('what is said of a cut overlay', () => {
  assert.equal(O.cutNote('top-badge'),
    'Too long for Top-Right Badge at this size — shown cut; choose Full Screen Card or a shorter passage');
  assert.equal(O.cutNote('frosted-lower-third'),
    'Too long for Frosted Lower-Third at this size — shown cut; choose Full Screen Card or a shorter passage');
  assert.equal(O.cutNote('full-card'), 'Too long for Full Screen Card at this size — shown cut; choose a shorter passage');
  assert.deepEqual(Object.keys(O.THEME_NAMES), [...O.THEME_IDS]);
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
