'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilTimeline } = require('./lib.js');

const T = HomilTimeline;
const seg = (id, start, end, isDeleted = false) => ({ id, start, end, isDeleted });
const spans = (list) => Array.from(list, (s) => [s.start, s.end, s.isDeleted]);
// Plain copies: the lib's objects come from another context, whose prototypes differ.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('kept segments, output length and output time', () => {
  const cut = [seg('a', 0, 10), seg('b', 10, 20, true), seg('c', 20, 30), seg('d', 30, 60, true)];
  const cases = [
    // list, output length, [source time, output time]...
    ['empty', [], 0, [[0, 0], [5, 0]]],
    ['deleted only', [seg('a', 0, 60, true)], 0, [[0, 0], [30, 0], [60, 0]]],
    ['uncut', [seg('a', 0, 60)], 60, [[0, 0], [59.5, 59.5], [60, 60], [75, 60]]],
    ['cuts', cut, 20, [[0, 0], [10, 10], [15, 10], [20, 10], [25, 15], [30, 20], [45, 20], [99, 20]]],
    ['cut at 0', [seg('a', 0, 5, true), seg('b', 5, 60)], 55, [[0, 0], [4.9, 0], [5, 0], [6, 1], [60, 55]]],
    ['cut at the end', [seg('a', 0, 50), seg('b', 50, 60, true)], 50, [[50, 50], [55, 50], [60, 50]]],
  ];
  for (const [name, list, length, times] of cases) {
    assert.equal(T.outputDurationOf(list), length, name);
    assert.deepEqual(plain(T.keptSegments(list)), list.filter((s) => !s.isDeleted), name);
    for (const [t, out] of times) assert.equal(T.outputTimeIn(list, t), out, `${name} at ${t}`);
  }
  assert.deepEqual(plain(T.keptSegments(undefined)), []);
  // The appended clips add their lengths; one whose length is not known adds nothing.
  assert.equal(T.appendedDurationOf([{ duration: 5 }, { duration: null }, { duration: 2.5 }, {}]), 7.5);
  assert.equal(T.appendedDurationOf(undefined), 0);
});

test('source ranges remapped onto the output timeline', () => {
  // Kept 0..10 and 20..30 given out of order; the output is 0..20.
  const map = T.buildOutputRemapper([{ start: 20, end: 30 }, { start: 0, end: 10 }]);
  const cases = [
    [[5, 25], { start: 5, end: 15 }],
    [[12, 18], null], // wholly in the cut
    [[25, 35], { start: 15, end: 20 }], // runs past the end
    [[10, 20], null], // touches both kept pieces only at their ends
    [[0, 30], { start: 0, end: 20 }],
    [[-5, 2], { start: 0, end: 2 }],
    [[30, 40], null],
    [[9.5, 20.5], { start: 9.5, end: 10.5 }], // across the cut: one continuous range
  ];
  for (const [[a, b], out] of cases) assert.deepEqual(plain(map(a, b)), out, `${a}..${b}`);
  for (const kept of [[], null, undefined]) assert.equal(T.buildOutputRemapper(kept)(0, 10), null);
});

