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
const { paintPreviewAt, overlayCutNote, watchCutNotes } = Preview;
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
  // The record the card stands for: a card of a long list is given to another record when its
  // own leaves the view (rebindOverlayCard).
  const self = { ov };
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
    if (video) video.currentTime = self.ov.startTime;
    updateTimeDisplay();
    paintPreviewAt(self.ov.startTime);
  });
  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'btn btn-compact btn-danger overlay-delete';
  del.textContent = 'Delete';
  del.addEventListener('click', () => {
    edit.removeOverlay(self.ov.id);
  });
  head.append(title, seek, del);

  const times = document.createElement('div');
  times.className = 'overlay-item-times';
  const length = document.createElement('span');
  length.className = 'overlay-item-length';
  const showLength = () => {
    length.textContent = `${Math.max(0.1, self.ov.endTime - self.ov.startTime).toFixed(1)}s`;
  };
  const startField = overlayTimeField(ov.startTime, OVERLAY_TEXTS.startTip, (input) => {
    const o = self.ov;
    const value = typedTimecode(input.value);
    if (value !== null && value >= 0 && value < o.endTime) {
      edit.setOverlayTimes(o.id, value, o.endTime, { from: 'list' });
    }
    input.value = formatTime(o.startTime);
    showLength();
  });
  startField.classList.add('overlay-start');
  const endField = overlayTimeField(ov.endTime, OVERLAY_TEXTS.endTip, (input) => {
    const o = self.ov;
    const value = typedTimecode(input.value);
    const limit = overlayVideoDuration() || 86400;
    if (value !== null && value > o.startTime && value <= limit) {
      edit.setOverlayTimes(o.id, o.startTime, value, { from: 'list' });
    }
    input.value = formatTime(o.endTime);
    showLength();
  });
  endField.classList.add('overlay-end');
  const to = document.createElement('span');
  to.className = 'overlay-item-to';
  to.textContent = 'to';
  times.append(startField, to, endField, length);

  // Said before the render: the overlay's text is too long for its theme on the frame drawn.
  const note = document.createElement('p');
  note.className = 'overlay-item-note status-line warning';
  note.hidden = true;

  card.append(head, times, note);
  return Object.assign(self, {
    el: card, title, startField, endField, showLength, note, heading: null, start: null, startText: '', end: null, endText: '',
    noteKey: null,
  });
}

// A card of a long list that left the view, given to a record that comes into it: its fields
// and buttons stay, its texts are written anew by updateOverlayCard.
function rebindOverlayCard(card, ov) {
  card.ov = ov;
  card.el.dataset.overlayId = ov.id;
  card.heading = null;
  card.start = null;
  card.end = null;
  card.noteKey = null;
  return card;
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
  updateCutNote(card);
}

// What is cut depends on the texts and theme of the record, the style and the frame drawn
// (noteEpoch counts the changes of the last two); worked out again only when one changed.
let noteEpoch = 0;

function updateCutNote(card) {
  const ov = card.ov;
  const key = [noteEpoch, ov.theme, ov.reference, ov.translation, ov.text].join('\u0000');
  if (card.noteKey === key) return;
  card.noteKey = key;
  const text = overlayCutNote(ov);
  if (card.note.textContent !== text) card.note.textContent = text;
  card.note.hidden = text === '';
}

function cutNotesChanged() {
  noteEpoch += 1;
  renderActiveOverlaysList();
}

