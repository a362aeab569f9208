'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { HomilProject } = require('./lib.js');

const DEFAULTS = { accent: '#d4af37', text: null, font: 'Georgia', scale: 1, animation: 'fade' };
const ctx = { activeTheme: 'active-theme', styleDefaults: DEFAULTS, defaultMusicEnd: '05:00.00', randomBase36: (n) => 'x'.repeat(n) };
// The module runs in a context of its own: its objects are compared as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const read = (doc) => plain(HomilProject.read(doc, ctx));
const base = () => ({ format: 'homilux-project', version: 1, source: { path: '/v/a.mp4' } });

test('a project file is checked before it is read', () => {
  const cases = [
    ['not json', 'notProject'],
    ['[]', 'notProject'],
    ['"homilux-project"', 'notProject'],
    ['{"format":"homilux-project "}', 'notProject'],
    ['{"format":"homilux-project"}', 'noSource'],
    ['{"format":"homilux-project","source":{"path":""}}', 'noSource'],
    ['{"format":"homilux-project","source":{"path":7}}', 'noSource'],
    ['{"format":"homilux-project","source":"/v/a.mp4"}', 'noSource'],
  ];
  for (const [text, error] of cases) assert.equal(HomilProject.check(text).error, error, text);
  assert.equal(HomilProject.check('{"format":"homilux-project","source":{"path":"/v/a.mp4"}}').doc.source.path, '/v/a.mp4');
});

test('missing fields read as "keep what is there" or their defaults', () => {
  const r = read(base());
  assert.equal(r.title, null);
  assert.equal(r.segments, null);
  assert.deepEqual(r.overlays, []);
  assert.equal(r.overlayStyle, null);
  assert.equal(r.theme, null);
  assert.equal(r.overlaysEnabled, true);
  assert.deepEqual(r.logo, { enabled: false, text: '', position: null, timing: null, startTime: null, endTime: null, image: null });
  assert.deepEqual(r.exportSettings, { filename: null, resolution: null, normalizeAudio: null, format: null, mobileFraming: null });
  assert.equal(r.captions, null);
  assert.equal(r.thumbnail, null);
  assert.deepEqual(r.audio, { videoVolume: null, musicVolume: null, music: null });
  assert.deepEqual(r.clips, []);
});