test('a split', () => {
  const list = [seg('a', 0, 10), seg('b', 10, 20, true), seg('c', 20, 20.1)];
  const cases = [
    // t, spans after or null, selected
    [5, [[0, 5, false], [5, 10, false], [10, 20, true], [20, 20.1, false]], 'seg_7_2'],
    [15, [[0, 10, false], [10, 15, true], [15, 20, true], [20, 20.1, false]], 'seg_7_2'],
    [20.05, [[0, 10, false], [10, 20, true], [20, 20.05, false], [20.05, 20.1, false]], 'seg_7_2'], // inside a tiny segment
    [0, null], [10, null], [20, null], [20.1, null], [25, null], [-1, null],
  ];
  for (const [t, after, selected] of cases) {
    const got = T.splitSegmentsAt(list, t, 7);
    if (!after) {
      assert.equal(got, null, `split at ${t}`);
      continue;
    }
    assert.deepEqual(spans(got.list), after, `split at ${t}`);
    assert.equal(got.selected, selected);
    assert.deepEqual(Array.from(got.list, (s) => s.id).filter((id) => id.startsWith('seg_7')), ['seg_7_1', 'seg_7_2']);
  }
  assert.equal(T.splitSegmentsAt([], 1, 7), null);
  assert.deepEqual(spans(list), [[0, 10, false], [10, 20, true], [20, 20.1, false]], 'the given list is untouched');
  // Lists with gaps (found by halving) and out of order (the first holding t in list order).
  const others = [
    ['gaps', [seg('a', 0, 4), seg('b', 6, 10)], 5, null],
    ['gaps', [seg('a', 0, 4), seg('b', 6, 10)], 7, [[0, 4, false], [6, 7, false], [7, 10, false]]],
    ['reversed', [seg('b', 10, 20), seg('a', 0, 10)], 5, [[10, 20, false], [0, 5, false], [5, 10, false]]],
    ['overlapping', [seg('a', 0, 10), seg('b', 5, 20)], 7, [[0, 7, false], [7, 10, false], [5, 20, false]]],
    ['overlapping', [seg('a', 0, 10), seg('b', 5, 20)], 12, [[0, 10, false], [5, 12, false], [12, 20, false]]],
  ];
  for (const [name, given, t, after] of others) {
    const got = T.splitSegmentsAt(given, t, 7);
    assert.deepEqual(got && spans(got.list), after, `${name}, split at ${t}`);
  }
});

test('the I and O trims', () => {
  const list = [seg('a', 0, 10), seg('b', 10, 20, true), seg('c', 20, 30)];
  const cases = [
    ['in', 5, [[0, 5, true], [5, 10, false], [10, 20, true], [20, 30, false]]],
    ['out', 5, [[0, 5, false], [5, 10, true], [10, 20, true], [20, 30, false]]],
    ['out', 29.85, [[0, 10, false], [10, 20, true], [20, 29.85, false], [29.85, 30, true]]],
    ['in', 0.05, null], // within 0.1 s of the clip's start
    ['out', 9.95, null], // within 0.1 s of its end
    ['in', 15, null], // over a deleted clip
    ['out', 40, null],
  ];
  for (const [side, t, after] of cases) {
    const got = T.trimSegmentsAt(list, t, side, 3);
    if (!after) {
      assert.equal(got, null, `${side} at ${t}`);
      continue;
    }
    assert.deepEqual(spans(got.list), after, `${side} at ${t}`);
    assert.equal(got.selected, 'seg_3_kept');
    assert.ok(got.list.some((s) => s.id === 'seg_3_cut' && s.isDeleted));
  }
  assert.equal(T.trimSegmentsAt([], 5, 'in', 3), null);
  assert.equal(T.trimSegmentsAt([seg('a', 0, 60, true)], 30, 'out', 3), null);
});

test('deleting a source range', () => {
  const whole = [seg('a', 0, 60)];
  const cases = [
    ['inside one clip', whole, 10, 20, [[0, 10, false], [10, 20, true], [20, 60, false]]],
    ['from 0', whole, 0, 5, [[0, 5, true], [5, 60, false]]],
    ['to the end', whole, 50, 60, [[0, 50, false], [50, 60, true]]],
    ['everything', whole, 0, 60, [[0, 60, true]]],
    ['across clips', [seg('a', 0, 10), seg('b', 10, 20), seg('c', 20, 30)], 5, 25,
      [[0, 5, false], [5, 10, true], [10, 20, true], [20, 25, true], [25, 30, false]]],
    ['edges within 0.05 s are not cut', [seg('a', 0, 10), seg('b', 10, 20)], 9.97, 20,
      [[0, 10, false], [10, 20, true]]],
    ['in a deleted clip stays deleted', [seg('a', 0, 10, true), seg('b', 10, 20)], 2, 4,
      [[0, 2, true], [2, 4, true], [4, 10, true], [10, 20, false]]],
    ['empty list', [], 1, 2, []],
  ];
  for (const [name, list, from, to, after] of cases) {
    const before = JSON.stringify(list);
    assert.deepEqual(spans(T.deleteRangeIn(list, from, to, 9)), after, name);
    assert.equal(JSON.stringify(list), before, `${name}: the given list is untouched`);
  }
  const ids = T.deleteRangeIn(whole, 10, 20, 9).map((s) => s.id);
  assert.equal(new Set(ids).size, ids.length);
  assert.ok(ids.every((id) => /^seg_9_[0-9a-z]{4}_[ab]$/.test(id)), ids.join());
});

