// The output timeline and the segment edits: what is left of the source once the deleted
// segments are cut out, and the splits, trims and deletions that make a new segment list.
// Pure: every function takes the list it works on and answers a new one; none reads the page.
const HomilTimeline = (() => {
'use strict';

const RULER_STEPS = [5, 10, 15, 30, 60, 120, 180, 300, 600, 900, 1200, 1800, 3600];

// ---- The output timeline ----

function keptSegments(list) {
  return (list || []).filter((s) => !s.isDeleted);
}

function outputDurationOf(list) {
  let total = 0;
  for (const s of list) if (!s.isDeleted) total += s.end - s.start;
  return total;
}

// The length the appended clips add after the main video's kept footage (a clip whose length
// is not known adds nothing).
function appendedDurationOf(clips) {
  let total = 0;
  for (const c of clips || []) if (Number.isFinite(c.duration) && c.duration > 0) total += c.duration;
  return total;
}

function outputTimeIn(list, t) {
  let offset = 0;
  for (const s of list) {
    if (s.isDeleted) continue;
    if (t < s.start) return offset;
    if (t <= s.end) return offset + (t - s.start);
    offset += s.end - s.start;
  }
  return offset;
}

// Maps source ranges onto the output timeline of the given kept ranges: the pieces of a range
// that lie on kept footage become one continuous output range; a range on no kept footage maps
// to null.
function buildOutputRemapper(kept) {
  const pieces = [...(kept || [])]
    .map((s) => ({ start: s.start, end: s.end }))
    .sort((a, b) => a.start - b.start);
  let offset = 0;
  for (const p of pieces) {
    p.offset = offset;
    offset += p.end - p.start;
  }
  return (start, end) => {
    let outStart = null;
    let outEnd = null;
    for (const p of pieces) {
      const a = Math.max(start, p.start);
      const b = Math.min(end, p.end);
      if (!(b > a)) continue;
      if (outStart === null) outStart = p.offset + a - p.start;
      outEnd = p.offset + b - p.start;
    }
    return outStart === null ? null : { start: outStart, end: outEnd };
  };
}

// ---- Segment edits ----

function cloneSegments(list) {
  return list.map((s) => ({ id: s.id, start: s.start, end: s.end, isDeleted: !!s.isDeleted }));
}

// Splits the first segment strictly containing t; null when none does. In a list in time order
// only the first segment ending after t can hold it.
function splitSegmentsAt(list, t, now) {
  let i;
  if (segmentsInOrder(list)) {
    i = firstEndingAfter(list, t);
    if (i < list.length && !(list[i].start < t)) i = -1;
  } else {
    i = list.findIndex((s) => s.start < t && t < s.end);
  }
  if (i < 0 || i >= list.length) return null;
  const s = list[i];
  const left = { id: `seg_${now}_1`, start: s.start, end: t, isDeleted: s.isDeleted };
  const right = { id: `seg_${now}_2`, start: t, end: s.end, isDeleted: s.isDeleted };
  const out = list.slice();
  out.splice(i, 1, left, right);
  return { list: out, selected: right.id };
}

// The I (side 'in': the leading side is cut) and O (side 'out') trims at t; null when the
// playhead is within 0.1 s of a kept clip's edge or not over a kept clip.
function trimSegmentsAt(list, t, side, now) {
  const i = list.findIndex((s) => !s.isDeleted && s.start + 0.1 < t && t < s.end - 0.1);
  if (i < 0) return null;
  const s = list[i];
  const cut = `seg_${now}_cut`;
  const keep = `seg_${now}_kept`;
  const pieces = side === 'in'
    ? [{ id: cut, start: s.start, end: t, isDeleted: true }, { id: keep, start: t, end: s.end, isDeleted: false }]
    : [{ id: keep, start: s.start, end: t, isDeleted: false }, { id: cut, start: t, end: s.end, isDeleted: true }];
  return { list: [...list.slice(0, i), ...pieces, ...list.slice(i + 1)], selected: keep };
}

function randomTag() {
  let tag = '';
  while (tag.length < 4) tag += Math.floor(Math.random() * 36).toString(36);
  return tag;
}

// Deletes the source range from..to (already ordered and clamped) without cutting anything away.
function deleteRangeIn(list, from, to, now) {
  let out = cloneSegments(list);
  for (const point of [from, to]) {
    const i = out.findIndex((s) => s.start + 0.05 < point && point < s.end - 0.05);
    if (i < 0) continue;
    const s = out[i];
    const base = `seg_${now}_${randomTag()}`;
    out = [...out.slice(0, i),
      { id: `${base}_a`, start: s.start, end: point, isDeleted: s.isDeleted },
      { id: `${base}_b`, start: point, end: s.end, isDeleted: s.isDeleted },
      ...out.slice(i + 1)];
  }
  for (const s of out) if (s.start >= from - 0.05 && s.end <= to + 0.05) s.isDeleted = true;
  return out;
}

// ---- The ruler ----

// The ruler's steps for a video of `duration` seconds drawn `width` pixels wide.
function rulerSteps(duration, width) {
  const count = Math.max(4, Math.floor(width / 110));
  const raw = duration / count;
  let major = 3600;
  for (const step of RULER_STEPS) {
    if (step >= raw) {
      major = step;
      break;
    }
  }
  const minor = major >= 60 ? major / 2 : major / 5;
  return { count, raw, major, minor };
}

// ---- Finding a time in a long list ----

// Whether a segment list is in time order without overlaps (an edit keeps it so); then the
// clip at a time is found by halving. Checked once per list (the answer for the newest list is
// kept; an edge dragged in place keeps its list, and its order).
let orderedList = null;
let orderedAnswer = false;

function segmentsInOrder(list) {
  if (list === orderedList) return orderedAnswer;
  let ok = true;
  for (let i = 0; i < list.length && ok; i++) {
    const s = list[i];
    if (!(s.start <= s.end) || (i > 0 && list[i - 1].end > s.start)) ok = false;
  }
  orderedList = list;
  orderedAnswer = ok;
  return ok;
}

// The first index of an ordered list whose clip ends after t (the list's length when none).
function firstEndingAfter(list, t) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].end > t) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The first index in [lo, hi) for which `past` holds (hi when none); once it holds it holds for
// every later index.
function firstIndexWhere(lo, hi, past) {
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (past(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// ---- Finding the overlay at a time in a long list ----

const OVERLAY_TIME_BUCKETS = 4096;
// An overlay touching more buckets than this is kept apart, so one that spans the whole video
// is held once and not in every bucket.
const OVERLAY_LONG_BUCKETS = 32;

// The overlays of a list by time: the span of all of them cut into equal buckets, each holding
// (in list order) the indices of the overlays that touch it, and the long ones apart in list
// order. It stands for the list's times as they were when it was made.
function overlayTimeIndex(list) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const ov of list) {
    if (!(ov.startTime <= ov.endTime)) continue;
    lo = Math.min(lo, ov.startTime);
    hi = Math.max(hi, ov.endTime);
  }
  const count = Math.max(1, Math.min(OVERLAY_TIME_BUCKETS, list.length));
  const width = hi > lo ? (hi - lo) / count : 1;
  const bucketOf = (t) => Math.min(count - 1, Math.max(0, Math.floor((t - lo) / width)));
  const buckets = Array.from({ length: count }, () => []);
  const long = [];
  list.forEach((ov, i) => {
    // A record whose start lies after its end is never under the playhead.
    if (!(ov.startTime <= ov.endTime)) return;
    const a = bucketOf(ov.startTime);
    const b = bucketOf(ov.endTime);
    if (b - a > OVERLAY_LONG_BUCKETS) long.push(i);
    else for (let k = a; k <= b; k++) buckets[k].push(i);
  });
  return { list, lo, hi, bucketOf, buckets, long };
}

// The first overlay in list order whose range holds t (as a walk of the list finds it), or null.
function overlayAtIn(index, t) {
  const { list } = index;
  if (!(t >= index.lo && t <= index.hi)) return null;
  const holds = (i) => list[i].startTime <= t && t <= list[i].endTime;
  let best = -1;
  for (const i of index.buckets[index.bucketOf(t)]) {
    if (!holds(i)) continue;
    best = i;
    break;
  }
  for (const i of index.long) {
    if (best >= 0 && i > best) break;
    if (!holds(i)) continue;
    best = i;
    break;
  }
  return best >= 0 ? list[best] : null;
}

// The overlays of a list in the order of their starts (list order among equal starts), with the
// latest end up to each place, so that the overlays near a time are found by halving.
function overlayStartOrder(list) {
  const byStart = Int32Array.from(list.keys());
  byStart.sort((a, b) => list[a].startTime - list[b].startTime || a - b);
  const maxEnd = new Float64Array(byStart.length);
  let latest = -Infinity;
  byStart.forEach((i, k) => {
    latest = Math.max(latest, list[i].endTime);
    maxEnd[k] = latest;
  });
  return { list, byStart, maxEnd };
}

// The lane of each overlay's marker on the timeline row (in list order) and the number of
// lanes: markers whose times overlap lie in different lanes. In the order of their starts, each
// takes the first lane that is free at its start. A marker is at least `minLength` seconds long
// on the row (its least width); markers that only touch share a lane.
function overlayLanes(list, minLength = 0) {
  const { byStart } = overlayStartOrder(list);
  const lanes = new Uint32Array(list.length);
  // Per lane: where its last marker ends.
  const freeFrom = [];
  for (const i of byStart) {
    const ov = list[i];
    const end = Math.max(ov.endTime, ov.startTime + minLength);
    let lane = freeFrom.findIndex((t) => t <= ov.startTime);
    if (lane < 0) lane = freeFrom.length;
    freeFrom[lane] = end;
    lanes[i] = lane;
  }
  return { lanes, count: Math.max(1, freeFrom.length) };
}

// How many deleted clips come before each index of a segment list (one more entry than clips).
function cutCountsBefore(list) {
  const before = new Uint32Array(list.length + 1);
  for (let i = 0; i < list.length; i++) before[i + 1] = before[i] + (list[i].isDeleted ? 1 : 0);
  return before;
}

return Object.freeze({
  RULER_STEPS, keptSegments, outputDurationOf, appendedDurationOf, outputTimeIn, buildOutputRemapper,
  cloneSegments, splitSegmentsAt, trimSegmentsAt, deleteRangeIn, rulerSteps,
  segmentsInOrder, firstEndingAfter, firstIndexWhere,
  overlayTimeIndex, overlayAtIn, overlayStartOrder, overlayLanes, cutCountsBefore,
});
})();