// Each row: a field of the document with a value of the wrong type, and what the edit gets.
test('a wrong-typed value is refused or defaulted, never carried', () => {
  const rows = [
    ['title', 42, (r) => r.title, null],
    ['segments', 'all', (r) => r.segments, null],
    ['segments', [{ id: 'a', start: '0', end: 5 }], (r) => r.segments, null],
    ['segments', [null, 7, { start: 0, end: 5, isDeleted: 'yes' }], (r) => r.segments, [{ id: 'seg_3', start: 0, end: 5, isDeleted: false }]],
    ['segments', [{ id: 12, start: 1, end: 2, isDeleted: true }], (r) => r.segments, [{ id: 'seg_1', start: 1, end: 2, isDeleted: true }]],
    ['overlays', { reference: 'John 3:16' }, (r) => r.overlays, []],
    ['overlays', [{ reference: 'A', startTime: '1', endTime: 4 }, 'x'], (r) => r.overlays, []],
    ['overlays', [{ reference: 5, translation: null, text: ['t'], theme: 3, startTime: 1, endTime: 4 }], (r) => r.overlays,
      [{ id: 'ov_0_xxxxx', reference: '', translation: '', text: '', theme: 'active-theme', startTime: 1, endTime: 4 }]],
    ['overlayStyle', 'gold', (r) => r.overlayStyle, null],
    ['overlayStyle', { accent: 3, text: 5, font: null, scale: '2', animation: false }, (r) => r.overlayStyle, DEFAULTS],
    ['theme', ['a'], (r) => r.theme, null],
    ['overlaysEnabled', 0, (r) => r.overlaysEnabled, true],
    ['logo', 'on', (r) => r.logo.enabled, false],
    ['logo', { enabled: 'true', text: 9, position: 1, image: {} }, (r) => [r.logo.enabled, r.logo.text, r.logo.position, r.logo.image], [false, '', null, null]],
    ['exportSettings', { filename: 1, resolution: true, normalizeAudio: 'no', format: {}, mobileFraming: 0 }, (r) => r.exportSettings,
      { filename: null, resolution: null, normalizeAudio: null, format: null, mobileFraming: null }],
    ['captions', 'on', (r) => r.captions, null],
    ['captions', { enabled: 'yes', yield: 3 }, (r) => r.captions, { enabled: false, yield: 'hide' }],
    ['thumbnail', { title: 3, subtitle: 'Sub', align: null }, (r) => r.thumbnail, { subtitle: 'Sub' }],
    ['audio', 'loud', (r) => r.audio, { videoVolume: null, musicVolume: null, music: null }],
    ['audio', { videoVolume: '80', musicVolume: null }, (r) => [r.audio.videoVolume, r.audio.musicVolume], [null, null]],
    ['audio', { music: { filename: 'a.mp3' } }, (r) => r.audio.music, null],
    ['audio', { music: { path: '/m/a.mp3', filename: 4, startTime: 0, endTime: '' } }, (r) => r.audio.music,
      { filename: '', sourcePath: '/m/a.mp3', startTime: '00:00.00', endTime: '05:00.00' }],
    ['clips', '/c/a.mp4', (r) => r.clips, []],
    ['clips', [{ filename: 'no path' }, { path: '/c/b.mp4', filename: 2, duration: '12' }], (r) => r.clips,
      [{ id: 'clip_1_xxxxx', filename: '', sourcePath: '/c/b.mp4', duration: null }]],
  ];
  for (const [field, value, pick, want] of rows) {
    const doc = { ...base(), [field]: value };
    assert.deepEqual(pick(read(doc)), want, `${field} = ${JSON.stringify(value)}`);
  }
});

test('fields of the right type are taken', () => {
  const doc = {
    ...base(),
    title: 'Grace',
    segments: [{ id: 'seg_1', start: 0, end: 10, isDeleted: false }, { start: 10, end: 20, isDeleted: true }],
    overlays: [{ reference: 'John 3:16', translation: 'KJV', text: 'For God', startTime: 2, endTime: 8 }],
    theme: 'clean',
    overlayStyle: { scale: 1.4, text: '#ffffff' },
    overlaysEnabled: false,
    logo: { enabled: true, text: 'Church', position: 'top-left', timing: 'custom', startTime: '00:01.00', endTime: '00:09.00', image: 'data:image/png;base64,AA' },
    exportSettings: { filename: 'Out', resolution: '720p', normalizeAudio: false, format: 'mobile', mobileFraming: 'center' },
    captions: { enabled: true, yield: 'above' },
    audio: { videoVolume: 80, musicVolume: 0, music: { path: '/m/a.mp3', filename: 'a.mp3', startTime: '00:02.00', endTime: '00:30.00' } },
    clips: [{ path: '/c/a.mp4', filename: 'a.mp4', duration: 12.5 }],
  };
  const r = read(doc);
  assert.equal(r.title, 'Grace');
  assert.deepEqual(r.segments, [{ id: 'seg_1', start: 0, end: 10, isDeleted: false }, { id: 'seg_2', start: 10, end: 20, isDeleted: true }]);
  assert.deepEqual(r.overlays, [{ id: 'ov_0_xxxxx', reference: 'John 3:16', translation: 'KJV', text: 'For God', theme: 'clean', startTime: 2, endTime: 8 }]);
  assert.deepEqual(r.overlayStyle, { ...DEFAULTS, scale: 1.4, text: '#ffffff' });
  assert.equal(r.overlaysEnabled, false);
  assert.deepEqual(r.logo, { enabled: true, text: 'Church', position: 'top-left', timing: 'custom', startTime: '00:01.00', endTime: '00:09.00', image: 'data:image/png;base64,AA' });
  assert.deepEqual(r.exportSettings, doc.exportSettings);
  assert.deepEqual(r.captions, { enabled: true, yield: 'above' });
  assert.deepEqual(r.audio, { videoVolume: 80, musicVolume: 0, music: { filename: 'a.mp3', sourcePath: '/m/a.mp3', startTime: '00:02.00', endTime: '00:30.00' } });
  assert.deepEqual(r.clips, [{ id: 'clip_0_xxxxx', filename: 'a.mp4', sourcePath: '/c/a.mp4', duration: 12.5 }]);
});

