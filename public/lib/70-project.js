// The project document: its text checked, its values read into the edit's own types, and the
// document written back from the edit. Every value of a file passes through `read` (a long
// file's segments through its readSegments, run in a worker): one of the wrong type is refused
// (a list element) or defaulted (a field), never carried into the edit.
// Pure: ids, the active theme and the style defaults are handed in.
const HomilProject = (() => {
'use strict';

const FORMAT = 'homilux-project';

function isPlainObject(value) {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '';
}

function textOr(value, fallback) {
  return typeof value === 'string' ? value : fallback;
}

function finite(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

// The text of a project file: {doc} or {error} with 'notProject' (not JSON, not an object, another
// format) or 'noSource' (no source video named).
function check(text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (_) {
    return { error: 'notProject' };
  }
  return checkDoc(doc);
}

// The same for a document already parsed.
function checkDoc(doc) {
  if (!isPlainObject(doc) || doc.format !== FORMAT) return { error: 'notProject' };
  if (!isPlainObject(doc.source) || !nonEmptyText(doc.source.path)) return { error: 'noSource' };
  return { doc };
}

function readSegments(list) {
  if (isSegmentColumns(list)) return segmentsOfColumns(list);
  if (!Array.isArray(list) || !list.length) return null;
  const out = [];
  for (let i = 0; i < list.length; i += 1) {
    const s = list[i];
    // A piece without a start and an end in seconds is no piece of the video.
    if (!isPlainObject(s) || !finite(s.start) || !finite(s.end)) continue;
    out.push({ id: nonEmptyText(s.id) ? s.id : 'seg_' + (i + 1), start: s.start, end: s.end, isDeleted: s.isDeleted === true });
  }
  return out.length ? out : null;
}

// ---- A long file, parsed away from the page ----

// The segments of a long file are read by readSegments in a worker (the program of
// COLUMNS_WORKER) and come back as columns: every start, end and cut in typed arrays, the ids
// one after another in one text, each ending at idEnds[i]. They are records readSegments has
// read already, so they are taken as they are; a parsed file holds no typed arrays, so columns
// are never mistaken for a file's list.
function isSegmentColumns(value) {
  return isPlainObject(value) && ArrayBuffer.isView(value.starts);
}

// Read segments as columns (null stays null).
function columnsOfSegments(list) {
  if (!list) return null;
  const count = list.length;
  const starts = new Float64Array(count);
  const ends = new Float64Array(count);
  const deleted = new Uint8Array(count);
  const idEnds = new Int32Array(count);
  let length = 0;
  for (let i = 0; i < count; i += 1) {
    const s = list[i];
    starts[i] = s.start;
    ends[i] = s.end;
    deleted[i] = s.isDeleted ? 1 : 0;
    length += s.id.length;
    idEnds[i] = length;
  }
  return { starts, ends, deleted, idEnds, ids: list.map((s) => s.id).join('') };
}

// Makes the records of columns up to the count-th (kept with the columns) and answers whether
// all are made, so that a long list's records can be made a part at a time.
function makeColumnRecords(c, count) {
  if (!c.records) c.records = [];
  const out = c.records;
  const last = Math.min(count, c.starts.length);
  let from = out.length ? c.idEnds[out.length - 1] : 0;
  for (let i = out.length; i < last; i += 1) {
    const to = c.idEnds[i];
    out.push({ id: c.ids.slice(from, to), start: c.starts[i], end: c.ends[i], isDeleted: c.deleted[i] === 1 });
    from = to;
  }
  return out.length >= c.starts.length;
}

// The records of columns, those made already and the rest; handed out once (a second read
// makes its own, so two reads never share a list).
function segmentsOfColumns(c) {
  makeColumnRecords(c, Infinity);
  const out = c.records;
  c.records = null;
  return out.length ? out : null;
}

// The worker's program: given a file's text it answers {unreadable: true} for text that is no
// JSON, else {doc, columns}: the document without its segments, and those read (readSegments)
// and sent as columns, their arrays handed over, not copied. So the page never parses a long
// text nor builds a long list's own records while the window waits; the document is checked
// (checkDoc) and read (read) on the page as any other.
function columnsWorker() {
  self.onmessage = (event) => {
    let doc;
    try {
      doc = JSON.parse(event.data);
    } catch (_) {
      self.postMessage({ unreadable: true });
      return;
    }
    if (!isPlainObject(doc) || !Array.isArray(doc.segments)) {
      self.postMessage({ doc, columns: null });
      return;
    }
    const columns = columnsOfSegments(readSegments(doc.segments));
    doc.segments = null;
    const handed = columns ? [columns.starts.buffer, columns.ends.buffer, columns.deleted.buffer, columns.idEnds.buffer] : [];
    self.postMessage({ doc, columns }, handed);
  };
}

// The program is made of the reader's own functions, so the worker reads segments by the same
// rules as the page.
const COLUMNS_WORKER = `'use strict';\n${[isPlainObject, nonEmptyText, finite, isSegmentColumns, makeColumnRecords,
  segmentsOfColumns, readSegments, columnsOfSegments, columnsWorker].join('\n')}\ncolumnsWorker();\n`;

function readOverlays(list, docTheme, ctx) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (let i = 0; i < list.length; i += 1) {
    const o = list[i];
    // An overlay is shown between two times; one without both is refused.
    if (!isPlainObject(o) || !finite(o.startTime) || !finite(o.endTime)) continue;
    out.push({
      id: 'ov_' + i + '_' + ctx.randomBase36(5),
      reference: textOr(o.reference, ''),
      translation: textOr(o.translation, ''),
      text: textOr(o.text, ''),
      theme: nonEmptyText(o.theme) ? o.theme : nonEmptyText(docTheme) ? docTheme : ctx.activeTheme,
      startTime: o.startTime,
      endTime: o.endTime,
    });
  }
  return out;
}

function readStyle(style, defaults) {
  if (!isPlainObject(style)) return null;
  const out = { ...defaults };
  if (typeof style.accent === 'string') out.accent = style.accent;
  if (typeof style.text === 'string' || style.text === null) out.text = style.text;
  if (typeof style.font === 'string') out.font = style.font;
  if (finite(style.scale) && style.scale > 0) out.scale = style.scale;
  if (typeof style.animation === 'string') out.animation = style.animation;
  return out;
}

function readLogo(logo) {
  const l = isPlainObject(logo) ? logo : {};
  return {
    enabled: l.enabled === true,
    text: textOr(l.text, ''),
    position: nonEmptyText(l.position) ? l.position : null,
    timing: nonEmptyText(l.timing) ? l.timing : null,
    startTime: nonEmptyText(l.startTime) ? l.startTime : null,
    endTime: nonEmptyText(l.endTime) ? l.endTime : null,
    image: nonEmptyText(l.image) ? l.image : null,
  };
}

function readExportSettings(exp) {
  const e = isPlainObject(exp) ? exp : {};
  const text = (v) => (nonEmptyText(v) ? v : null);
  return {
    filename: text(e.filename),
    resolution: text(e.resolution),
    normalizeAudio: typeof e.normalizeAudio === 'boolean' ? e.normalizeAudio : null,
    format: text(e.format),
    mobileFraming: text(e.mobileFraming),
  };
}

function readThumbnail(thumb) {
  if (!isPlainObject(thumb)) return null;
  const out = {};
  for (const key of ['title', 'subtitle', 'align']) if (typeof thumb[key] === 'string') out[key] = thumb[key];
  return out;
}

function readAudio(audio, ctx) {
  const a = isPlainObject(audio) ? audio : {};
  const m = a.music;
  let music = null;
  // Music is a file: without its path there is nothing to play.
  if (isPlainObject(m) && nonEmptyText(m.path)) {
    music = {
      filename: textOr(m.filename, ''),
      sourcePath: m.path,
      startTime: nonEmptyText(m.startTime) ? m.startTime : '00:00.00',
      endTime: nonEmptyText(m.endTime) ? m.endTime : ctx.defaultMusicEnd,
    };
  }
  return {
    videoVolume: finite(a.videoVolume) ? a.videoVolume : null,
    musicVolume: finite(a.musicVolume) ? a.musicVolume : null,
    music,
  };
}

function readClips(list, ctx) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (let i = 0; i < list.length; i += 1) {
    const c = list[i];
    if (!isPlainObject(c) || !nonEmptyText(c.path)) continue;
    out.push({
      id: 'clip_' + i + '_' + ctx.randomBase36(5),
      filename: textOr(c.filename, ''),
      sourcePath: c.path,
      duration: finite(c.duration) && c.duration > 0 ? c.duration : null,
    });
  }
  return out;
}

// A checked document read into the edit's types. `ctx`: {activeTheme, styleDefaults,
// defaultMusicEnd (the End text of music without one), randomBase36(count)}. Fields that are
// absent or of the wrong type read as null (the current value stays) or as their default.
function read(doc, ctx) {
  const d = isPlainObject(doc) ? doc : {};
  return {
    title: nonEmptyText(d.title) ? d.title : null,
    segments: readSegments(d.segments),
    overlays: readOverlays(d.overlays, d.theme, ctx),
    overlayStyle: readStyle(d.overlayStyle, ctx.styleDefaults),
    theme: nonEmptyText(d.theme) ? d.theme : null,
    overlaysEnabled: d.overlaysEnabled !== false,
    logo: readLogo(d.logo),
    exportSettings: readExportSettings(d.exportSettings),
    captions: isPlainObject(d.captions) ? { enabled: d.captions.enabled === true, yield: d.captions.yield === 'above' ? 'above' : 'hide' } : null,
    thumbnail: readThumbnail(d.thumbnail),
    audio: readAudio(d.audio, ctx),
    clips: readClips(d.clips, ctx),
  };
}

// The document of an edit, keys in their fixed order. `e`: {title, source {path, duration,
// width, height}, segments, overlays, theme, overlayStyle, overlaysEnabled, logo {enabled,
// text, position, timing, startTime, endTime, image}, exportSettings, captions, thumbnail,
// videoVolume, musicVolume, music, clips}.
function write(e) {
  const style = e.overlayStyle;
  const music = e.music;
  const logo = e.logo;
  const exp = e.exportSettings;
  return {
    format: FORMAT,
    version: 1,
    title: e.title,
    source: { path: e.source.path, duration: e.source.duration, width: e.source.width, height: e.source.height },
    segments: e.segments.map((s) => ({ id: s.id, start: s.start, end: s.end, isDeleted: !!s.isDeleted })),
    overlays: e.overlays.map((o) => ({
      reference: o.reference,
      translation: o.translation,
      text: o.text,
      theme: o.theme,
      startTime: o.startTime,
      endTime: o.endTime,
    })),
    theme: e.theme,
    overlayStyle: {
      accent: style.accent,
      text: style.text || null,
      font: style.font,
      scale: style.scale,
      animation: style.animation,
    },
    overlaysEnabled: !!e.overlaysEnabled,
    logo: {
      enabled: !!logo.enabled,
      text: logo.text,
      position: logo.position,
      timing: logo.timing,
      startTime: logo.startTime,
      endTime: logo.endTime,
      image: logo.image || '',
    },
    exportSettings: {
      filename: exp.filename,
      resolution: exp.resolution,
      normalizeAudio: exp.normalizeAudio,
      format: exp.format,
      mobileFraming: exp.mobileFraming,
    },
    captions: e.captions ? { enabled: !!e.captions.enabled, yield: e.captions.yield === 'above' ? 'above' : 'hide' } : null,
    thumbnail: e.thumbnail ? { title: e.thumbnail.title, subtitle: e.thumbnail.subtitle, align: e.thumbnail.align } : null,
    audio: {
      videoVolume: e.videoVolume,
      musicVolume: e.musicVolume,
      music: music
        ? { path: music.sourcePath, filename: music.filename, startTime: music.startTime, endTime: music.endTime }
        : null,
    },
    clips: e.clips.map((c) => ({ path: c.sourcePath, filename: c.filename, duration: c.duration == null ? null : c.duration })),
  };
}

return Object.freeze({ FORMAT, COLUMNS_WORKER, check, checkDoc, makeColumnRecords, read, write });
})();
