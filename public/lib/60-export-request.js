// The export request: what the native render is asked for, built in one place from the edit and
// the export choices, for the full export, a clip of the AI panel, the Publish Pack's parts and
// the MP3. Pure: the overlay images, the remapper onto the output timeline and the encoding
// fields are handed in; nothing is read from the page.
const HomilExportRequest = (() => {
'use strict';

const { parseTimecodeString } = HomilTime;

// The export choices as the export dialog holds them; every field has the value the dialog
// starts with when a control is missing.
const CHOICE_DEFAULTS = Object.freeze({
  filename: '',
  resolution: 'source',
  normalizeAudio: true,
  format: 'widescreen',
  mobileFraming: 'follow',
});

function choicesOf(choices) {
  const c = choices || {};
  return {
    filename: typeof c.filename === 'string' ? c.filename : CHOICE_DEFAULTS.filename,
    resolution: typeof c.resolution === 'string' && c.resolution ? c.resolution : CHOICE_DEFAULTS.resolution,
    normalizeAudio: typeof c.normalizeAudio === 'boolean' ? c.normalizeAudio : CHOICE_DEFAULTS.normalizeAudio,
    format: typeof c.format === 'string' && c.format ? c.format : CHOICE_DEFAULTS.format,
    mobileFraming: typeof c.mobileFraming === 'string' && c.mobileFraming ? c.mobileFraming : CHOICE_DEFAULTS.mobileFraming,
  };
}

// The kept segments as the requests carry them: {start, end} in source seconds, in list order.
function keptRanges(segments) {
  const out = [];
  for (const s of segments || []) if (!s.isDeleted) out.push({ start: s.start, end: s.end });
  return out;
}

// The overlay images re-timed onto the output timeline; an image wholly in footage that is left
// out is dropped.
function remapImages(images, remapRange) {
  const out = [];
  for (const image of images || []) {
    const range = remapRange(image.startTime, image.endTime);
    if (!range) continue;
    out.push({ ...image, startTime: range.start, endTime: range.end });
  }
  return out;
}

// The music as the render takes it: its typed times read, re-timed, its level as a fraction;
// null without music or when it lies wholly in footage that is left out.
function musicTrack(music, remapRange, videoDuration, musicVolume) {
  if (!music) return null;
  const start = parseTimecodeString(music.startTime) || 0;
  const end = parseTimecodeString(music.endTime) || videoDuration;
  const range = remapRange(start, end);
  if (!range) return null;
  return { sourcePath: music.sourcePath, startTime: range.start, endTime: range.end, volume: musicVolume / 100 };
}

// The whole edit's render. `edit`: {sourcePath, duration, segments, music, videoVolume,
// musicVolume, clips, overlayStyle}; `parts`: {images (source-timed), remapRange, captionsAss,
// encoding, outputDir, overrides}.
function forEdit(edit, choices, parts) {
  const c = choicesOf(choices);
  const p = parts || {};
  const kept = keptRanges(edit.segments);
  const payload = {
    sourcePath: edit.sourcePath,
    segments: kept,
    overlays: remapImages(p.images, p.remapRange),
    resolution: c.resolution,
    normalizeAudio: c.normalizeAudio,
  };
  if (p.captionsAss) payload.captionsAss = p.captionsAss;
  payload.format = c.format;
  payload.mobileFraming = c.mobileFraming;
  payload.outputName = c.filename.trim();
  payload.videoVolume = edit.videoVolume / 100;
  payload.musicTrack = musicTrack(edit.music, p.remapRange, edit.duration, edit.musicVolume);
  payload.extraClips = (edit.clips || []).map((clip) => clip.sourcePath);
  payload.overlayAnimation = edit.overlayStyle ? edit.overlayStyle.animation : undefined;
  Object.assign(payload, p.encoding || {});
  if (p.outputDir) payload.outputDir = p.outputDir;
  if (p.overrides) Object.assign(payload, p.overrides);
  return payload;
}

// A clip of the AI panel: its own ranges (ordered by start) of its own video, the edit's
// overlays, look and video level, no music, appended clips or captions. A clip never replaces a
// file: a name already taken gets the next free one ("Clip_Grace (2)").
function forClip(edit, choices, parts) {
  const c = choicesOf(choices);
  const p = parts || {};
  return {
    sourcePath: p.sourcePath,
    segments: p.ranges,
    overlays: remapImages(p.images, p.remapRange),
    resolution: c.resolution,
    normalizeAudio: c.normalizeAudio,
    format: c.format,
    mobileFraming: c.mobileFraming,
    videoVolume: edit.videoVolume / 100,
    overlayAnimation: edit.overlayStyle ? edit.overlayStyle.animation : undefined,
    outputName: 'Clip_' + (p.title || ''),
    ...(p.encoding || {}),
    keepExisting: true,
  };
}

// The clip's ranges as given, each {start, end}, ordered by start.
function clipRanges(ranges) {
  return (ranges || []).map((r) => ({ start: r.start, end: r.end })).sort((a, b) => a.start - b.start);
}

// The MP3 of the kept footage.
function forAudio(edit, choices, parts) {
  const c = choicesOf(choices);
  const p = parts || {};
  const args = {
    sourcePath: edit.sourcePath,
    segments: keptRanges(edit.segments),
    outputName: typeof p.outputName === 'string' ? p.outputName : c.filename.trim(),
    normalizeAudio: c.normalizeAudio,
  };
  if (p.outputDir) args.outputDir = p.outputDir;
  return args;
}

// One plain file name, cleaned as the native side cleans the names of the video and the MP3, so
// every file of a publish pack carries the same name: the letters and digits of every script,
// the marks written with them, and '-' stay; every other character becomes one '_' (no '/',
// '\', NUL, control character or dot remains, so the name never leaves its folder nor hides).
// A name with nothing left is "Homilux_export".
const NAME_CHAR = /^[\p{Alphabetic}\p{N}\p{M}-]$/u;
function fileName(name) {
  let out = '';
  let kept = false;
  for (const ch of String(name)) {
    if (NAME_CHAR.test(ch)) {
      out += ch;
      kept = true;
    } else {
      out += '_';
    }
  }
  return kept ? out : 'Homilux_export';
}

return Object.freeze({ CHOICE_DEFAULTS, choicesOf, keptRanges, remapImages, musicTrack, clipRanges, forEdit, forClip, forAudio, fileName });
})();
