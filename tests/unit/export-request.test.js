'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilExportRequest: R } = require('./lib.js');

const plain = (value) => JSON.parse(JSON.stringify(value));
// The remapper of kept ranges onto the output timeline, as the timeline builds it.
function remapperOf(kept) {
  let offset = 0;
  const pieces = kept.map((k) => { const p = { ...k, offset }; offset += k.end - k.start; return p; });
  return (start, end) => {
    let a = null; let b = null;
    for (const p of pieces) {
      const s = Math.max(start, p.start); const e = Math.min(end, p.end);
      if (!(e > s)) continue;
      if (a === null) a = p.offset + s - p.start;
      b = p.offset + e - p.start;
    }
    return a === null ? null : { start: a, end: b };
  };
}
const edit = (over) => ({
  sourcePath: '/v/a.mp4', duration: 100,
  segments: [{ id: 'a', start: 0, end: 10, isDeleted: false }, { id: 'b', start: 10, end: 40, isDeleted: true }, { id: 'c', start: 40, end: 100, isDeleted: false }],
  music: null, videoVolume: 100, musicVolume: 30, clips: [], overlayStyle: { animation: 'fade' }, ...over,
});
const parts = (e, over) => {
  const kept = R.keptRanges(e.segments);
  return { images: [], remapRange: remapperOf(kept), encoding: { videoCodec: 'h264', container: 'mp4' }, ...over };
};

test('the full export carries the kept segments and the choices in a fixed order', () => {
  const e = edit();
  const p = plain(R.forEdit(e, { filename: ' Out ', resolution: '720p', normalizeAudio: false, format: 'mobile', mobileFraming: 'center' }, parts(e)));
  assert.deepEqual(Object.keys(p), ['sourcePath', 'segments', 'overlays', 'resolution', 'normalizeAudio', 'format', 'mobileFraming',
    'outputName', 'videoVolume', 'musicTrack', 'extraClips', 'overlayAnimation', 'videoCodec', 'container']);
  assert.deepEqual(p.segments, [{ start: 0, end: 10 }, { start: 40, end: 100 }]);
  assert.equal(p.outputName, 'Out');
  assert.deepEqual([p.resolution, p.normalizeAudio, p.format, p.mobileFraming], ['720p', false, 'mobile', 'center']);
});

test('each choice falls back to the dialog\'s starting value', () => {
  const rows = [
    [{}, ['source', true, 'widescreen', 'follow', '']],
    [{ resolution: '', format: '', mobileFraming: '' }, ['source', true, 'widescreen', 'follow', '']],
    [{ normalizeAudio: 'no' }, ['source', true, 'widescreen', 'follow', '']],
    [{ resolution: '1080p', normalizeAudio: false, format: 'mobile', mobileFraming: 'left', filename: 'x' }, ['1080p', false, 'mobile', 'left', 'x']],
  ];
  for (const [choices, want] of rows) {
    const e = edit();
    const p = R.forEdit(e, choices, parts(e));
    assert.deepEqual([p.resolution, p.normalizeAudio, p.format, p.mobileFraming, p.outputName], want, JSON.stringify(choices));
  }
});

test('overlays are re-timed onto the output; one wholly in cut footage is dropped', () => {
  const e = edit();
  const images = [
    { image: 'a', startTime: 5, endTime: 15 },
    { image: 'b', startTime: 20, endTime: 30 },
    { image: 'c', startTime: 45, endTime: 50 },
  ];
  const p = plain(R.forEdit(e, {}, parts(e, { images })));
  assert.deepEqual(p.overlays, [{ image: 'a', startTime: 5, endTime: 10 }, { image: 'c', startTime: 15, endTime: 20 }]);
});

test('music: its typed times, re-timed, at its level; none when it lies in cut footage', () => {
  const rows = [
    [null, 30, null],
    [{ sourcePath: '/m.mp3', startTime: '00:00.00', endTime: '' }, 30, { sourcePath: '/m.mp3', startTime: 0, endTime: 70, volume: 0.3 }],
    [{ sourcePath: '/m.mp3', startTime: '00:45.00', endTime: '01:00.00' }, 150, { sourcePath: '/m.mp3', startTime: 15, endTime: 30, volume: 1.5 }],
    [{ sourcePath: '/m.mp3', startTime: '00:15.00', endTime: '00:30.00' }, 30, null],
  ];
  for (const [music, musicVolume, want] of rows) {
    const e = edit({ music, musicVolume });
    assert.deepEqual(plain(R.forEdit(e, {}, parts(e)).musicTrack), want, JSON.stringify(music));
  }
});

