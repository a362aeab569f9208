'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilCaptions, HomilTimeline } = require('./lib.js');

const C = HomilCaptions;
const plain = (v) => JSON.parse(JSON.stringify(v));
const words = (list) => list.map(([text, start, end]) => ({ text, start, end }));
const cues = (list) => plain(C.cuesFromWords(words(list))).map((c) => [c.start, +c.end.toFixed(6), c.text]);
const dialogues = (doc) => (doc || '').split('\n').filter((l) => l.startsWith('Dialogue: '))
  .map((l) => l.slice('Dialogue: '.length).split(',')).map((p) => [p[1], p[2], p[3], p.slice(9).join(',')]);

test('cues from words', () => {
  const beginning = [['In', 0.0, 0.3], ['the', 0.3, 0.5], ['beginning', 0.5, 1.2]];
  const eleven = Array.from({ length: 11 }, (_, i) => [`w${i}`, +(i * 0.3).toFixed(2), +(i * 0.3 + 0.3).toFixed(2)]);
  const seconds = Array.from({ length: 8 }, (_, i) => [`s${i}`, i, i + 1]);
  const cases = [
    ['no words', [], []],
    ['a pause over the gap starts a new cue', [...beginning, ['God', 2.6, 2.9]],
      [[0, 1.55, 'In the beginning'], [2.6, 3.25, 'God']]],
    ['a short pause does not', [...beginning, ['God', 1.4, 1.7]], [[0, 2.05, 'In the beginning God']]],
    ['ten words at most; the tail stops at the next start', eleven,
      [[0, 3, eleven.slice(0, 10).map((w) => w[0]).join(' ')], [3, 3.65, 'w10']]],
    ['six seconds at most', seconds, [[0, 6, 's0 s1 s2 s3 s4 s5'], [6, 8.35, 's6 s7']]],
    ['one long word is a cue of its own', [['Selah', 0, 7.5], ['amen', 7.6, 8.0]], [[0, 7.6, 'Selah'], [7.6, 8.35, 'amen']]],
    ['missing numbers and text', [[null, 'x', undefined]], [[0, 0.35, '']]],
  ];
  for (const [name, given, expected] of cases) assert.deepEqual(cues(given), expected, name);
  assert.deepEqual(plain(C.cuesFromWords(undefined)), []);
});

test('where a caption goes over a scripture', () => {
  const cases = [['hide', false, 'bottom'], ['above', false, 'bottom'], ['hide', true, null], ['above', true, 'raised'], ['below', true, null]];
  for (const [mode, over, placement] of cases) assert.equal(C.captionPlacement(mode, over), placement, `${mode} ${over}`);
});

test('the caption layout at a frame size', () => {
  const cases = [
    // w, h, font size, border, side margin, margin, raised margin
    [1920, 1080, 49, 14, 192, 54, 389],
    [1080, 1920, 86, 24, 108, 96, 691],
    [640, 360, 24, 7, 64, 18, 130], // the font size is held at 24
    [1280, 720, 32, 9, 128, 36, 259],
  ];
  for (const [w, h, fontSize, outline, marginH, marginV, raisedV] of cases) {
    const L = C.captionLayout(w, h);
    assert.deepEqual([L.fontSize, L.outline, L.marginH, L.marginV, L.raisedV, L.lineHeight, L.maxTextWidth],
      [fontSize, outline, marginH, marginV, raisedV, fontSize, w - 2 * marginH], `${w}x${h}`);
  }
});

test('the caption box is the burned box', () => {
  // Measured on frames ffmpeg burned from the document: the box is the lines' cells grown by the
  // border, its bottom a border below the margin.
  const cases = [
    // w, h, text width, lines, raised, x, y, width, height
    [1920, 1080, 434, 1, false, 729, 963, 462, 77],
    [1920, 1080, 434, 1, true, 729, 628, 462, 77],
    [1920, 1080, 1322, 2, false, 285, 914, 1350, 126],
    [1280, 720, 281.5, 1, false, 490, 643, 300, 50],
    [1280, 720, 282, 1, true, 490, 420, 300, 50],
  ];
  for (const [w, h, textWidth, lines, raised, x, y, width, height] of cases) {
    const box = C.captionBox(w, h, textWidth, lines, raised);
    assert.deepEqual([box.x, box.y, box.width, box.height], [x, y, width, height], `${w}x${h} ${lines} ${raised}`);
    assert.equal(box.textTop, y + box.layout.outline);
  }
  assert.equal(C.captionBox(1920, 1080, 10, 0, false).height, 77, 'at least one line');
});

