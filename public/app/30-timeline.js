// ---------------------------------------------------------------------------------------------
// Timeline editor: segments, cuts, trims, undo, the output timeline, zoom, rows and playhead.
// Used by other sections: segments, selectedSegmentId, isDirty, formatTime, outputDuration,
// outputTimeAt, buildOutputRemapper, keptSegments, deleteSourceRange, pushUndo, undoLastEdit,
// markDirty, markSaved, resetTimelineForVideo, renderTimeline, renderOverlayTrack,
// renderAudioTrack, updateTimeDisplay, escapeHtml.
// ---------------------------------------------------------------------------------------------

const MAX_UNDO = 50;
const MIN_SEGMENT = 0.2;
const MIN_OVERLAY = 0.5;
const RULER_STEPS = [5, 10, 15, 30, 60, 120, 180, 300, 600, 900, 1200, 1800, 3600];
// A ruler label's character width (its 10-px monospace) and inset, and the least gap between
// two labels.
const RULER_CHAR_PX = 6.1;
const RULER_LABEL_INSET = 4;
const RULER_LABEL_GAP = 8;

let segments = [];
let selectedSegmentId = null;
let selectedOverlayId = null;
let undoStack = [];
let isDirty = false;

// Width of the timeline content in pixels, fixed by the last full redraw; the playhead and the
// pointer maths use it so that a time update never has to measure the page.
let timelineContentWidth = 800;
// A playhead drag: the content's rectangle measured at the press, the newest pointer x and
// whether an animation frame is already booked to apply it.
let playheadDrag = null;
let lastPlayheadX = -1;
let lastBadgeText = null;
let lastTimeText = null;
let lastTotalText = null;

// ---- Time text ----

const { formatTime } = HomilTime;

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// ---- The output timeline (pure: every function takes its segment list) ----

function keptSegments(list = segments) {
  return list.filter((s) => !s.isDeleted);
}