function renderActiveOverlaysList() {
  const list = $('activeOverlaysList');
  if (!list) return;
  const overlays = edit.overlays();
  if (!overlays.length) {
    overlayCards.clear();
    spareOverlayCards.length = 0;
    overlayListWindowed = false;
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
  // The records that have a card: every one, or in a long list those in and near the view.
  const shown = overlayCardIndices(list, overlays);
  const count = shown ? shown.length : overlays.length;
  const at = shown ? (k) => shown[k] : (k) => k;
  const kept = new Set();
  for (let k = 0; k < count; k++) kept.add(overlays[at(k)]);
  for (const [ov, card] of overlayCards) {
    if (kept.has(ov)) continue;
    card.el.remove();
    overlayCards.delete(ov);
    // In a long list the cards that leave the view serve the records that come into it.
    if (shown && spareOverlayCards.length < shown.length) spareOverlayCards.push(card);
  }
  if (!shown) spareOverlayCards.length = 0;
  // What the list holds in order: the cards, and where records have no card a spacer of
  // their height, so that the scroll bar and the place of every card are as if all were made.
  const items = [];
  const spacer = (which, records) => {
    if (records > 0) items.push(overlayListSpacer(which, records));
  };
  spacer('top', at(0));
  for (let k = 0; k < count; k++) {
    const i = at(k);
    // The card being typed in, far from the view, stands apart from the others.
    if (k > 0) spacer('apart', i - at(k - 1) - 1);
    const ov = overlays[i];
    let card = overlayCards.get(ov);
    if (!card) {
      card = spareOverlayCards.length ? rebindOverlayCard(spareOverlayCards.pop(), ov) : makeOverlayCard(ov);
      overlayCards.set(ov, card);
    }
    updateOverlayCard(card);
    items.push(card.el);
  }
  spacer('bottom', overlays.length - 1 - at(count - 1));
  // Laid in order; a card already in its place stays where it is (a spacer never holds one back).
  let cursor = list.firstChild;
  for (const el of items) {
    while (cursor && cursor !== el && cursor.classList.contains('overlay-list-gap')) {
      const next = cursor.nextSibling;
      cursor.remove();
      cursor = next;
    }
    if (el === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(el, cursor);
  }
  // Anything after the last card (a record listed twice leaves nothing behind) goes.
  while (cursor) {
    const next = cursor.nextSibling;
    cursor.remove();
    cursor = next;
  }
}

// A long list makes cards only in and near its view: a card holds two time fields, and the
// engine takes most of a millisecond to make each, so thousands of them at once stall the page.
// Up to this many records every card is made.
const OVERLAY_LIST_WINDOW_LIMIT = 100;
// Until the list has been laid out: a card's height with the gap after it, and the view's height
// (the list's highest).
const OVERLAY_CARD_PITCH_GUESS = 80;
const OVERLAY_LIST_VIEW_GUESS = 360;
// The spacers that stand for records without a card, and what the list last measured: its
// view's height, the height of a card with the gap after it, the gap, and where it is scrolled
// to (kept by its listeners, so that a redraw never measures).
const overlayListSpacers = {};
// Cards of a long list whose records left the view, kept to serve the ones that come into it.
const spareOverlayCards = [];
let overlayListView = 0;
let overlayListPitch = 0;
let overlayListRowGap = 8;
let overlayListScrollTop = 0;
let overlayListWindowed = false;
let overlayListScrollBooked = false;

function overlayCardPitch() {
  return overlayListPitch || OVERLAY_CARD_PITCH_GUESS;
}

// The spacer standing for `records` records without a card (they and the gaps between them).
function overlayListSpacer(which, records) {
  let el = overlayListSpacers[which];
  if (!el) {
    el = document.createElement('div');
    el.className = 'overlay-list-gap';
    el.setAttribute('aria-hidden', 'true');
    overlayListSpacers[which] = el;
  }
  const height = `${Math.max(0, records * overlayCardPitch() - overlayListRowGap)}px`;
  if (el.style.height !== height) el.style.height = height;
  return el;
}

// The indices (ascending) of the records that get a card, or null for every record: in a long
// list those in the view and one view either side, and the record whose card holds the focus
// wherever it is (its typed text and focus stay).
function overlayCardIndices(list, overlays) {
  const n = overlays.length;
  overlayListWindowed = n > OVERLAY_LIST_WINDOW_LIMIT;
  if (!overlayListWindowed) return null;
  const pitch = overlayCardPitch();
  const view = overlayListView || OVERLAY_LIST_VIEW_GUESS;
  const top = Math.min(Math.max(overlayListScrollTop, 0), Math.max(0, n * pitch - view));
  const from = Math.min(n - 1, Math.max(0, Math.floor((top - view) / pitch)));
  const to = Math.max(from + 1, Math.min(n, Math.ceil((top + 2 * view) / pitch)));
  const shown = [];
  for (let i = from; i < to; i++) shown.push(i);
  const held = focusedOverlayRecord(list);
  const i = held ? overlays.indexOf(held) : -1;
  if (i >= 0 && i < from) shown.unshift(i);
  else if (i >= to) shown.push(i);
  return shown;
}

// The record whose card holds the keyboard focus, or null.
function focusedOverlayRecord(list) {
  const focus = document.activeElement;
  if (!focus || focus === list || !list.contains(focus)) return null;
  for (const [ov, card] of overlayCards) if (card.el.contains(focus)) return ov;
  return null;
}

// The list follows its own scrolling and size: cards come as their records near the view.
function watchOverlayListView() {
  const list = $('activeOverlaysList');
  if (!list) return;
  list.addEventListener('scroll', () => {
    overlayListScrollTop = list.scrollTop;
    if (!overlayListWindowed || overlayListScrollBooked) return;
    overlayListScrollBooked = true;
    requestAnimationFrame(() => {
      overlayListScrollBooked = false;
      if (overlayListWindowed) renderActiveOverlaysList();
    });
  }, { passive: true });
  if (typeof ResizeObserver !== 'function') return;
  // Called after layout: measuring here costs nothing.
  new ResizeObserver(() => {
    // A long list stands at its full height, the height of its view; a short one says nothing
    // of it.
    const view = overlayListWindowed && list.clientHeight > 0 ? list.clientHeight : overlayListView;
    let pitch = overlayListPitch;
    let rowGap = overlayListRowGap;
    const card = [...overlayCards.values()].find((c) => c.el.isConnected && c.el.offsetHeight > 0);
    if (card) {
      rowGap = parseFloat(getComputedStyle(list).rowGap) || 0;
      pitch = card.el.offsetHeight + rowGap;
    }
    if (view === overlayListView && pitch === overlayListPitch && rowGap === overlayListRowGap) return;
    overlayListView = view;
    overlayListPitch = pitch;
    overlayListRowGap = rowGap;
    if (overlayListWindowed) renderActiveOverlaysList();
  }).observe(list);
}

// The list follows the edit: one redraw per change (its own time fields have drawn theirs).
function listFollowsEdit(change) {
  if (change.parts.style) cutNotesChanged();
  else if (change.parts.overlays && change.from !== 'list') renderActiveOverlaysList();
}

// ---- Start-up ----

function initOverlayList() {
  watchOverlayListView();
  renderActiveOverlaysList();
  edit.subscribe(listFollowsEdit);
  watchCutNotes(cutNotesChanged);
}

return api;
})();
