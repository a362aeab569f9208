// ---------------------------------------------------------------------------------------------
// Timeline editor: segments, cuts, trims, undo, the output timeline, zoom, rows and playhead.
// The segments and the overlays are the edit's, the video and the playhead the playback's; the
// timeline keeps the selection and its own drawing, and follows both through their
// subscriptions.
// ---------------------------------------------------------------------------------------------

const Timeline = (() => {
const api = Object.freeze({
  // Start-up.
  initEditingState,
  // The rows and the time display, and the time box's text as set from elsewhere.
  renderTimeline, renderAudioTrack, updateTimeDisplay, noteTimeBoxText,
  // The output timeline and the edits of the AI panel.
  outputDuration, deleteSourceRange,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    formatTime: HomilTime.formatTime,
    outputDurationOf: HomilTimeline.outputDurationOf,
    outputTimeIn: HomilTimeline.outputTimeIn,
    buildOutputRemapper: (kept, ranges) => {
      const map = HomilTimeline.buildOutputRemapper(kept);
      return ranges.map(([a, b]) => map(a, b));
    },
    splitSegmentsAt: HomilTimeline.splitSegmentsAt,
    trimSegmentsAt: HomilTimeline.trimSegmentsAt,
    deleteRangeIn: HomilTimeline.deleteRangeIn,
    rulerSteps: HomilTimeline.rulerSteps,
    deleteSourceRange,
    undoLastEdit,
    segments: () => HomilTimeline.cloneSegments(edit.segments()),
    selectedSegmentId: () => selectedSegmentId,
    selectedOverlayId: () => selectedOverlayId,
    undoDepth: () => edit.undoDepth(),
    isDirty: () => edit.isDirty(),
    outputDuration,
    outputTimeAt,
    contentWidth: () => timelineContentWidth,
    renderTimeline,
    updateTimeDisplay,
  }),
});

const { $, escapeHtml } = Head;
const { releaseFocusAfterUse } = Shell;
const {
  hasVideo, playheadTime, requestVideoSeek, newestSeekTarget, jumpVideoTo, filmstripUrls,
  togglePlayback, playIfPaused, pauseVideo, toggleMute, changeSpeed, stepBy, playbackStep,
} = Playback;
const { renderLiveOverlay, checkAndRenderOverlayForTime } = Preview;
const { parseTimecodeString } = HomilTime;

const MIN_SEGMENT = 0.2;
const MIN_OVERLAY = 0.5;
// A ruler label's character width (its 10-px monospace) and inset, and the least gap between
// two labels.
const RULER_CHAR_PX = 6.1;
const RULER_LABEL_INSET = 4;
const RULER_LABEL_GAP = 8;

let selectedSegmentId = null;
let selectedOverlayId = null;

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

// ---- The output timeline and segment edits (public/lib/20-timeline.js) ----

const {
  outputDurationOf, outputTimeIn, splitSegmentsAt, trimSegmentsAt, deleteRangeIn, rulerSteps,
  segmentsInOrder, firstEndingAfter, firstIndexWhere, overlayStartOrder, overlayLanes, cutCountsBefore,
} = HomilTimeline;

function outputDuration() {
  return outputDurationOf(edit.segments());
}

function outputTimeAt(t) {
  return outputTimeIn(edit.segments(), t);
}

// ---- Undo ----

// Undo brings back the whole edit; the views redraw on the edit's change (timelineFollowsEdit).
function undoLastEdit() {
  edit.undo();
}

// The timeline's rows follow the edit: one redraw per change.
function timelineFollowsEdit(change) {
  const segments = edit.segments();
  const { parts, cause } = change;
  // An undo or a project replaces the records: a drag under way no longer holds its marker's.
  if (cause !== 'edit') draggedOverlay = null;
  if (parts.overlays) overlayOrder = null;
  if (cause !== 'edit' || parts.segments) {
    // The output times are worked out again for the changed list (a trim drag moves edges in
    // place); redraws that change no segment keep them.
    outputIndex = null;
    // An opened project starts on its first segment; after an undo the selection stays when
    // its segment is still there.
    if (cause === 'project' || !segments.some((s) => s.id === selectedSegmentId)) selectedSegmentId = segments.length ? segments[0].id : null;
    renderTimeline();
    return;
  }
  if (parts.clips) updateOutputBadge();
  // The audio row follows the music and its level with the music's own views (35-audio.js).
  // A marker drag moves one marker: only that one is drawn again.
  if (parts.overlays && change.drag && draggedOverlay) redrawOverlayMarker(draggedOverlay);
  else if (parts.overlays) renderOverlayTrack();
}