test('caption lines', () => {
  const measure = (t) => t.length * 10; // ten pixels a character
  const cases = [
    ['one', 100, ['one']],
    ['', 100, ['']],
    ['a very-long-word', 50, ['a', 'very-long-word']], // a line's first word always stays
    ['aaaa bbbb cccc', 140, ['aaaa bbbb cccc']], // a line exactly as wide as the room
    ['aaaa bbbb cccc', 130, ['aaaa bbbb', 'cccc']], // moving a word down would not even them out
    ['aa bb cc dd ee ff gg', 100, ['aa bb cc', 'dd ee', 'ff gg']], // greedy 'dd ee ff' + 'gg', evened out
    ['aa bb cc dd ee ff gg', 110, ['aa bb cc dd', 'ee ff gg']],
  ];
  for (const [text, max, lines] of cases) {
    const got = plain(C.wrapCaption(text, measure, max));
    assert.deepEqual(got, lines, text);
    assert.ok(got.every((l) => measure(l) <= max || !l.includes(' ')), text);
  }
});

const STYLES = 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding';
const EVENTS = 'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text';

test('the ASS document line by line', () => {
  const list = C.cuesFromWords(words([['love', 61.5, 61.9], ['{and}', 62.0, 62.4], ['peace', 62.5, 62.9], ['Be', 70.0, 70.5], ['still', 70.6, 71.0]]));
  const doc = C.captionDocument(list, 'hide', [], null, 1920, 1080);
  assert.deepEqual(doc.split('\n'), [
    '[Script Info]', 'ScriptType: v4.00+', 'PlayResX: 1920', 'PlayResY: 1080', 'WrapStyle: 0', '',
    '[V4+ Styles]', STYLES,
    'Style: Cap,Arial,49,&H00FFFFFF,&H00FFFFFF,&H00000000,&H5A000000,-1,0,0,0,100,100,0,0,3,14,0,2,192,192,54,1',
    'Style: CapRaised,Arial,49,&H00FFFFFF,&H00FFFFFF,&H00000000,&H5A000000,-1,0,0,0,100,100,0,0,3,14,0,2,192,192,389,1',
    '', '[Events]', EVENTS,
    'Dialogue: 0,0:01:01.50,0:01:03.25,Cap,,0,0,0,,love (and) peace',
    'Dialogue: 0,0:01:10.00,0:01:11.35,Cap,,0,0,0,,Be still',
  ]);
  assert.equal(C.captionDocument([], 'hide', [], null, 1920, 1080), null);
});

test('scriptures, cuts and the remapped times', () => {
  const cue = [{ start: 10, end: 12, text: 'Be still and know' }];
  const cases = [
    // yield, scripture ranges, style or null
    ['hide', [{ start: 11.5, end: 20 }], null],
    ['above', [{ start: 11.5, end: 20 }], 'CapRaised'],
    ['hide', [{ start: 12, end: 20 }], 'Cap'], // touching ends do not overlap
    ['hide', [{ start: 0, end: 10 }], 'Cap'],
    ['above', [], 'Cap'],
    ['hide', null, 'Cap'],
  ];
  for (const [mode, ranges, style] of cases) {
    assert.deepEqual(dialogues(C.captionDocument(cue, mode, ranges, null, 1920, 1080)).map((d) => d[2]), style ? [style] : [], `${mode} ${JSON.stringify(ranges)}`);
  }
  // Across deleted ranges: the kept footage of each cut.
  const cuts = [
    [[9, 12.5], []], // wholly deleted
    [[10.15, 12.5], []], // 0.15 s left
    [[10.5, 11], [['0:00:10.00', '0:00:11.50', 'Cap', 'Be still and know']]], // one event across the cut
    [[0, 2], [['0:00:08.00', '0:00:10.00', 'Cap', 'Be still and know']]],
  ];
  for (const [[a, b], expected] of cuts) {
    const kept = [{ start: 0, end: a }, { start: b, end: 60 }].filter((r) => r.end > r.start);
    const remap = HomilTimeline.buildOutputRemapper(kept);
    assert.deepEqual(dialogues(C.captionDocument(cue, 'hide', [], remap, 1920, 1080)), expected, `cut ${a}..${b}`);
  }
  // A remapper may answer [start, end] too.
  assert.deepEqual(dialogues(C.captionDocument(cue, 'hide', [], () => [1, 2], 1920, 1080))[0].slice(0, 2), ['0:00:01.00', '0:00:02.00']);
});

test('ASS times and escapes', () => {
  const times = [[3725.5, '1:02:05.50'], [0, '0:00:00.00'], [59.999, '0:00:59.99'], [1.15, '0:00:01.15'],
    [-0.5, '0:00:00.00'], [600.07, '0:10:00.07'], [NaN, '0:00:00.00'], [Infinity, '0:00:00.00'], [36000, '10:00:00.00']];
  for (const [t, text] of times) assert.equal(C.assTime(t), text, String(t));
  const escapes = [['love {and} peace', 'love (and) peace'], ['a}{b', 'a)(b'], ['two\nlines', 'two lines'],
    ['crlf\r\nend', 'crlf end'], ['{\\b1}bold', '(\\b1)bold'], ['back\\slash \\N', 'back\\slash \\N'],
    ['plain, text: ok', 'plain, text: ok'], ['lone\rcr', 'lone\rcr'], [42, '42']];
  for (const [given, expected] of escapes) assert.equal(C.assEscape(given), expected, JSON.stringify(given));
  // In a document the escaped text is the event's text, commas and all.
  const doc = C.captionDocument([{ start: 1, end: 2, text: 'a {b}\nc, d' }], 'hide', [], null, 640, 360);
  assert.equal(doc.split('\n').pop(), 'Dialogue: 0,0:00:01.00,0:00:02.00,Cap,,0,0,0,,a (b) c, d');
});

