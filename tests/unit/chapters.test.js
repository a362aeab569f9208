'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilChapters } = require('./lib.js');

const uncut = [{ start: 0, end: 120 }];
const ov = (reference, startTime, endTime) => ({ reference, startTime, endTime });

test('the chapter list', () => {
  const cases = [
    ['three overlays; the one within 10 s of Welcome is left out',
      [ov('A 1:1', 5, 8), ov('B 1:1', 30, 33), ov('C 1:1', 60, 63)], uncut, '0:00 Welcome\n0:30 B 1:1\n1:00 C 1:1'],
    ['sorted by start', [ov('B 1:1', 50, 52), ov('A 1:1', 20, 22)], uncut, '0:00 Welcome\n0:20 A 1:1\n0:50 B 1:1'],
    ['fewer than three lines', [ov('A 1:1', 30, 33)], uncut, ''],
    ['no overlays', [], uncut, ''],
    ['equal starts keep their list order', [ov('Q 1:1', 40, 42), ov('P 1:1', 40, 41), ov('R 1:1', 52, 54)], uncut,
      '0:00 Welcome\n0:40 Q 1:1\n0:52 R 1:1'],
    ['the 10-second rule compares unrounded times', [ov('A 1:1', 10, 11), ov('B 1:1', 19.5, 20), ov('C 1:1', 20.2, 21)], uncut,
      '0:00 Welcome\n0:10 A 1:1\n0:20 C 1:1'],
    ['the first overlay under 10 s after 0 counts against Welcome', [ov('A 1:1', 9.99, 11), ov('B 1:1', 30, 31)], uncut, ''],
    ['overlays under 10 s apart: only the first of them', [ov('A', 20, 21), ov('B', 25, 26), ov('C', 29.9, 31), ov('D', 30, 31)], uncut,
      '0:00 Welcome\n0:20 A\n0:30 D'],
    ['timed to the cut; one wholly in deleted footage gives no mark',
      [ov('Late 1:1', 35, 36), ov('Gone 1:1', 12, 18), ov('Mid 1:1', 22, 24)], [{ start: 0, end: 10 }, { start: 20, end: 120 }],
      '0:00 Welcome\n0:12 Mid 1:1\n0:25 Late 1:1'],
    ['the first overlay not at 0 and the start cut away',
      [ov('A', 40, 41), ov('B', 55, 56)], [{ start: 25, end: 120 }], '0:00 Welcome\n0:15 A\n0:30 B'],
    ['the start cut away brings a mark within 10 s of Welcome', [ov('A', 30, 31), ov('B', 45, 46), ov('C', 60, 61)], [{ start: 25, end: 120 }],
      '0:00 Welcome\n0:20 B\n0:35 C'],
    ['every segment deleted', [ov('A 1:1', 5, 8), ov('B 1:1', 30, 33), ov('C 1:1', 60, 63)], [], ''],
    ['past the hour', [ov('A', 1800, 1801), ov('B', 3725, 3726)], [{ start: 0, end: 7200 }], '0:00 Welcome\n30:00 A\n1:02:05 B'],
  ];
  for (const [name, overlays, kept, expected] of cases) {
    assert.equal(HomilChapters.chapterList(overlays, kept), expected, name);
  }
});

test('the chapter clock', () => {
  const cases = [[3725, '1:02:05'], [65, '1:05'], [0, '0:00'], [-3, '0:00'], [59.99, '0:59'], [3600, '1:00:00'], [36000, '10:00:00']];
  for (const [t, text] of cases) assert.equal(HomilChapters.chapterClock(t), text, String(t));
});