// ...and the video: redrawn once its length is known or it is gone, and when its filmstrip
// arrives; the time display follows every time update.
function timelineFollowsVideo(change) {
  const { what } = change;
  if (what === 'ready' || what === 'failed') {
    renderTimeline();
    updateTimeDisplay();
  } else if (what === 'filmstrip') {
    renderTimeline();
  } else if (what === 'time') {
    updateTimeDisplay();
  }
}

// ---- Edits on the live list ----

// After an edit or a direct jump: the preview shows what now lies under the playhead.
function refreshPreview() {
  renderLiveOverlay();
}

function splitAtPlayhead() {
  const segments = edit.segments();
  const videoDuration = Playback.videoDuration();
  if (!hasVideo()) return;
  const t = playheadTime();
  if (!(t > 0 && t < videoDuration)) return;
  const result = splitSegmentsAt(segments, t, Date.now());
  if (!result) return;
  selectedSegmentId = result.selected;
  edit.replaceSegments(result.list);
}

function setSelectedDeleted(deleted) {
  edit.setSegmentDeleted(selectedSegmentId, deleted);
}

function resetCuts() {
  const videoDuration = Playback.videoDuration();
  if (!hasVideo()) return;
  selectedSegmentId = 'seg_1';
  edit.replaceSegments([{ id: 'seg_1', start: 0, end: videoDuration, isDeleted: false }]);
}

function trimAtPlayhead(side) {
  const segments = edit.segments();
  if (!hasVideo()) return;
  const result = trimSegmentsAt(segments, playheadTime(), side, Date.now());
  if (!result) return;
  selectedSegmentId = result.selected;
  edit.replaceSegments(result.list);
}

function deleteSourceRange(a, b) {
  const segments = edit.segments();
  const videoDuration = Playback.videoDuration();
  if (!hasVideo()) return;
  const from = Math.max(0, Math.min(a, b));
  const to = Math.min(videoDuration, Math.max(a, b));
  if (!(to - from >= 0.05)) return;
  edit.replaceSegments(deleteRangeIn(segments, from, to, Date.now()));
}

// ---- Dragging a clip's edge ----

function pointerTimeIn(rect, clientX) {
  const videoDuration = Playback.videoDuration();
  const x = Math.min(Math.max(clientX - rect.left, 0), rect.width);
  return rect.width > 0 ? (x / rect.width) * videoDuration : 0;
}