test('a clone is a copy with a truth value for isDeleted', () => {
  const list = [{ id: 'a', start: 0, end: 1, extra: 1 }, { id: 'b', start: 1, end: 2, isDeleted: 1 }];
  const copy = T.cloneSegments(list);
  assert.deepEqual(plain(copy), [{ id: 'a', start: 0, end: 1, isDeleted: false }, { id: 'b', start: 1, end: 2, isDeleted: true }]);
  copy[0].start = 5;
  assert.equal(list[0].start, 0);
  assert.deepEqual(plain(T.cloneSegments([])), []);
});

test('ruler steps', () => {
  const cases = [
    // duration, width, count, raw, major, minor
    [45 * 60, 1100, 10, 270, 300, 150],
    [60, 800, 7, 60 / 7, 10, 2],
    [60, 100, 4, 15, 15, 3], // at least four steps however narrow
    [10, 1000, 9, 10 / 9, 5, 1],
    [0, 800, 7, 0, 5, 1],
    [2 * 3600, 880, 8, 900, 900, 450], // hours
    [5 * 3600, 880, 8, 2250, 3600, 1800],
    [100000, 440, 4, 25000, 3600, 1800], // beyond the largest step: an hour
  ];
  for (const [duration, width, count, raw, major, minor] of cases) {
    assert.deepEqual(plain(T.rulerSteps(duration, width)), { count, raw, major, minor }, `${duration} s in ${width} px`);
  }
});

test('finding a time in a long list', () => {
  const ordered = [seg('a', 0, 10), seg('b', 10, 20, true), seg('c', 20, 30), seg('d', 30, 30)];
  const cases = [
    // t, first index whose clip ends after t
    [-1, 0], [0, 0], [9.99, 0], [10, 1], [15, 1], [20, 2], [29.9, 2], [30, 4], [99, 4],
  ];
  for (const [t, index] of cases) assert.equal(T.firstEndingAfter(ordered, t), index, `at ${t}`);
  assert.equal(T.firstEndingAfter([], 5), 0);
  const orders = [
    ['in order', ordered, true],
    ['empty', [], true],
    ['overlapping', [seg('a', 0, 10), seg('b', 5, 20)], false],
    ['reversed', [seg('a', 10, 20), seg('b', 0, 10)], false],
    ['backwards clip', [seg('a', 10, 5)], false],
  ];
  for (const [name, list, inOrder] of orders) {
    assert.equal(T.segmentsInOrder(list), inOrder, name);
    // The answer is kept for the same list.
    assert.equal(T.segmentsInOrder(list), inOrder, `${name}, asked again`);
  }
});

test('the first index where a test starts to hold', () => {
  const values = [1, 3, 3, 5, 8];
  const cases = [
    // lo, hi, the least value that passes, the answer
    [0, 5, 0, 0], [0, 5, 3, 1], [0, 5, 4, 3], [0, 5, 8, 4], [0, 5, 9, 5], [2, 4, 1, 2], [2, 4, 9, 4], [3, 3, 0, 3],
  ];
  for (const [lo, hi, least, want] of cases) {
    assert.equal(T.firstIndexWhere(lo, hi, (i) => values[i] >= least), want, `[${lo}, ${hi}) from ${least}`);
  }
});