test('extra fields are not carried into the edit', () => {
  const doc = {
    ...base(),
    extra: { anything: 1 },
    overlayStyle: { scale: 1.2, shadow: 'deep', __proto__junk: 1 },
    overlays: [{ reference: 'A', startTime: 1, endTime: 2, id: 'kept?', colour: 'red' }],
    clips: [{ path: '/c/a.mp4', filename: 'a', duration: 3, codec: 'h264' }],
    audio: { music: { path: '/m/a.mp3', filename: 'a', volume: 9 } },
  };
  const r = read(doc);
  assert.equal('extra' in r, false);
  assert.deepEqual(Object.keys(r.overlayStyle).sort(), Object.keys(DEFAULTS).sort());
  assert.deepEqual(Object.keys(r.overlays[0]).sort(), ['endTime', 'id', 'reference', 'startTime', 'text', 'theme', 'translation']);
  assert.equal(r.overlays[0].id, 'ov_0_xxxxx');
  assert.deepEqual(Object.keys(r.clips[0]).sort(), ['duration', 'filename', 'id', 'sourcePath']);
  assert.deepEqual(Object.keys(r.audio.music).sort(), ['endTime', 'filename', 'sourcePath', 'startTime']);
});

test('huge lists are read whole, the bad elements among them refused', () => {
  const n = 200000;
  const overlays = [];
  for (let i = 0; i < n; i += 1) overlays.push(i % 1000 === 999 ? { startTime: 'x' } : { reference: `R${i}`, startTime: i, endTime: i + 1 });
  const segments = Array.from({ length: n }, (_, i) => ({ id: `s${i}`, start: i, end: i + 1, isDeleted: i % 2 === 0 }));
  const r = read({ ...base(), overlays, segments });
  assert.equal(r.overlays.length, n - n / 1000);
  assert.equal(r.segments.length, n);
  assert.equal(r.overlays[998].id, 'ov_998_xxxxx');
  assert.equal(r.overlays[999].id, 'ov_1000_xxxxx');
});