function beginTrim(event, segmentId, edge) {
  const segments = edit.segments();
  const videoDuration = Playback.videoDuration();
  if (!hasVideo()) return;
  const i = segments.findIndex((s) => s.id === segmentId);
  if (i < 0) return;
  event.preventDefault();
  event.stopPropagation();
  selectedSegmentId = segmentId;
  const own = segments[i];
  const lo = edge === 'start' ? (i > 0 ? segments[i - 1].end : 0) : own.start + MIN_SEGMENT;
  const hi = edge === 'start' ? own.end - MIN_SEGMENT : (i < segments.length - 1 ? segments[i + 1].start : videoDuration);
  const rect = $('timelineContent').getBoundingClientRect();
  showDragCursor(true);
  // The whole drag is one undo step, taken at the press.
  const gesture = {};
  edit.setSegmentEdge(segmentId, edge, own[edge], gesture);
  const move = (e) => {
    const t = Math.min(Math.max(pointerTimeIn(rect, e.clientX), lo), hi);
    edit.setSegmentEdge(segmentId, edge, t, gesture);
  };
  const up = () => {
    edit.endGesture();
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    showDragCursor(false);
    suppressNextClick();
    renderTimeline();
    refreshPreview();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

// The resize cursor over the whole page while the playhead or a clip's edge is dragged: one
// element laid over the page for the drag. A class on the page's body would restyle every
// element of a long edit at the press and again at the release.
let dragCursorCover = null;

function showDragCursor(on) {
  if (!dragCursorCover) {
    if (!on) return;
    dragCursorCover = document.createElement('div');
    dragCursorCover.className = 'drag-cursor-cover';
    // The time under the pointer keeps following it over the timeline.
    dragCursorCover.addEventListener('pointermove', onTimelineHover);
    document.body.appendChild(dragCursorCover);
  }
  dragCursorCover.hidden = !on;
}

// The click that ends a drag belongs to the drag.
let clickSuppressed = false;
function suppressNextClick() {
  clickSuppressed = true;
  setTimeout(() => { clickSuppressed = false; }, 0);
}

// ---- Dragging an overlay marker ----

// The overlay whose marker is being dragged (its record, retimed in place by the drag).
let draggedOverlay = null;

function overlayList() {
  return edit.overlays();
}

function beginOverlayDrag(event, overlayId, part) {
  const videoDuration = Playback.videoDuration();
  if (!hasVideo()) return;
  const ov = overlayList().find((o) => o.id === overlayId);
  if (!ov) return;
  event.preventDefault();
  event.stopPropagation();
  selectedOverlayId = overlayId;
  edit.markDirty();
  const rect = $('timelineContent').getBoundingClientRect();
  const startAtPress = ov.startTime;
  const length = ov.endTime - ov.startTime;
  const pressX = event.clientX;
  let anchor = null;
  let dragged = false;
  // The moves of one drag are one undo step; a press without a move takes none.
  const gesture = {};
  draggedOverlay = ov;
  renderOverlayTrack();
  const move = (e) => {
    if (e.clientX !== pressX) dragged = true;
    const t = pointerTimeIn(rect, e.clientX);
    if (part === 'body') {
      if (anchor === null) anchor = t;
      const start = Math.min(Math.max(startAtPress + (t - anchor), 0), Math.max(0, videoDuration - length));
      edit.setOverlayTimes(overlayId, start, start + length, { gesture });
    } else if (part === 'start') {
      edit.setOverlayTimes(overlayId, Math.min(t, ov.endTime - MIN_OVERLAY), ov.endTime, { gesture });
    } else {
      edit.setOverlayTimes(overlayId, ov.startTime, Math.max(t, ov.startTime + MIN_OVERLAY), { gesture });
    }
  };
  const up = () => {
    edit.endGesture();
    draggedOverlay = null;
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    // A press and release in place is a click on the marker (it moves the playhead there).
    if (dragged) suppressNextClick();
    // The lanes are laid out again for where the marker now lies; a long row folds the markers
    // that the moved one now crowds, or no longer does.
    if (dragged) renderOverlayTrack();
    checkAndRenderOverlayForTime(playheadTime());
    refreshPreview();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

// ---- Drawing ----

function pct(t) {
  const videoDuration = Playback.videoDuration();
  return videoDuration > 0 ? (t / videoDuration) * 100 : 0;
}

let lastRulerHtml = null;

function renderRuler() {
  const videoDuration = Playback.videoDuration();
  const ruler = $('timelineRuler');
  if (!ruler) return;
  if (!(videoDuration > 0)) {
    lastRulerHtml = '';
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
  // Redraws during a drag mostly leave the ruler as it was.
  if (html === lastRulerHtml) return;
  lastRulerHtml = html;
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
  setBlockStyle(block, 'left', left);
  setBlockStyle(block, 'width', width);
}

// One style property of a block's element, set only when it differs from what was last set.
function setBlockStyle(block, key, value) {
  if (block[key] === value) return;
  block[key] = value;
  block.el.style[key] = value;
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

// A long edit is drawn in part: past this many clips the row holds only the clips in and near
// the visible part of the track, and clips too narrow to grab are folded into thin marks, so the
// row's size follows the screen and not the edit.
const ROW_WINDOW_LIMIT = 600;
// Clips narrower than this (in pixels) fold into marks; marks stand on a grid this wide.
const ROW_FOLD_PX = 8;
const ROW_MARK_PX = 4;

// Where the track is scrolled to, kept by its scroll listener so that a redraw never measures.
let trackScrollLeft = 0;
// Whether the last redraw of a row drew only a part of it (then a scroll redraws it).
let segmentsWindowed = false;
let overlaysWindowed = false;
let trackScrollBooked = false;

// The part of the content (in pixels) worth holding blocks for: the visible part and one
// screen either side.
function drawnWindowPx() {
  const visible = trackVisibleWidth || 800;
  const left = Math.min(Math.max(trackScrollLeft, 0), Math.max(0, timelineContentWidth - visible));
  return { from: Math.max(0, left - visible), to: Math.min(timelineContentWidth, left + 2 * visible) };
}

function clipPictures(s, strip) {
  const videoDuration = Playback.videoDuration();
  const n = strip.length;
  let pictures = '';
  if (n) {
    const first = Math.floor((s.start / videoDuration) * n);
    const last = Math.min(n - 1, Math.ceil((s.end / videoDuration) * n));
    for (let k = first; k <= last; k++) pictures += `<img src="${escapeHtml(strip[k])}" alt="" draggable="false">`;
  }
  return pictures;
}

function drawClipBlock(row, seen, s, index, strip) {
  const block = keyedBlock(clipBlocks, seen, s.id, (id) => makeClipBlock(row, id));
  const className = `clip${s.isDeleted ? ' deleted' : ''}${s.id === selectedSegmentId ? ' selected' : ''}`;
  placeBlock(block, className, `${pct(s.start)}%`, `${pct(s.end - s.start)}%`);
  const text = `Clip ${index + 1} (${(s.end - s.start).toFixed(1)}s)`;
  if (block.text !== text) {
    block.text = text;
    block.label.textContent = text;
  }
  const pictures = clipPictures(s, strip);
  if (block.pictures !== pictures) {
    block.pictures = pictures;
    block.strip.innerHTML = pictures;
  }
}

// The folded marks of the windowed row, by their place on the grid; marks that leave are
// reused for the ones that come, so a zoom moves elements instead of making new ones.
const foldMarks = new Map();

function drawFoldMarks(row, marks) {
  const spare = [];
  for (const [key, mark] of foldMarks) {
    if (marks.has(key)) continue;
    spare.push(mark);
    foldMarks.delete(key);
  }
  for (const [key, m] of marks) {
    let mark = foldMarks.get(key);
    if (!mark) {
      mark = spare.pop();
      if (!mark) {
        const el = document.createElement('div');
        row.appendChild(el);
        mark = { el, className: '', left: '', width: '' };
      }
      foldMarks.set(key, mark);
    }
    const className = `clip-fold${m.kept ? (m.cut ? ' mixed' : '') : ' deleted'}`;
    placeBlock(mark, className, `${(m.from / timelineContentWidth) * 100}%`, `${((m.to - m.from) / timelineContentWidth) * 100}%`);
  }
  for (const mark of spare) mark.el.remove();
}

function renderWindowedSegments(row, seen, strip) {
  const segments = edit.segments();
  const videoDuration = Playback.videoDuration();
  const { from, to } = drawnWindowPx();
  const scale = timelineContentWidth / videoDuration;
  if (segmentsInOrder(segments)) {
    drawFoldMarks(row, foldCellsInOrder(row, seen, strip, from, to, scale));
    return;
  }
  const marks = new Map();
  for (let i = 0; i < segments.length; i++) {
    const s = segments[i];
    const x0 = s.start * scale;
    const x1 = s.end * scale;
    if (x0 > to || x1 < from) continue;
    if (x1 - x0 >= ROW_FOLD_PX) {
      drawClipBlock(row, seen, s, i, strip);
      continue;
    }
    const key = Math.floor(x0 / ROW_MARK_PX);
    let m = marks.get(key);
    if (!m) {
      m = { from: key * ROW_MARK_PX, to: key * ROW_MARK_PX + 1, kept: false, cut: false };
      marks.set(key, m);
    }
    m.to = Math.max(m.to, Math.min(x1, to));
    if (s.isDeleted) m.cut = true;
    else m.kept = true;
  }
  drawFoldMarks(row, marks);
}

// The same drawing for a list in time order, in steps of one mark's cell instead of one clip:
// the clips that start in a cell are found by halving and counted by their cut clips (a clip
// wide enough to be a block can only be the last of them), so a redraw costs the cells and
// blocks in the window and not the clips of the whole edit. Marks of the same look that touch
// are drawn as one, so a zoom moves a few elements, not one per cell. Draws the blocks;
// answers the marks.
function foldCellsInOrder(row, seen, strip, from, to, scale) {
  const segments = edit.segments();
  const marks = new Map();
  const cuts = cutCountsOf(segments);
  const n = segments.length;
  const wide = (s) => s.end * scale - s.start * scale >= ROW_FOLD_PX;
  let last = null;
  let i = firstEndingAfter(segments, from / scale);
  while (i < n) {
    const s = segments[i];
    const x0 = s.start * scale;
    if (x0 > to) break;
    if (s.end * scale < from) {
      i++;
      continue;
    }
    if (wide(s)) {
      drawClipBlock(row, seen, s, i, strip);
      last = null;
      i++;
      continue;
    }
    const key = Math.floor(x0 / ROW_MARK_PX);
    const j = firstIndexWhere(i + 1, n, (k) => {
      const x = segments[k].start * scale;
      return x > to || Math.floor(x / ROW_MARK_PX) > key;
    });
    const narrowEnd = j - 1 > i && wide(segments[j - 1]) ? j - 1 : j;
    const cut = cuts[narrowEnd] - cuts[i];
    const m = {
      from: key * ROW_MARK_PX,
      to: Math.max(key * ROW_MARK_PX + 1, Math.min(segments[narrowEnd - 1].end * scale, to)),
      kept: narrowEnd - i > cut,
      cut: cut > 0,
    };
    if (last && last.kept === m.kept && last.cut === m.cut && m.from <= last.to) {
      last.to = Math.max(last.to, m.to);
    } else {
      marks.set(key, m);
      last = m;
    }
    if (narrowEnd < j) {
      drawClipBlock(row, seen, segments[narrowEnd], narrowEnd, strip);
      last = null;
    }
    i = j;
  }
  return marks;
}

// How many cut clips come before each index of the segment list. Built once per list: a trim
// drag moves edges in place but never changes whether a clip is cut.
let cutCounts = null;

function cutCountsOf(list) {
  if (!cutCounts || cutCounts.list !== list) cutCounts = { list, before: cutCountsBefore(list) };
  return cutCounts.before;
}

function renderSegmentsRow() {
  const segments = edit.segments();
  const videoDuration = Playback.videoDuration();
  const row = $('timelineSegments');
  if (!row) return;
  const seen = new Set();
  const windowed = videoDuration > 0 && segments.length > ROW_WINDOW_LIMIT;
  if (videoDuration > 0) {
    const strip = filmstripUrls();
    if (windowed) renderWindowedSegments(row, seen, strip);
    else segments.forEach((s, index) => drawClipBlock(row, seen, s, index, strip));
  }
  if (!windowed && foldMarks.size) drawFoldMarks(row, new Map());
  segmentsWindowed = windowed;
  dropUnseen(clipBlocks, seen);
}

function makeOverlayMarker(row, id) {
  const el = document.createElement('div');
  el.dataset.id = id;
  el.dataset.part = 'body';
  el.innerHTML = '<div class="overlay-edge overlay-edge-start" data-part="start"></div>'
    + '<span class="overlay-label"></span><div class="overlay-edge overlay-edge-end" data-part="end"></div>';
  row.appendChild(el);
  return { el, label: el.children[1], className: '', left: '', width: '', top: '', height: '', text: null };
}

// Past this many overlays the track holds only the markers in and near its visible part.
const MARKER_WINDOW_LIMIT = 300;
// A marker's least width (its style's min-width).
const MARKER_MIN_PX = 6;

function renderOverlayTrack() {
  const videoDuration = Playback.videoDuration();
  const row = $('timelineOverlayTrack');
  if (!row) return;
  const seen = new Set();
  const list = overlayList();
  const windowed = videoDuration > 0 && list.length > MARKER_WINDOW_LIMIT;
  overlaysWindowed = windowed;
  let folds = [];
  markerLanes.clear();
  let laneCount = 1;
  if (windowed) {
    folds = drawCrowdedRow(row, seen, list, drawnWindowPx());
  } else if (videoDuration > 0) {
    const { lanes, count } = overlayLanes(list, (MARKER_MIN_PX * videoDuration) / (timelineContentWidth || 1));
    laneCount = count;
    list.forEach((ov, i) => markerLanes.set(ov.id, lanes[i]));
    for (const ov of list) drawOverlayMarker(row, seen, ov, EVERYWHERE);
  }
  setOverlayLaneCount(laneCount);
  drawOverlayFolds(row, folds);
  dropUnseen(overlayMarkers, seen);
}

// Markers whose times overlap lie in lanes of the row, one above the other, so that each can be
// seen and grabbed. The row grows to hold up to three lanes of LANE_PX and shares that height
// among more. (A long row folds crowded markers instead, see drawCrowdedRow.)
const LANE_PX = 14;
const LANE_GAP_PX = 2;
const LANE_ROW_PAD_PX = 4;
const LANES_GROWN = 3;
const OVERLAY_ROW_PX = 32;
// The lane of each marker (by overlay id) as the last full redraw laid them out, and their count.
const markerLanes = new Map();
let overlayLaneCount = 1;

function lanesHeight(count) {
  const grown = Math.min(count, LANES_GROWN);
  return grown * LANE_PX + (grown - 1) * LANE_GAP_PX;
}

function setOverlayLaneCount(count) {
  if (count === overlayLaneCount) return;
  overlayLaneCount = count;
  const container = $('timelineTrackContainer');
  const rowPx = count > 1 ? lanesHeight(count) + 2 * LANE_ROW_PAD_PX : OVERLAY_ROW_PX;
  if (container) container.style.setProperty('--overlay-row-h', `${rowPx}px`);
}

// A marker's top and height in its lane; empty (the style's) while the row has one lane.
function laneBox(lane) {
  const count = overlayLaneCount;
  if (count <= 1) return { top: '', height: '' };
  const each = (lanesHeight(count) - (count - 1) * LANE_GAP_PX) / count;
  return { top: `${LANE_ROW_PAD_PX + lane * (each + LANE_GAP_PX)}px`, height: `${each}px` };
}

// The span of a row that is drawn whole.
const EVERYWHERE = Object.freeze({ from: -Infinity, to: Infinity });

// A long row in part: the overlays near the view in the order of their starts, found by halving,
// and among them those whose marker the next one overlaps (its start within a marker's least
// width) folded into thin marks under the markers. So the row holds at most one element per
// marker's width of the view, however many overlays crowd it: a marker that can be seen and
// grabbed is drawn as a marker. Draws the markers; answers the marks [{from, to}] in pixels.
function drawCrowdedRow(row, seen, list, span) {
  const { byStart, maxEnd } = overlayOrderOf(list);
  const n = byStart.length;
  const scale = timelineContentWidth / Playback.videoDuration();
  const startPx = (k) => list[byStart[k]].startTime * scale;
  // Every overlay before this place ends (its marker included) before the span.
  let k = Math.min(
    firstIndexWhere(0, n, (i) => startPx(i) + MARKER_MIN_PX >= span.from),
    firstIndexWhere(0, n, (i) => maxEnd[i] * scale >= span.from),
  );
  const folds = [];
  let fold = null;
  for (; k < n; k++) {
    const ov = list[byStart[k]];
    const x0 = ov.startTime * scale;
    if (x0 > span.to) break;
    const x1 = Math.max(ov.endTime * scale, x0 + MARKER_MIN_PX);
    if (x1 < span.from) continue;
    const crowded = k + 1 < n && startPx(k + 1) - x0 < MARKER_MIN_PX && ov !== draggedOverlay;
    if (!crowded) {
      drawOverlayMarker(row, seen, ov, span);
      continue;
    }
    if (fold && x0 <= fold.to) {
      fold.to = Math.max(fold.to, x1);
    } else {
      fold = { from: x0, to: x1 };
      folds.push(fold);
    }
  }
  return folds;
}

// The overlays in the order of their starts, built once per change of the overlays
// (timelineFollowsEdit drops it).
let overlayOrder = null;

function overlayOrderOf(list) {
  if (!overlayOrder || overlayOrder.list !== list) overlayOrder = overlayStartOrder(list);
  return overlayOrder;
}

// The thin marks of a long row's crowded overlays, laid under its markers; the elements are
// reused from one redraw to the next.
const overlayFolds = [];

function drawOverlayFolds(row, folds) {
  while (overlayFolds.length > folds.length) overlayFolds.pop().el.remove();
  while (overlayFolds.length < folds.length) {
    const el = document.createElement('div');
    row.insertBefore(el, row.firstChild);
    overlayFolds.push({ el, className: '', left: '', width: '' });
  }
  folds.forEach((f, i) => {
    placeBlock(overlayFolds[i], 'overlay-fold', `${(f.from / timelineContentWidth) * 100}%`,
      `${((f.to - f.from) / timelineContentWidth) * 100}%`);
  });
}

// One overlay's marker, when it lies within the span of the content (pixels) worth drawing;
// answers whether it does.
function drawOverlayMarker(row, seen, ov, span) {
  const scale = timelineContentWidth / Playback.videoDuration();
  const x0 = ov.startTime * scale;
  if (x0 > span.to || Math.max(ov.endTime * scale, x0 + MARKER_MIN_PX) < span.from) return false;
  const block = keyedBlock(overlayMarkers, seen, ov.id, (id) => makeOverlayMarker(row, id));
  const stacked = overlayLaneCount > 1 ? ' stacked' : '';
  const className = `overlay-marker${stacked}${ov.id === selectedOverlayId ? ' selected' : ''}`;
  placeBlock(block, className, `${pct(ov.startTime)}%`, `${pct(ov.endTime - ov.startTime)}%`);
  const { top, height } = laneBox(markerLanes.get(ov.id) || 0);
  setBlockStyle(block, 'top', top);
  setBlockStyle(block, 'height', height);
  const ref = ov.reference || '';
  if (block.text !== ref) {
    block.text = ref;
    block.label.textContent = ref;
    block.el.title = `${ref} — drag the middle to move it, an edge to change when it ends`;
  }
  return true;
}

// The marker of one overlay drawn again after a move of its drag; the rest of the row stands.
function redrawOverlayMarker(ov) {
  const row = $('timelineOverlayTrack');
  if (!row || !(Playback.videoDuration() > 0)) return;
  const span = overlaysWindowed ? drawnWindowPx() : EVERYWHERE;
  if (drawOverlayMarker(row, new Set(), ov, span)) return;
  // Dragged out of the drawn part of a long row.
  const block = overlayMarkers.get(ov.id);
  if (!block) return;
  block.el.remove();
  overlayMarkers.delete(ov.id);
}

function renderAudioTrack() {
  const videoDuration = Playback.videoDuration();
  const row = $('timelineAudioTrack');
  if (!row) return;
  const music = edit.music();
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
    + `<span class="audio-label">${escapeHtml(music.filename)} (${edit.musicVolume()}%)</span></div>`;
}

// The track's visible width, kept by a resize observer so that a redraw never has to measure.
let trackVisibleWidth = 0;
// Whether that observer is watching: it reports the width after the first layout, so the first
// drawing at start-up (before any layout) does not force one.
let trackWidthObserved = false;

function measureContentWidth() {
  const container = $('timelineTrackContainer');
  const content = $('timelineContent');
  if (!container || !content) return;
  if (!trackVisibleWidth && !trackWidthObserved) trackVisibleWidth = container.clientWidth;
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
  const videoDuration = Playback.videoDuration();
  const playhead = $('playhead');
  if (!playhead) return;
  const x = videoDuration > 0 ? Math.min(Math.max(t / videoDuration, 0), 1) * timelineContentWidth : 0;
  if (x === lastPlayheadX) return;
  lastPlayheadX = x;
  playhead.style.transform = `translate3d(${x}px, 0, 0)`;
}

// The kept clips of the segment list in order, with the output time at each one's start, so that
// a time update finds the output time by halving instead of walking the whole edit. Built once
// per list and again after each change of the segments (timelineFollowsEdit).
let outputIndex = null;

function outputIndexNow() {
  const segments = edit.segments();
  if (outputIndex && outputIndex.list === segments) return outputIndex;
  // The kept clips by their places in the list, in typed arrays: one pass, no new objects.
  const kept = new Int32Array(segments.length);
  const offsets = new Float64Array(segments.length);
  let count = 0;
  let offset = 0;
  for (let i = 0; i < segments.length; i++) {
    const s = segments[i];
    if (s.isDeleted) continue;
    kept[count] = i;
    offsets[count] = offset;
    count++;
    offset += s.end - s.start;
  }
  const cut = count < segments.length;
  outputIndex = { list: segments, ordered: segmentsInOrder(segments), kept, count, offsets, total: offset, cut };
  return outputIndex;
}

// outputTimeAt(t), answered from the index when the list is in order.
function indexedOutputTime(index, t) {
  if (!index.ordered) return outputTimeAt(t);
  const { list, kept, count } = index;
  const clip = (k) => list[kept[k]];
  const i = firstIndexWhere(0, count, (k) => clip(k).end > t);
  // A time on a clip's very end belongs to that clip.
  const k = i > 0 && clip(i - 1).end === t ? i - 1 : i;
  if (k >= count) return index.total;
  const s = clip(k);
  return t < s.start ? index.offsets[k] : index.offsets[k] + (t - s.start);
}

function updateOutputBadge() {
  const videoDuration = Playback.videoDuration();
  const badge = $('outputTimeBadge');
  if (!badge) return;
  let text = '';
  const index = videoDuration > 0 ? outputIndexNow() : null;
  if (index && index.cut) {
    // The finished file goes on with the appended clips after the kept footage.
    const total = index.total + HomilTimeline.appendedDurationOf(edit.clips());
    text = `FINAL ${formatTime(indexedOutputTime(index, playheadTime()))} / ${formatTime(total)}`;
  }
  if (text === lastBadgeText) return;
  lastBadgeText = text;
  badge.textContent = text;
  badge.hidden = !text;
}

// The time box was given a text from elsewhere (a typed jump): the display rewrites only a text
// that changed, so it learns what the box now shows.
function noteTimeBoxText(text) {
  lastTimeText = text;
}

function updateTimeDisplay() {
  const videoDuration = Playback.videoDuration();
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
  const videoDuration = Playback.videoDuration();
  if (!hasVideo()) return;
  event.preventDefault();
  event.stopPropagation();
  playheadDrag = { rect: $('timelineContent').getBoundingClientRect(), x: event.clientX, booked: false };
  showDragCursor(true);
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
    showDragCursor(false);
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

// A scroll brings other clips and markers into view when the rows are drawn in part; they are
// drawn once a frame.
function onTrackScroll() {
  const container = $('timelineTrackContainer');
  if (!container) return;
  trackScrollLeft = container.scrollLeft;
  if (!(segmentsWindowed || overlaysWindowed) || trackScrollBooked) return;
  trackScrollBooked = true;
  requestAnimationFrame(() => {
    trackScrollBooked = false;
    if (segmentsWindowed) renderSegmentsRow();
    if (overlaysWindowed) renderOverlayTrack();
  });
}

// ---- Keys ----

// Keys typed into any control (text box, slider, check box, colour well, menu, text area or
// editable text) belong to that control.
function isControlTarget(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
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
    container.addEventListener('scroll', onTrackScroll, { passive: true });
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
    trackWidthObserved = true;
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
  edit.subscribe(timelineFollowsEdit);
  Playback.subscribe(timelineFollowsVideo);
  window.addEventListener('beforeunload', (event) => {
    if (!edit.isDirty() || HomilBackend.isDesktop) return;
    event.preventDefault();
    event.returnValue = '';
  });
  renderTimeline();
}

return api;
})();