test('a cue shows only its words on kept footage', () => {
  const list = C.cuesFromWords(words([['group', 20.0, 20.4], ['will', 20.5, 20.8], ['meet', 20.9, 21.3], ['tonight', 21.4, 22.0],
    ['Alright', 24.0, 24.5], ['let', 24.6, 24.9], ['us', 25.0, 25.3], ['pray', 25.4, 26.0]]));
  assert.deepEqual(plain(list.map((c) => [c.start, +c.end.toFixed(6), c.text])), [[20, 22.35, 'group will meet tonight'], [24, 26.35, 'Alright let us pray']]);
  const cases = [
    // kept ranges, the events (output times and text)
    [[[0, 60]], [['0:00:20.00', '0:00:22.35', 'group will meet tonight'], ['0:00:24.00', '0:00:26.35', 'Alright let us pray']]],
    // The cut 21.0-24.95 takes "meet" (its middle is 21.1), "tonight", "Alright" and "let".
    [[[0, 21], [24.95, 60]], [['0:00:20.00', '0:00:21.00', 'group will'], ['0:00:21.00', '0:00:22.40', 'us pray']]],
    // What is kept of the second cue is only the silence after its last word: dropped.
    [[[0, 23], [26, 60]], [['0:00:20.00', '0:00:22.35', 'group will meet tonight']]],
    [[[22, 22.35], [26, 60]], []],
  ];
  for (const [kept, expected] of cases) {
    const remap = HomilTimeline.buildOutputRemapper(kept.map(([start, end]) => ({ start, end })));
    const got = dialogues(C.captionDocument(list, 'hide', [], remap, 1920, 1080)).map((d) => [d[0], d[1], d[3]]);
    assert.deepEqual(got, expected, JSON.stringify(kept));
  }
  // The preview asks the same of the cue under the playhead.
  const remap = HomilTimeline.buildOutputRemapper([{ start: 0, end: 20.7 }, { start: 25.1, end: 60 }]);
  assert.deepEqual(plain(list).map((c) => C.keptCueText(c, remap)), ['group will', 'us pray']);
  assert.deepEqual(plain(list).map((c) => C.keptCueText(c, HomilTimeline.buildOutputRemapper([{ start: 22.5, end: 22.9 }]))), [null, null]);
  // Without a remapper, or for a cue without its words, the cue stands whole.
  assert.equal(C.keptCueText(list[0], null), 'group will meet tonight');
  assert.equal(C.keptCueText({ start: 0, end: 1, text: 'Amen' }, remap), 'Amen');
  assert.equal(C.keptCueText(null, remap), null);
});

test('the preview bar\'s colours beside the burned ones', () => {
  // &HAABBGGRR (alpha 00 opaque) as [r, g, b, opacity].
  const ass = (c) => {
    const [, a, b, g, r] = c.match(/^&H([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})$/).map((x) => parseInt(x, 16));
    return [r, g, b, 1 - a / 255];
  };
  const css = (c) => {
    const hex = c.match(/^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i);
    if (hex) return [...hex.slice(1).map((x) => parseInt(x, 16)), 1];
    return c.match(/^rgba\((\d+), (\d+), (\d+), ([\d.]+)\)$/).slice(1).map(Number);
  };
  const burned = C.BURNED_COLOURS, preview = C.PREVIEW_COLOURS;
  // The burned style is the one the document writes.
  const doc = C.captionDocument([{ start: 0, end: 2, text: 'Grace' }], 'hide', [], null, 1920, 1080);
  const style = doc.split('\n').find((l) => l.startsWith('Style: Cap,')).split(',');
  assert.deepEqual(style.slice(3, 7), [burned.primary, burned.secondary, burned.outline, burned.back]);
  // The same white text (the preview's stands until the overlay style sets a text colour).
  assert.deepEqual(css(preview.text), ass(burned.primary));
  // The bar stands in for the burned box (the outline colour, opaque black): near black, but
  // not opaque.
  const [r, g, b, opacity] = css(preview.bar);
  const box = ass(burned.outline);
  assert.deepEqual(box, [0, 0, 0, 1]);
  assert.ok(Math.max(r, g, b) <= 16, preview.bar);
  assert.ok(opacity > 0.5 && opacity < box[3], preview.bar);
});