test('a written document reads back as the same edit', () => {
  const edit = {
    title: 'T', source: { path: '/v/a.mp4', duration: 60, width: 1920, height: 1080 },
    segments: [{ id: 'seg_1', start: 0, end: 30, isDeleted: false }, { id: 'seg_2', start: 30, end: 60, isDeleted: true }],
    overlays: [{ id: 'ov_9', reference: 'A', translation: 'KJV', text: 'x', theme: 'clean', startTime: 1, endTime: 5 }],
    theme: 'clean', overlayStyle: { ...DEFAULTS }, overlaysEnabled: true,
    logo: { enabled: true, text: 'C', position: 'top-right', timing: 'entire', startTime: '00:00.00', endTime: '05:00.00', image: '' },
    exportSettings: { filename: 'F', resolution: 'source', normalizeAudio: true, format: 'widescreen', mobileFraming: 'follow' },
    captions: null, thumbnail: { title: 'a', subtitle: 'b', align: 'top' },
    videoVolume: 100, musicVolume: 30, music: { filename: 'm.mp3', sourcePath: '/m.mp3', startTime: '00:00.00', endTime: '00:10.00' },
    clips: [{ id: 'clip_1', filename: 'c', sourcePath: '/c.mp4', duration: null }],
  };
  const doc = plain(HomilProject.write(edit));
  assert.deepEqual(Object.keys(doc), ['format', 'version', 'title', 'source', 'segments', 'overlays', 'theme', 'overlayStyle',
    'overlaysEnabled', 'logo', 'exportSettings', 'captions', 'thumbnail', 'audio', 'clips']);
  const r = read(JSON.parse(JSON.stringify(doc)));
  assert.deepEqual(r.segments, edit.segments);
  assert.deepEqual(r.overlays.map(({ id, ...o }) => o), edit.overlays.map(({ id, ...o }) => o));
  assert.deepEqual(r.audio.music, edit.music);
  assert.deepEqual(r.clips.map(({ id, ...c }) => c), edit.clips.map(({ id, ...c }) => c));
  assert.deepEqual(r.exportSettings, edit.exportSettings);
  assert.equal(r.logo.image, null);
});

// The worker's program run here, with a stand-in for its global: answers what it posts.
function parsedAway(text) {
  const posted = [];
  const self = { postMessage: (message) => posted.push(message) };
  new Function('self', HomilProject.COLUMNS_WORKER)(self);
  self.onmessage({ data: text });
  return posted[0];
}

test('a long file parsed away from the page reads as the page would read it', () => {
  const lists = [
    [{ id: 'a', start: 0, end: 5, isDeleted: false }, { id: 'b', start: 5, end: 9, isDeleted: true }],
    [null, 7, 'x', [1, 2], { start: 0, end: 5, isDeleted: 'yes' }],
    [{ id: 12, start: 1, end: 2, isDeleted: true }, { id: '', start: 2, end: 3 }, { id: 'a', start: '0', end: 5 }],
    [{ id: 'é😀\u0000z', start: 1e400, end: 2 }, { id: 'ok', start: -1, end: 0.5, isDeleted: 1 }, { id: 'last', start: 3, end: 4 }],
    [{ start: 0 }, { end: 1 }],
    [],
  ];
  for (const segments of lists) {
    // 1e400 reads as Infinity, which JSON cannot write.
    const text = JSON.stringify({ ...base(), segments }).replace('"start":null', '"start":1e400');
    const answer = parsedAway(text);
    const doc = HomilProject.checkDoc(answer.doc).doc;
    if (answer.columns) doc.segments = answer.columns;
    assert.deepEqual(read(doc).segments, read(JSON.parse(text)).segments, JSON.stringify(segments));
  }
  // The records made a part at a time are those made at once, and each read has its own list.
  const segments = Array.from({ length: 25 }, (_, k) => ({ id: `s${k}`.repeat(k % 3), start: k, end: k + 1, isDeleted: k % 4 === 1 }));
  const text = JSON.stringify({ ...base(), segments });
  const whole = read(JSON.parse(text)).segments;
  for (const step of [1, 7, 25, 100]) {
    const answer = parsedAway(text);
    const doc = HomilProject.checkDoc(answer.doc).doc;
    doc.segments = answer.columns;
    let count = step;
    while (!HomilProject.makeColumnRecords(answer.columns, count)) count += step;
    const first = HomilProject.read(doc, ctx).segments;
    assert.deepEqual(plain(first), whole, `in steps of ${step}`);
    const second = HomilProject.read(doc, ctx).segments;
    assert.deepEqual(plain(second), whole);
    assert.notEqual(first, second);
  }
  assert.deepEqual(parsedAway('not json'), { unreadable: true });
  assert.equal(HomilProject.checkDoc(parsedAway('[]').doc).error, 'notProject');
  assert.equal(HomilProject.checkDoc(parsedAway('{"format":"homilux-project"}').doc).error, 'noSource');
});