test('appended clips, video level, animation, captions, folder and overrides', () => {
  const e = edit({ clips: [{ id: 'c1', sourcePath: '/c/1.mp4' }, { id: 'c2', sourcePath: '/c/2.mp4' }], videoVolume: 50, overlayStyle: { animation: 'slide' } });
  const p = plain(R.forEdit(e, {}, parts(e, { captionsAss: '[Script Info]', outputDir: '/out', overrides: { outputName: 'Pack' } })));
  assert.deepEqual(p.extraClips, ['/c/1.mp4', '/c/2.mp4']);
  assert.equal(p.videoVolume, 0.5);
  assert.equal(p.overlayAnimation, 'slide');
  assert.equal(p.captionsAss, '[Script Info]');
  assert.equal(p.outputDir, '/out');
  assert.equal(p.outputName, 'Pack');
  assert.deepEqual(Object.keys(p).slice(0, 6), ['sourcePath', 'segments', 'overlays', 'resolution', 'normalizeAudio', 'captionsAss']);
  const bare = plain(R.forEdit(e, {}, parts(e)));
  assert.equal('captionsAss' in bare || 'outputDir' in bare, false);
});

test('a clip: its own ranges of its own video, ordered, without music or appended clips', () => {
  const e = edit({ music: { sourcePath: '/m.mp3', startTime: '', endTime: '' }, clips: [{ sourcePath: '/c.mp4' }], videoVolume: 80 });
  const ranges = R.clipRanges([{ start: 50, end: 60, text: 'b' }, { start: 5, end: 8 }]);
  assert.deepEqual(plain(ranges), [{ start: 5, end: 8 }, { start: 50, end: 60 }]);
  const images = [{ image: 'a', startTime: 6, endTime: 7 }, { image: 'b', startTime: 20, endTime: 30 }];
  const p = plain(R.forClip(e, { format: 'mobile' }, { sourcePath: '/v/other.mp4', ranges, images, remapRange: remapperOf(ranges), title: 'Hope', encoding: { container: 'mov' } }));
  assert.deepEqual(p, {
    sourcePath: '/v/other.mp4', segments: [{ start: 5, end: 8 }, { start: 50, end: 60 }],
    overlays: [{ image: 'a', startTime: 1, endTime: 2 }], resolution: 'source', normalizeAudio: true, format: 'mobile',
    mobileFraming: 'follow', videoVolume: 0.8, overlayAnimation: 'fade', outputName: 'Clip_Hope', container: 'mov',
    keepExisting: true,
  });
});

test('the MP3 of the kept footage', () => {
  const e = edit();
  assert.deepEqual(plain(R.forAudio(e, { filename: ' Talk ', normalizeAudio: false }, {})),
    { sourcePath: '/v/a.mp4', segments: [{ start: 0, end: 10 }, { start: 40, end: 100 }], outputName: 'Talk', normalizeAudio: false });
  assert.deepEqual(plain(R.forAudio(e, {}, { outputName: 'Pack', outputDir: '/out' })),
    { sourcePath: '/v/a.mp4', segments: [{ start: 0, end: 10 }, { start: 40, end: 100 }], outputName: 'Pack', normalizeAudio: true, outputDir: '/out' });
});

test('5,000 overlays: each one re-timed or dropped', () => {
  const e = edit();
  const images = Array.from({ length: 5000 }, (_, i) => ({ image: `i${i}`, startTime: i % 100, endTime: (i % 100) + 1 }));
  const p = R.forEdit(e, {}, parts(e, { images }));
  assert.equal(p.overlays.length, 5000 - 50 * 30);
});

test('file names are cleaned by the same table the native side names the video and the MP3 by', () => {
  const table = JSON.parse(require('node:fs').readFileSync(
    require('node:path').join(__dirname, '..', '..', 'native', 'tests', 'data', 'file_names.json'), 'utf8'));
  assert.ok(table.length > 10);
  for (const [name, expected] of table) {
    assert.equal(R.fileName(name), expected, JSON.stringify(name));
    assert.equal(R.fileName(expected), expected, `cleaned twice: ${JSON.stringify(name)}`);
  }
  // A lone surrogate is no character of any script.
  assert.equal(R.fileName('a\uD800b'), 'a_b');
});
