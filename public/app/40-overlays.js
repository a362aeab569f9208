// ---------------------------------------------------------------------------------------------
// The overlay list: one card per scripture overlay, with its times to type, a Seek button and a
// Delete button. The overlays are the edit's; the cards follow it.
// ---------------------------------------------------------------------------------------------

const OverlayList = (() => {
const api = Object.freeze({
  // Start-up.
  initOverlayList,
});

const { $ } = Head;
const { formatTime, parseTimecodeString } = HomilTime;
const { videoDuration: overlayVideoDuration } = Playback;
const { paintPreviewAt } = Preview;
const { updateTimeDisplay } = Timeline;

const OVERLAY_TEXTS = {
  seekTip: 'Seek playhead to overlay start time',
  startTip: 'Start Timecode (MM:SS.ms)',
  endTip: 'End Timecode (MM:SS.ms)',
  emptyList: 'No scriptures placed yet.',
};

// A typed overlay time: the timecode's value, or null when some part of it is not a number
// (parseTimecodeString reads such a part as 0, which would move the overlay to the start).
function typedTimecode(text) {
  const parts = String(text).trim().split(':');
  if (parts.length > 3 || !parts.every((part) => /^\s*[+-]?(\d+\.?\d*|\.\d+)/.test(part))) return null;
  return parseTimecodeString(String(text));
}

function overlayTimeField(value, tip, onCommit) {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'text-input overlay-time';
  input.spellcheck = false;
  input.title = tip;
  input.value = formatTime(value);
  // Focusing selects the whole time, also when the focus came with a click (whose release
  // would otherwise put the caret back).
  let justFocused = false;
  input.addEventListener('focus', () => {
    input.select();
    justFocused = true;
  });
  input.addEventListener('mouseup', (event) => {
    if (justFocused) event.preventDefault();
    justFocused = false;
  });
  input.addEventListener('blur', () => {
    justFocused = false;
  });
  input.addEventListener('change', () => onCommit(input));
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      input.blur();
    }
  });
  return input;
}

// One card per overlay record, kept while the record stays in the list: a redraw makes cards
// only for new records, rewrites only the texts that changed and moves cards only when the order
// changed, so a long list costs little more to redraw than the edit that changed it.
const overlayCards = new Map();
let overlayListEmpty = null;

function makeOverlayCard(ov) {
  const card = document.createElement('div');
  card.className = 'overlay-item';
  card.dataset.overlayId = ov.id;

  const head = document.createElement('div');
  head.className = 'overlay-item-head';
  const title = document.createElement('span');
  title.className = 'overlay-item-title';
  const seek = document.createElement('button');
  seek.type = 'button';
  seek.className = 'btn btn-compact btn-ghost overlay-seek';
  seek.textContent = 'Seek';
  seek.title = OVERLAY_TEXTS.seekTip;
  seek.addEventListener('click', () => {
    const video = $('mainVideo');
    if (video) video.currentTime = ov.startTime;
    updateTimeDisplay();
    paintPreviewAt(ov.startTime);
  });
  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'btn btn-compact btn-danger overlay-delete';
  del.textContent = 'Delete';
  del.addEventListener('click', () => {
    edit.removeOverlay(ov.id);
  });
  head.append(title, seek, del);

  const times = document.createElement('div');
  times.className = 'overlay-item-times';
  const length = document.createElement('span');
  length.className = 'overlay-item-length';
  const showLength = () => {
    length.textContent = `${Math.max(0.1, ov.endTime - ov.startTime).toFixed(1)}s`;
  };
  const startField = overlayTimeField(ov.startTime, OVERLAY_TEXTS.startTip, (input) => {
    const value = typedTimecode(input.value);
    if (value !== null && value >= 0 && value < ov.endTime) {
      edit.setOverlayTimes(ov.id, value, ov.endTime, { from: 'list' });
    }
    input.value = formatTime(ov.startTime);
    showLength();
  });
  startField.classList.add('overlay-start');
  const endField = overlayTimeField(ov.endTime, OVERLAY_TEXTS.endTip, (input) => {
    const value = typedTimecode(input.value);
    const limit = overlayVideoDuration() || 86400;
    if (value !== null && value > ov.startTime && value <= limit) {
      edit.setOverlayTimes(ov.id, ov.startTime, value, { from: 'list' });
    }
    input.value = formatTime(ov.endTime);
    showLength();
  });
  endField.classList.add('overlay-end');
  const to = document.createElement('span');
  to.className = 'overlay-item-to';
  to.textContent = 'to';
  times.append(startField, to, endField, length);

  card.append(head, times);
  return { el: card, ov, title, startField, endField, showLength, heading: null, start: null, startText: '', end: null, endText: '' };
}

// Puts the card's texts in line with its record: the title, both times and the length. A time
// field the user is typing in keeps what is typed until it is committed.
function updateOverlayCard(card) {
  const ov = card.ov;
  const heading = `${ov.reference} (${ov.translation})`;
  if (card.heading !== heading) {
    card.heading = heading;
    card.title.textContent = heading;
    card.title.title = heading;
  }
  let moved = false;
  if (!Object.is(card.start, ov.startTime)) {
    card.start = ov.startTime;
    card.startText = formatTime(ov.startTime);
    moved = true;
  }
  if (!Object.is(card.end, ov.endTime)) {
    card.end = ov.endTime;
    card.endText = formatTime(ov.endTime);
    moved = true;
  }
  const typing = document.activeElement;
  if (card.startField !== typing && card.startField.value !== card.startText) card.startField.value = card.startText;
  if (card.endField !== typing && card.endField.value !== card.endText) card.endField.value = card.endText;
  if (moved) card.showLength();
}

function renderActiveOverlaysList() {
  const list = $('activeOverlaysList');
  if (!list) return;
  const overlays = edit.overlays();
  if (!overlays.length) {
    overlayCards.clear();
    list.textContent = '';
    const empty = document.createElement('p');
    empty.className = 'overlay-list-empty muted';
    empty.textContent = OVERLAY_TEXTS.emptyList;
    list.appendChild(empty);
    overlayListEmpty = empty;
    return;
  }
  if (overlayListEmpty) {
    overlayListEmpty.remove();
    overlayListEmpty = null;
  }
  const kept = new Set(overlays);
  for (const [ov, card] of overlayCards) {
    if (kept.has(ov)) continue;
    card.el.remove();
    overlayCards.delete(ov);
  }
  // Cards are laid in the records' order; a card already in its place stays where it is.
  let cursor = list.firstChild;
  for (const ov of overlays) {
    let card = overlayCards.get(ov);
    if (!card) {
      card = makeOverlayCard(ov);
      overlayCards.set(ov, card);
    }
    updateOverlayCard(card);
    if (card.el === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(card.el, cursor);
  }
  // Anything after the last card (a record listed twice leaves nothing behind) goes.
  while (cursor) {
    const next = cursor.nextSibling;
    cursor.remove();
    cursor = next;
  }
}

// The list follows the edit: one redraw per change (its own time fields have drawn theirs).
function listFollowsEdit(change) {
  if (change.parts.overlays && change.from !== 'list') renderActiveOverlaysList();
}

// ---- Start-up ----

function initOverlayList() {
  renderActiveOverlaysList();
  edit.subscribe(listFollowsEdit);
}

return api;
})();