// A random list of overlays: many short ones, some long, some backwards, some sharing times.
function randomOverlays(n, seed) {
  let x = seed;
  const rand = () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
  const list = [];
  for (let i = 0; i < n; i++) {
    const start = Math.round(rand() * 7200 * 100) / 100;
    const roll = rand();
    const length = roll < 0.05 ? rand() * 7200 : roll < 0.1 ? -rand() * 10 : rand() * 20;
    list.push({ id: `ov_${i}`, startTime: start, endTime: roll < 0.15 && roll >= 0.1 ? start : start + length });
  }
  return list;
}

test('the overlay at a time, found in an index as a walk of the list finds it', () => {
  const walk = (list, t) => list.find((ov) => ov.startTime <= t && t <= ov.endTime) || null;
  const lists = [
    ['empty', []],
    ['one', [{ id: 'a', startTime: 10, endTime: 20 }]],
    ['one instant', [{ id: 'a', startTime: 10, endTime: 10 }]],
    ['backwards only', [{ id: 'a', startTime: 20, endTime: 10 }]],
    ['nested, later wider', [{ id: 'a', startTime: 10, endTime: 11 }, { id: 'b', startTime: 0, endTime: 100 }]],
    ['nested, earlier wider', [{ id: 'b', startTime: 0, endTime: 100 }, { id: 'a', startTime: 10, endTime: 11 }]],
    ['random 500', randomOverlays(500, 7)],
    ['random 5000', randomOverlays(5000, 11)],
  ];
  for (const [name, list] of lists) {
    const index = T.overlayTimeIndex(list);
    const times = [-1, 0, 10, 10.5, 11, 20, 100, 7200, 9000];
    for (let k = 0; k < 400; k++) times.push(Math.round(k * 18.37 * 100) / 100);
    for (const ov of list.slice(0, 200)) times.push(ov.startTime, ov.endTime);
    for (const t of times) assert.equal(T.overlayAtIn(index, t), walk(list, t), `${name} at ${t}`);
  }
});

test('overlays in the order of their starts, with the latest end so far', () => {
  const list = [
    { startTime: 5, endTime: 6 }, { startTime: 1, endTime: 9 }, { startTime: 5, endTime: 5.5 }, { startTime: 0, endTime: 2 },
  ];
  const order = T.overlayStartOrder(list);
  assert.deepEqual(Array.from(order.byStart), [3, 1, 0, 2]);
  assert.deepEqual(Array.from(order.maxEnd), [2, 9, 9, 9]);
  assert.deepEqual(Array.from(T.overlayStartOrder([]).byStart), []);
});

test('deleted clips counted before each index', () => {
  const list = [seg('a', 0, 1, true), seg('b', 1, 2), seg('c', 2, 3, true), seg('d', 3, 4, true)];
  assert.deepEqual(Array.from(T.cutCountsBefore(list)), [0, 1, 1, 2, 3]);
  assert.deepEqual(Array.from(T.cutCountsBefore([])), [0]);
});

test('overlapping overlay markers take lanes of their own', () => {
  const ov = (startTime, endTime) => ({ startTime, endTime });
  const cases = [
    // overlays, least length, lanes in list order, lane count
    [[], 0, [], 1],
    [[ov(10, 20), ov(10, 15)], 0, [0, 1], 2],
    // Touching markers share a lane; a later one takes the first lane free again.
    [[ov(0, 5), ov(5, 9), ov(2, 6), ov(7, 8)], 0, [0, 0, 1, 1], 2],
    [[ov(0, 30), ov(5, 10), ov(6, 8), ov(12, 14)], 0, [0, 1, 2, 1], 3],
    // The list order is kept; lanes follow the starts.
    [[ov(40, 45), ov(0, 50), ov(41, 42)], 0, [1, 0, 2], 3],
    // Markers drawn wider than their times (the least width) count as that wide.
    [[ov(1, 1.1), ov(1.5, 2)], 1, [0, 1], 2],
    [[ov(1, 1.1), ov(2, 3)], 1, [0, 0], 1],
  ];
  for (const [list, least, lanes, count] of cases) {
    const got = T.overlayLanes(list, least);
    assert.deepEqual([Array.from(got.lanes), got.count], [lanes, count], JSON.stringify(list));
  }
});
