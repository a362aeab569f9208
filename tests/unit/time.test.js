'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilTime } = require('./lib.js');

test('clock text of a time', () => {
  const cases = [
    [0, '00:00.00'], [65.4, '01:05.40'], [59.999, '00:59.99'], [3600, '60:00.00'],
    [-1, '00:00.00'], [NaN, '00:00.00'], [null, '00:00.00'], [Infinity, '00:00.00'], ['5', '00:00.00'],
  ];
  for (const [t, text] of cases) assert.equal(HomilTime.formatTime(t), text, `formatTime(${t})`);
});

test('a typed time', () => {
  const cases = [
    ['', 0], ['  ', 0], ['90', 90], ['1:30', 90], ['1:02:03.5', 3723.5], ['1:3x', 63], ['abc', 0],
    ['-3', -3], ['.5', 0.5], [' 2:00 ', 120], [null, 0], [42, 0],
    ['90s', 90], ['2:30', 150], ['01:23', 83], ['1:1:1', 3661], ['1:2:3:4', 1],
  ];
  for (const [text, seconds] of cases) assert.equal(HomilTime.parseTimecodeString(text), seconds, `parse(${JSON.stringify(text)})`);
});