function outputDurationOf(list) {
  let total = 0;
  for (const s of list) if (!s.isDeleted) total += s.end - s.start;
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

function outputDuration() {
  return outputDurationOf(segments);
}

function outputTimeAt(t) {
  return outputTimeIn(segments, t);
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

// ---- Segment edits (pure) ----

function cloneSegments(list) {
  return list.map((s) => ({ id: s.id, start: s.start, end: s.end, isDeleted: !!s.isDeleted }));
}

// Splits the first segment strictly containing t; null when none does.
function splitSegmentsAt(list, t, now) {
  const i = list.findIndex((s) => s.start < t && t < s.end);
  if (i < 0) return null;
  const s = list[i];
  const left = { id: `seg_${now}_1`, start: s.start, end: t, isDeleted: s.isDeleted };
  const right = { id: `seg_${now}_2`, start: t, end: s.end, isDeleted: s.isDeleted };
  return { list: [...list.slice(0, i), left, right, ...list.slice(i + 1)], selected: right.id };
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

// ---- Unsaved work ----

function markDirty() {
  // The host hears of the change once, not at every edit of a drag.
  if (isDirty) return;
  isDirty = true;
  HomilBackend.setUnsavedChanges(true);
}

function markSaved() {
  isDirty = false;
  HomilBackend.setUnsavedChanges(false);
}

// ---- Undo ----

function pushUndo() {
  undoStack.push(cloneSegments(segments));
  if (undoStack.length > MAX_UNDO) undoStack.shift();
  markDirty();
}

function undoLastEdit() {
  if (!undoStack.length) return;
  segments = undoStack.pop();
  if (!segments.some((s) => s.id === selectedSegmentId)) selectedSegmentId = segments.length ? segments[0].id : null;
  renderTimeline();
  refreshPreview();
}

// ---- Edits on the live list ----

function hasVideo() {
  return videoDuration > 0;
}

function playheadTime() {
  const video = $('mainVideo');
  return video ? video.currentTime || 0 : 0;
}

// After an edit or a direct jump: the preview shows what now lies under the playhead.
function refreshPreview() {
  renderLiveOverlay();
}

function resetTimelineForVideo() {
  segments = [{ id: 'seg_1', start: 0, end: videoDuration, isDeleted: false }];
  selectedSegmentId = 'seg_1';
  undoStack = [];
}

function splitAtPlayhead() {
  if (!hasVideo()) return;
  const t = playheadTime();
  if (!(t > 0 && t < videoDuration)) return;
  const result = splitSegmentsAt(segments, t, Date.now());
  if (!result) return;
  pushUndo();
  segments = result.list;
  selectedSegmentId = result.selected;
  renderTimeline();
}

function setSelectedDeleted(deleted) {
  const s = segments.find((x) => x.id === selectedSegmentId);
  if (!s) return;
  pushUndo();
  segments = segments.map((x) => (x.id === s.id ? { ...x, isDeleted: deleted } : x));
  renderTimeline();
}

function resetCuts() {
  if (!hasVideo()) return;
  pushUndo();
  segments = [{ id: 'seg_1', start: 0, end: videoDuration, isDeleted: false }];
  selectedSegmentId = 'seg_1';
  renderTimeline();
}

function trimAtPlayhead(side) {
  if (!hasVideo()) return;
  const result = trimSegmentsAt(segments, playheadTime(), side, Date.now());
  if (!result) return;
  pushUndo();
  segments = result.list;
  selectedSegmentId = result.selected;
  renderTimeline();
}

function deleteSourceRange(a, b) {
  if (!hasVideo()) return;
  const from = Math.max(0, Math.min(a, b));
  const to = Math.min(videoDuration, Math.max(a, b));
  if (!(to - from >= 0.05)) return;
  pushUndo();
  segments = deleteRangeIn(segments, from, to, Date.now());
  renderTimeline();
}

// ---- Dragging a clip's edge ----

function pointerTimeIn(rect, clientX) {
  const x = Math.min(Math.max(clientX - rect.left, 0), rect.width);
  return rect.width > 0 ? (x / rect.width) * videoDuration : 0;
}

function beginTrim(event, segmentId, edge) {
  if (!hasVideo()) return;
  const i = segments.findIndex((s) => s.id === segmentId);
  if (i < 0) return;
  event.preventDefault();
  event.stopPropagation();
  pushUndo();
  selectedSegmentId = segmentId;
  const own = segments[i];
  const lo = edge === 'start' ? (i > 0 ? segments[i - 1].end : 0) : own.start + MIN_SEGMENT;
  const hi = edge === 'start' ? own.end - MIN_SEGMENT : (i < segments.length - 1 ? segments[i + 1].start : videoDuration);
  const rect = $('timelineContent').getBoundingClientRect();
  document.body.classList.add('trim-dragging');
  renderTimeline();
  const move = (e) => {
    const t = Math.min(Math.max(pointerTimeIn(rect, e.clientX), lo), hi);
    const s = segments.find((x) => x.id === segmentId);
    if (!s) return;
    if (edge === 'start') s.start = t;
    else s.end = t;
    renderTimeline();
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    document.body.classList.remove('trim-dragging');
    suppressNextClick();
    renderTimeline();
    refreshPreview();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

// The click that ends a drag belongs to the drag.
let clickSuppressed = false;
function suppressNextClick() {
  clickSuppressed = true;
  setTimeout(() => { clickSuppressed = false; }, 0);
}

// ---- Dragging an overlay marker ----

function overlayList() {
  return typeof overlays !== 'undefined' && Array.isArray(overlays) ? overlays : [];
}

function beginOverlayDrag(event, overlayId, part) {
  if (!hasVideo()) return;
  const ov = overlayList().find((o) => o.id === overlayId);
  if (!ov) return;
  event.preventDefault();
  event.stopPropagation();
  selectedOverlayId = overlayId;
  markDirty();
  const rect = $('timelineContent').getBoundingClientRect();
  const startAtPress = ov.startTime;
  const length = ov.endTime - ov.startTime;
  const pressX = event.clientX;
  let anchor = null;
  let dragged = false;
  renderOverlayTrack();
  const move = (e) => {
    if (e.clientX !== pressX) dragged = true;
    const t = pointerTimeIn(rect, e.clientX);
    if (part === 'body') {
      if (anchor === null) anchor = t;
      const start = Math.min(Math.max(startAtPress + (t - anchor), 0), Math.max(0, videoDuration - length));
      ov.startTime = start;
      ov.endTime = start + length;
    } else if (part === 'start') {
      ov.startTime = Math.min(t, ov.endTime - MIN_OVERLAY);
    } else {
      ov.endTime = Math.max(t, ov.startTime + MIN_OVERLAY);
    }
    renderOverlayTrack();
    renderActiveOverlaysList();
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    // A press and release in place is a click on the marker (it moves the playhead there).
    if (dragged) suppressNextClick();
    checkAndRenderOverlayForTime(playheadTime());
    refreshPreview();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

// ---- Drawing ----

function pct(t) {
  return videoDuration > 0 ? (t / videoDuration) * 100 : 0;
}

function renderRuler() {
  const ruler = $('timelineRuler');
  if (!ruler) return;
  if (!(videoDuration > 0)) {
    ruler.innerHTML = '';
    return;
  }
  const { major, minor } = rulerSteps(videoDuration, timelineContentWidth);
  const px = (t) => (t / videoDuration) * timelineContentWidth;
  const labelPx = formatTime(videoDuration).length * RULER_CHAR_PX + RULER_LABEL_INSET;
  // Minor steps are labelled only where their labels cannot touch.
  const labelMinor = px(minor) > labelPx + RULER_LABEL_GAP;
  // A label at the very end stands left of its tick; a label that would run into it is left out.
  const lastMajor = Math.floor(videoDuration / major + 1e-9) * major;
  const endAligned = pct(lastMajor) > 94;
  const roomBefore = endAligned ? px(lastMajor) - labelPx - RULER_LABEL_GAP : Infinity;
  const label = (t) => (px(t) + labelPx <= roomBefore ? `<span>${formatTime(t)}</span>` : '');
  let html = '';
  for (let t = 0; t <= videoDuration + 1e-9; t += major) {
    const last = endAligned && Math.abs(t - lastMajor) < 1e-6;
    html += `<div class="tick tick-major${last ? ' tick-last' : ''}" style="left:${pct(t)}%">` +
      `${last ? `<span>${formatTime(t)}</span>` : label(t)}</div>`;
  }
  for (let k = 1; k * minor < videoDuration; k++) {
    const t = k * minor;
    const rem = t % major;
    if (rem < 0.1 || major - rem < 0.1) continue;
    html += `<div class="tick tick-minor" style="left:${pct(t)}%">${labelMinor ? label(t) : ''}</div>`;
  }
  ruler.innerHTML = html;
}

// The clip and overlay rows keep one element per record (by id) and touch only what changed,
// so the redraw after an edit costs little more than the edit itself.
const clipBlocks = new Map();
const overlayMarkers = new Map();

function keyedBlock(cache, seen, id, make) {
  let key = id;
  if (seen.has(key)) key = `${id}#${seen.size}`;
  seen.add(key);
  let block = cache.get(key);
  if (!block) {
    block = make(id);
    cache.set(key, block);
  }
  return block;
}

function dropUnseen(cache, seen) {
  for (const [key, block] of cache) {
    if (seen.has(key)) continue;
    block.el.remove();
    cache.delete(key);
  }
}

function placeBlock(block, className, left, width) {
  if (block.className !== className) {
    block.className = className;
    block.el.className = className;
  }
  if (block.left !== left) {
    block.left = left;
    block.el.style.left = left;
  }
  if (block.width !== width) {
    block.width = width;
    block.el.style.width = width;
  }
}

function makeClipBlock(row, id) {
  const el = document.createElement('div');
  el.dataset.id = id;
  el.innerHTML = '<div class="clip-strip"></div><span class="clip-label"></span>'
    + '<div class="trim-handle trim-start" data-edge="start" title="Drag to trim the start"></div>'
    + '<div class="trim-handle trim-end" data-edge="end" title="Drag to trim the end"></div>';
  row.appendChild(el);
  return { el, strip: el.firstChild, label: el.children[1], className: '', left: '', width: '', text: '', pictures: '' };
}

function renderSegmentsRow() {
  const row = $('timelineSegments');
  if (!row) return;
  const seen = new Set();
  if (videoDuration > 0) {
    const strip = typeof filmstripUrls !== 'undefined' ? filmstripUrls : [];
    const n = strip.length;
    segments.forEach((s, index) => {
      const block = keyedBlock(clipBlocks, seen, s.id, (id) => makeClipBlock(row, id));
      const className = `clip${s.isDeleted ? ' deleted' : ''}${s.id === selectedSegmentId ? ' selected' : ''}`;
      placeBlock(block, className, `${pct(s.start)}%`, `${pct(s.end - s.start)}%`);
      const text = `Clip ${index + 1} (${(s.end - s.start).toFixed(1)}s)`;
      if (block.text !== text) {
        block.text = text;
        block.label.textContent = text;
      }
      let pictures = '';
      if (n) {
        const first = Math.floor((s.start / videoDuration) * n);
        const last = Math.min(n - 1, Math.ceil((s.end / videoDuration) * n));
        for (let k = first; k <= last; k++) pictures += `<img src="${escapeHtml(strip[k])}" alt="" draggable="false">`;
      }
      if (block.pictures !== pictures) {
        block.pictures = pictures;
        block.strip.innerHTML = pictures;
      }
    });
  }
  dropUnseen(clipBlocks, seen);
}

function makeOverlayMarker(row, id) {
  const el = document.createElement('div');
  el.dataset.id = id;
  el.dataset.part = 'body';
  el.innerHTML = '<div class="overlay-edge overlay-edge-start" data-part="start"></div>'
    + '<span class="overlay-label"></span><div class="overlay-edge overlay-edge-end" data-part="end"></div>';
  row.appendChild(el);
  return { el, label: el.children[1], className: '', left: '', width: '', text: null };
}

function renderOverlayTrack() {
  const row = $('timelineOverlayTrack');
  if (!row) return;
  const seen = new Set();
  if (videoDuration > 0) {
    for (const ov of overlayList()) {
      const block = keyedBlock(overlayMarkers, seen, ov.id, (id) => makeOverlayMarker(row, id));
      const className = `overlay-marker${ov.id === selectedOverlayId ? ' selected' : ''}`;
      placeBlock(block, className, `${pct(ov.startTime)}%`, `${pct(ov.endTime - ov.startTime)}%`);
      const ref = ov.reference || '';
      if (block.text !== ref) {
        block.text = ref;
        block.label.textContent = ref;
        block.el.title = `${ref} — drag the middle to move it, an edge to change when it ends`;
      }
    }
  }
  dropUnseen(overlayMarkers, seen);
}

function renderAudioTrack() {
  const row = $('timelineAudioTrack');
  if (!row) return;
  const music = typeof backgroundAudioTrack !== 'undefined' ? backgroundAudioTrack : null;
  if (!music || !(videoDuration > 0)) {
    row.innerHTML = '';
    return;
  }
  const start = parseTimecodeString(music.startTime) || 0;
  let end = parseTimecodeString(music.endTime);
  if (!end) end = videoDuration;
  const width = Math.max(0.1, end - start);
  row.innerHTML = `<div class="audio-block" style="left:${pct(start)}%;width:${pct(width)}%">`
    + '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M9 18V5l11-2v13"/><circle cx="6" cy="18" r="3"/><circle cx="17" cy="16" r="3"/></svg>'
    + `<span class="audio-label">${escapeHtml(music.filename)} (${musicVolume}%)</span></div>`;
}

// The track's visible width, kept by a resize observer so that a redraw never has to measure.
let trackVisibleWidth = 0;

function measureContentWidth() {
  const container = $('timelineTrackContainer');
  const content = $('timelineContent');
  if (!container || !content) return;
  if (!trackVisibleWidth) trackVisibleWidth = container.clientWidth;
  const visible = trackVisibleWidth || 800;
  const zoom = Number($('zoomSlider') ? $('zoomSlider').value : 100) || 100;
  timelineContentWidth = Math.round(visible * Math.max(1, zoom / 100));
  content.style.width = `${timelineContentWidth}px`;
}

function renderTimeline() {
  measureContentWidth();
  renderRuler();
  renderSegmentsRow();
  renderOverlayTrack();
  renderAudioTrack();
  lastPlayheadX = -1;
  updateOutputBadge();
  movePlayhead(playheadTime());
}

// ---- Playhead and time display ----

function movePlayhead(t) {
  const playhead = $('playhead');
  if (!playhead) return;
  const x = videoDuration > 0 ? Math.min(Math.max(t / videoDuration, 0), 1) * timelineContentWidth : 0;
  if (x === lastPlayheadX) return;
  lastPlayheadX = x;
  playhead.style.transform = `translate3d(${x}px, 0, 0)`;
}

function updateOutputBadge() {
  const badge = $('outputTimeBadge');
  if (!badge) return;
  let text = '';
  if (videoDuration > 0 && segments.some((s) => s.isDeleted)) {
    text = `FINAL ${formatTime(outputTimeAt(playheadTime()))} / ${formatTime(outputDuration())}`;
  }
  if (text === lastBadgeText) return;
  lastBadgeText = text;
  badge.textContent = text;
  badge.hidden = !text;
}

function updateTimeDisplay() {
  const t = playheadTime();
  const box = $('timecodeInput');
  if (box && document.activeElement !== box) {
    const text = formatTime(t);
    if (text !== lastTimeText) {
      lastTimeText = text;
      box.value = text;
    }
  }
  const total = formatTime(videoDuration);
  if (total !== lastTotalText) {
    lastTotalText = total;
    const el = $('totalDurationDisplay');
    if (el) el.textContent = total;
  }
  updateOutputBadge();
  if (!playheadDrag) movePlayhead(t);
}

function beginPlayheadDrag(event) {
  if (!hasVideo()) return;
  event.preventDefault();
  event.stopPropagation();
  playheadDrag = { rect: $('timelineContent').getBoundingClientRect(), x: event.clientX, booked: false };
  document.body.classList.add('playhead-dragging');
  const step = () => {
    if (!playheadDrag) return;
    playheadDrag.booked = false;
    const { rect, x } = playheadDrag;
    const offset = Math.min(Math.max(x - rect.left, 0), rect.width);
    const t = rect.width > 0 ? (offset / rect.width) * videoDuration : 0;
    lastPlayheadX = -1;
    const playhead = $('playhead');
    if (playhead) playhead.style.transform = `translate3d(${(offset / (rect.width || 1)) * timelineContentWidth}px, 0, 0)`;
    const box = $('timecodeInput');
    if (box && document.activeElement !== box) {
      lastTimeText = formatTime(t);
      box.value = lastTimeText;
    }
    requestVideoSeek(t);
    checkAndRenderOverlayForTime(t);
  };
  const move = (e) => {
    playheadDrag.x = e.clientX;
    if (!playheadDrag.booked) {
      playheadDrag.booked = true;
      requestAnimationFrame(step);
    }
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    document.body.classList.remove('playhead-dragging');
    // The click that follows the release is part of the drag.
    setTimeout(() => { playheadDrag = null; }, 0);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

function onTimelinePointerDown(event) {
  if (event.button !== 0) return;
  const target = event.target;
  if (target.closest('#playhead')) return beginPlayheadDrag(event);
  const handle = target.closest('.trim-handle');
  if (handle) return beginTrim(event, handle.parentElement.dataset.id, handle.dataset.edge);
  const marker = target.closest('.overlay-marker');
  if (marker) {
    const edge = target.closest('.overlay-edge');
    return beginOverlayDrag(event, marker.dataset.id, edge ? edge.dataset.part : 'body');
  }
}

function onTimelineClick(event) {
  if (playheadDrag || clickSuppressed || !hasVideo()) return;
  const target = event.target;
  if (target.closest('.trim-handle')) return;
  const clip = target.closest('.clip');
  if (clip) {
    selectedSegmentId = clip.dataset.id;
    renderSegmentsRow();
    return;
  }
  const rect = $('timelineContent').getBoundingClientRect();
  jumpVideoTo(pointerTimeIn(rect, event.clientX));
  updateTimeDisplay();
  refreshPreview();
}

function onTimelineHover(event) {
  const tip = $('timelineHoverTooltip');
  const container = $('timelineTrackContainer');
  const content = $('timelineContent');
  if (!tip || !container || !content || !hasVideo()) return;
  const rect = content.getBoundingClientRect();
  if (event.clientX < rect.left || event.clientX > rect.right || event.clientY < rect.top || event.clientY > rect.bottom) {
    tip.hidden = true;
    return;
  }
  const t = pointerTimeIn(rect, event.clientX);
  tip.textContent = formatTime(t);
  tip.hidden = false;
  const box = container.getBoundingClientRect();
  tip.style.transform = `translate3d(${event.clientX - box.left + container.scrollLeft}px, 0, 0)`;
}

// ---- Keys ----

// Keys typed into any control (text box, slider, check box, colour well, menu, text area or
// editable text) belong to that control.
function isControlTarget(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

// Small and large steps are read from the live Settings at each use: the values the Settings
// screen shows, already held to its bounds.
function playbackStep(large) {
  return large ? settings.stepLarge : settings.stepSmall;
}

// A step counts from where the playhead is going, not from where it stands: presses faster
// than the seeks move the playhead one step each.
function stepBy(seconds) {
  if (!hasVideo()) return;
  const pending = newestSeekTarget();
  const from = pending !== null ? pending : playheadTime();
  const t = Math.min(Math.max(from + seconds, 0), videoDuration);
  requestVideoSeek(t);
}

let spaceHandled = false;

function onEditorKeyDown(event) {
  if (isControlTarget(event.target)) return;
  if (document.querySelector('.modal.active')) return;
  const key = event.key || '';
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if ((event.ctrlKey || event.metaKey) && lower === 'z') {
    event.preventDefault();
    undoLastEdit();
    return;
  }
  const modified = event.ctrlKey || event.metaKey || event.altKey;
  if (/^[a-z]$/.test(lower)) {
    if (modified) return;
    const letterActions = {
      s: splitAtPlayhead,
      j: () => { changeSpeed(-1); playIfPaused(); },
      k: pauseVideo,
      l: () => { changeSpeed(1); playIfPaused(); },
      i: () => trimAtPlayhead('in'),
      o: () => trimAtPlayhead('out'),
      m: toggleMute,
    };
    const action = letterActions[lower];
    if (!action) return;
    event.preventDefault();
    action();
    return;
  }
  switch (key) {
    case ' ':
      event.preventDefault();
      spaceHandled = true;
      togglePlayback();
      return;
    case 'Delete':
    case 'Backspace':
      event.preventDefault();
      setSelectedDeleted(true);
      return;
    case 'ArrowLeft':
      event.preventDefault();
      stepBy(-playbackStep(event.shiftKey));
      return;
    case 'ArrowRight':
      event.preventDefault();
      stepBy(playbackStep(event.shiftKey));
      return;
    case ']':
    case '>':
      event.preventDefault();
      changeSpeed(1);
      return;
    case '[':
    case '<':
      event.preventDefault();
      changeSpeed(-1);
      return;
    default:
  }
}

// ---- Start ----

function initEditingState() {
  const content = $('timelineContent');
  const container = $('timelineTrackContainer');
  if (content) {
    content.addEventListener('pointerdown', onTimelinePointerDown);
    content.addEventListener('click', onTimelineClick);
  }
  if (container) {
    container.addEventListener('pointermove', onTimelineHover);
    container.addEventListener('pointerleave', () => { $('timelineHoverTooltip').hidden = true; });
  }
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  on('btnSplit', splitAtPlayhead);
  on('btnDeleteSegment', () => setSelectedDeleted(true));
  on('btnRestoreSegment', () => setSelectedDeleted(false));
  on('btnResetCuts', resetCuts);
  const zoom = $('zoomSlider');
  if (zoom) zoom.addEventListener('input', renderTimeline);
  releaseFocusAfterUse(zoom);
  document.addEventListener('keydown', onEditorKeyDown);
  document.addEventListener('keyup', (event) => {
    // A focused button would otherwise take the Space that played the video as a press.
    if (event.key === ' ' && spaceHandled) {
      spaceHandled = false;
      event.preventDefault();
    }
  });
  if (container && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      const width = container.clientWidth;
      if (width === trackVisibleWidth) return;
      trackVisibleWidth = width;
      renderTimeline();
    }).observe(container);
  } else {
    window.addEventListener('resize', () => {
      trackVisibleWidth = 0;
      renderTimeline();
    });
  }
  window.addEventListener('beforeunload', (event) => {
    if (!isDirty || HomilBackend.isDesktop) return;
    event.preventDefault();
    event.returnValue = '';
  });
  renderTimeline();
}

Object.assign(editorApi, {
  formatTime,
  outputDurationOf,
  outputTimeIn,
  buildOutputRemapper: (kept, ranges) => {
    const map = buildOutputRemapper(kept);
    return ranges.map(([a, b]) => map(a, b));
  },
  splitSegmentsAt,
  trimSegmentsAt,
  deleteRangeIn,
  rulerSteps,
  deleteSourceRange,
  undoLastEdit,
  segments: () => cloneSegments(segments),
  selectedSegmentId: () => selectedSegmentId,
  selectedOverlayId: () => selectedOverlayId,
  undoDepth: () => undoStack.length,
  isDirty: () => isDirty,
  outputDuration,
  outputTimeAt,
  contentWidth: () => timelineContentWidth,
  renderTimeline,
  updateTimeDisplay,
});
