'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilImage } = require('./lib.js');

const PNG_END = Buffer.from([0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82]);
const url = (type, bytes) => `data:${type};base64,${Buffer.from(bytes).toString('base64')}`;
const png = Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.alloc(3000, 7), PNG_END]);
const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8]), Buffer.alloc(2000, 3), Buffer.from([0xff, 0xd9])]);
function webp(declared, actual) {
  const b = Buffer.alloc(actual + 8, 1);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(declared, 4);
  b.write('WEBP', 8, 'latin1');
  return b;
}

test('whether a data URL holds the whole image file', () => {
  const cases = [
    ['whole PNG', url('image/png', png), true],
    ['PNG cut short', url('image/png', png.subarray(0, 2000)), false],
    ['whole JPEG', url('image/jpeg', jpeg), true],
    ['JPEG cut short', url('image/jpeg', jpeg.subarray(0, 1500)), false],
    ['whole WebP', url('image/webp', webp(500, 500)), true],
    ['WebP shorter than its header says', url('image/webp', webp(900, 500)), false],
    ['another type is taken as it is', url('image/gif', Buffer.from('GIF89a')), true],
    ['not base64', 'data:image/svg+xml,<svg/>', true],
    ['not a data URL', 'file:///tmp/logo.png', false],
    ['broken base64', 'data:image/png;base64,@@@@', false],
  ];
  for (const [what, dataUrl, whole] of cases) assert.equal(HomilImage.imageDataUrlComplete(dataUrl), whole, what);
});

test('a decode that never settles is given up on', async () => {
  await assert.rejects(HomilImage.decodeImage({ decode: () => new Promise(() => {}) }, 20), /decode timed out/);
  await HomilImage.decodeImage({ decode: () => Promise.resolve() }, 1000);
});
