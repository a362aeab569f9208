// ---------------------------------------------------------------------------------------------
// The edit: the one home of what a project keeps — the segments, the overlays with their theme,
// switch and style, the logo, the music and the two levels, the appended clips — with its undo
// history and the unsaved-work flag. Its state is its own: the other pieces read it through the
// readers below (the live values, which they never change) and change it only through the
// mutators: each takes one snapshot of the whole edit for undo, marks the work unsaved and tells
// the subscribed views once, so one edit is one redraw however many overlays it touches.
// Selection, the playhead and the views' own state are not the edit.
// ---------------------------------------------------------------------------------------------

const edit = (() => {
const MAX_UNDO = 50;

const OVERLAY_STYLE_DEFAULTS = Object.freeze({
  accent: '#d4af37',
  text: null,
  font: "Georgia, 'Times New Roman', serif",
  scale: 1,
  animation: 'fade',
});

const api = Object.freeze({
  OVERLAY_STYLE_DEFAULTS,
  // Readers.
  segments: () => segments,
  undoDepth: () => undoStack.length,
  isDirty: () => isDirty,
  overlays: () => overlays,
  activeTheme: () => activeTheme,
  overlaysEnabled: () => overlaysEnabled,
  overlayStyle: () => overlayStyle,
  logoEnabled: () => logoEnabled,
  logoImage: () => logoImage,
  logoDataUrl: () => logoDataUrl,
  logoTexts: () => logoTexts,
  music: () => backgroundAudioTrack,
  videoVolume: () => videoVolume,
  musicVolume: () => musicVolume,
  clips: () => extraVideoClips,
  // Views follow the edit: fn(change) after every change, in the order they subscribed.
  subscribe,
  // The history and the unsaved-work flag; fn(dirty) whenever the flag changes.
  markDirty, markSaved, pushUndo, endGesture, undo, clearHistory, onDirtyChange,
  // Mutators.
  resetForVideo, replaceSegments, setSegmentDeleted, setSegmentEdge,
  addOverlay, removeOverlay, setOverlayTimes, setTheme, setOverlaysEnabled, setOverlayStyle,
  setLogoEnabled, setLogoImage, setLogoTexts, adoptLogoTexts,
  setMusic, setMusicTimes, setVolume, addClip, removeClip,
  // The project document.
  toProject, fromProject,
});

let segments = [];
let undoStack = [];
let isDirty = false;
const dirtyWatchers = [];

let overlays = [];
let activeTheme = 'frosted-lower-third';
let overlaysEnabled = true;
let overlayStyle = { ...OVERLAY_STYLE_DEFAULTS };

// The logo: its switch, the decoded image and the data URL a project carries, and the branding
// text, position and timing as last taken from their controls (what undo brings back).
let logoEnabled = false;
let logoImage = null;
let logoDataUrl = '';
let logoTexts = null;

let backgroundAudioTrack = null;
let videoVolume = 100;
let musicVolume = 30;
let extraVideoClips = [];

  const subscribers = [];
  // The gesture the newest snapshot was taken for: the moves of one drag, one slider's travel
  // or one field's typing are one undo step.
  let snapshotGesture = null;

  function subscribe(fn) {
    subscribers.push(fn);
  }

  // parts: which of the edit changed; cause: 'edit', 'undo', 'project' or 'video' (a new video's
  // one segment); from: the view the change came from (it has drawn itself already); drag: a
  // move of a drag under way.
  function notify(parts, opts) {
    const change = { parts, cause: 'edit', ...(opts || {}) };
    for (const fn of subscribers) fn(change);
  }

  const ALL = Object.freeze({ segments: true, overlays: true, theme: true, switch: true, style: true, logo: true, music: true, volumes: true, clips: true });

  function markDirty() {
    // The host hears of the change once, not at every edit of a drag.
    if (isDirty) return;
    isDirty = true;
    HomilBackend.setUnsavedChanges(true);
    for (const fn of dirtyWatchers) fn(true);
  }

  function markSaved() {
    const was = isDirty;
    isDirty = false;
    HomilBackend.setUnsavedChanges(false);
    if (was) for (const fn of dirtyWatchers) fn(false);
  }

  function onDirtyChange(fn) {
    dirtyWatchers.push(fn);
  }

  // The segment records are never changed in place (an edge moved is a new record), so a
  // snapshot shares them and copies only the list: an edit of a long edit does not copy every
  // clip.
  function snapshot() {
    return {
      segments: segments.slice(),
      overlays: overlays.map((o) => ({ ...o })),
      activeTheme,
      overlaysEnabled,
      overlayStyle: { ...overlayStyle },
      logoEnabled,
      logoImage,
      logoDataUrl,
      logoTexts: logoTexts ? { ...logoTexts } : null,
      music: backgroundAudioTrack ? { ...backgroundAudioTrack } : null,
      videoVolume,
      musicVolume,
      clips: extraVideoClips.map((c) => ({ ...c })),
    };
  }

  // Before a change: one snapshot (none for a later step of the same gesture) and the work
  // marked unsaved.
  function pushUndo(gesture) {
    if (gesture == null || gesture !== snapshotGesture) {
      undoStack.push(snapshot());
      if (undoStack.length > MAX_UNDO) undoStack.shift();
    }
    snapshotGesture = gesture == null ? null : gesture;
    markDirty();
  }

  // A gesture has ended: the next change is an undo step of its own.
  function endGesture() {
    snapshotGesture = null;
  }

  function restore(s) {
    segments = s.segments;
    overlays = s.overlays;
    activeTheme = s.activeTheme;
    overlaysEnabled = s.overlaysEnabled;
    overlayStyle = s.overlayStyle;
    logoEnabled = s.logoEnabled;
    logoImage = s.logoImage;
    logoDataUrl = s.logoDataUrl;
    logoTexts = s.logoTexts;
    backgroundAudioTrack = s.music;
    videoVolume = s.videoVolume;
    musicVolume = s.musicVolume;
    extraVideoClips = s.clips;
  }

  // Undo brings back the whole edit as it was before the newest change; the unsaved state
  // stays as it is. The views hear of the parts that it changed.
  function undo() {
    if (!undoStack.length) return false;
    const s = undoStack.pop();
    const parts = changedParts(s);
    restore(s);
    snapshotGesture = null;
    notify(parts, { cause: 'undo' });
    return true;
  }

  // Records are compared field by field: a snapshot holds copies of the overlay, music and clip
  // records, and shares the segment records (an edited segment is a new record).
  function sameRecord(a, b) {
    if (a === b) return true;
    if (!a || !b) return false;
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every((k) => a[k] === b[k]);
  }

  function sameList(a, b, same) {
    return a.length === b.length && a.every((x, i) => same(x, b[i]));
  }

  // The parts of the edit that differ between now and the snapshot s.
  function changedParts(s) {
    return {
      segments: !sameList(segments, s.segments, (a, b) => a === b),
      overlays: !sameList(overlays, s.overlays, sameRecord),
      theme: activeTheme !== s.activeTheme,
      switch: overlaysEnabled !== s.overlaysEnabled,
      style: !sameRecord(overlayStyle, s.overlayStyle),
      logo: logoEnabled !== s.logoEnabled || logoImage !== s.logoImage || logoDataUrl !== s.logoDataUrl
        || !sameRecord(logoTexts, s.logoTexts),
      music: !sameRecord(backgroundAudioTrack, s.music),
      volumes: videoVolume !== s.videoVolume || musicVolume !== s.musicVolume,
      clips: !sameList(extraVideoClips, s.clips, sameRecord),
    };
  }

  function clearHistory() {
    undoStack = [];
    snapshotGesture = null;
  }

  // ---- Segments ----

  // A new video: one kept segment over it and no history (it belonged to another edit).
  function resetForVideo(duration) {
    segments = [{ id: 'seg_1', start: 0, end: duration, isDeleted: false }];
    clearHistory();
    notify({ segments: true }, { cause: 'video' });
  }

  function replaceSegments(list, opts) {
    pushUndo();
    segments = list;
    notify({ segments: true }, opts);
  }

  function setSegmentDeleted(id, deleted) {
    if (!segments.some((s) => s.id === id)) return false;
    pushUndo();
    segments = segments.map((x) => (x.id === id ? { ...x, isDeleted: deleted } : x));
    notify({ segments: true });
    return true;
  }

  // One edge of a segment moved to t; the steps of one drag share one gesture. The list stays
  // the same list (its order and cuts are as they were); the segment becomes a new record.
  function setSegmentEdge(id, edge, t, gesture) {
    const i = segments.findIndex((x) => x.id === id);
    if (i < 0) return;
    pushUndo(gesture);
    const s = segments[i];
    segments[i] = edge === 'start' ? { ...s, start: t } : { ...s, end: t };
    notify({ segments: true });
  }

  // ---- Overlays ----

  function addOverlay(record) {
    pushUndo();
    overlays = [...overlays, record];
    notify({ overlays: true });
  }

  function removeOverlay(id) {
    const index = overlays.findIndex((o) => o.id === id);
    if (index < 0) return false;
    pushUndo();
    overlays = [...overlays.slice(0, index), ...overlays.slice(index + 1)];
    notify({ overlays: true });
    return true;
  }

  // An overlay's times; the live record keeps its identity (the list's fields hold it).
  function setOverlayTimes(id, startTime, endTime, opts) {
    const o = overlays.find((x) => x.id === id);
    if (!o) return false;
    const options = opts || {};
    pushUndo(options.gesture);
    o.startTime = startTime;
    o.endTime = endTime;
    notify({ overlays: true }, { from: options.from, drag: !!options.gesture });
    return true;
  }

  function setTheme(id) {
    pushUndo();
    activeTheme = id;
    notify({ theme: true });
  }

  function setOverlaysEnabled(on) {
    pushUndo();
    overlaysEnabled = !!on;
    notify({ switch: true });
  }

  function setOverlayStyle(style, opts) {
    const options = opts || {};
    pushUndo(options.gesture);
    overlayStyle = { ...style };
    notify({ style: true }, { from: options.from });
  }

  // ---- Logo ----

  function setLogoEnabled(on) {
    pushUndo();
    logoEnabled = !!on;
    notify({ logo: true });
  }

  // A decoded image becomes the logo; `asEdit` false for one a project brings along.
  function setLogoImage(image, dataUrl, asEdit) {
    if (asEdit) pushUndo();
    logoImage = image;
    logoDataUrl = dataUrl;
    notify({ logo: true });
  }

  // The branding texts as their controls now hold them; `gesture` joins one field's typing.
  function setLogoTexts(texts, gesture) {
    pushUndo(gesture);
    logoTexts = { ...texts };
    notify({ logo: true }, { from: 'controls' });
  }

  // The controls' texts taken as they stand, not as an edit (at start and after a project).
  function adoptLogoTexts(texts) {
    logoTexts = { ...texts };
  }

  // ---- Music, levels and clips ----

  function setMusic(track) {
    pushUndo();
    backgroundAudioTrack = track ? { ...track } : null;
    notify({ music: true });
  }

  function setMusicTimes(startTime, endTime) {
    if (!backgroundAudioTrack) return false;
    pushUndo();
    backgroundAudioTrack = { ...backgroundAudioTrack, startTime, endTime };
    notify({ music: true }, { from: 'controls' });
    return true;
  }

  function setVolume(which, value) {
    pushUndo(`volume:${which}`);
    if (which === 'video') videoVolume = value;
    else musicVolume = value;
    notify({ volumes: true }, { from: 'controls' });
  }

  function addClip(clip) {
    pushUndo();
    extraVideoClips = [...extraVideoClips, { ...clip }];
    notify({ clips: true });
  }

  function removeClip(id) {
    if (!extraVideoClips.some((c) => c.id === id)) return false;
    pushUndo();
    extraVideoClips = extraVideoClips.filter((c) => c.id !== id);
    notify({ clips: true });
    return true;
  }

  // ---- The project document ----

  // The document of the edit; `extras` holds what the other pieces keep: title, source,
  // logo texts, export choices, captions and thumbnail.
  function toProject(extras) {
    return HomilProject.write({
      ...extras,
      segments,
      overlays,
      theme: activeTheme,
      overlayStyle,
      overlaysEnabled,
      logo: { enabled: logoEnabled, ...extras.logoTexts, image: logoDataUrl },
      videoVolume,
      musicVolume,
      music: backgroundAudioTrack,
      clips: extraVideoClips,
    });
  }

  // A read document (HomilProject.read) replaces the edit: one change, no history, saved.
  // The logo image arrives later, when it is decoded (setLogoImage).
  function fromProject(plan) {
    if (plan.segments) segments = plan.segments;
    overlays = plan.overlays;
    if (plan.overlayStyle) overlayStyle = plan.overlayStyle;
    if (plan.theme) activeTheme = plan.theme;
    if (plan.audio.videoVolume !== null) videoVolume = plan.audio.videoVolume;
    if (plan.audio.musicVolume !== null) musicVolume = plan.audio.musicVolume;
    backgroundAudioTrack = plan.audio.music;
    extraVideoClips = plan.clips;
    overlaysEnabled = plan.overlaysEnabled;
    logoEnabled = plan.logo.enabled;
    clearHistory();
    notify(ALL, { cause: 'project', styleRead: !!plan.overlayStyle, themeRead: !!plan.theme });
    markSaved();
  }

return api;
})();
