// ---------------------------------------------------------------------------------------------
// Video loading and preview playback: open controls, metadata, proxy, seeking and transport.
// The video's state is read through the readers below; the views follow it through subscribe.
// The project's question before unsaved work is replaced belongs to a later piece: start-up
// hands it in through init's hooks.
// ---------------------------------------------------------------------------------------------

const Playback = (() => {
const api = Object.freeze({
  // Start-up, in its order; init takes the hooks (mayReplaceWork).
  init, initVideoOpenControls,
  // The video as it stands: its path and name, its length in source seconds, the source's size,
  // the filmstrip's pictures, whether one is loaded, and the playhead.
  videoSourcePath: () => videoSourcePath,
  videoFilename: () => videoFilename,
  videoDuration: () => videoDuration,
  videoWidth: () => videoWidth,
  videoHeight: () => videoHeight,
  filmstripUrls: () => filmstripUrls,
  hasVideo, videoOpening, playheadTime,
  // Views follow the video: fn(change) with change.what 'loading' (a new video is adopted),
  // 'ready' (its length and size are known and the edit is reset for it), 'failed' (it could
  // not be played and is gone), 'filmstrip' (its pictures arrived) or 'time' (a time update at
  // change.t); in the order they subscribed.
  subscribe,
  // Opening a video and seeking.
  loadVideoSource, dropParkedProject, openVideoAt, requestVideoSeek, newestSeekTarget, jumpVideoTo,
  // The status badge: a note over the video's status, and the video's status again.
  showStatusNote, showVideoStatus,
  // Transport.
  togglePlayback, playIfPaused, pauseVideo, toggleMute, changeSpeed, stepBy, playbackStep,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    requestVideoSeek,
    newestSeekTarget,
    videoState: () => ({
      path: videoSourcePath,
      duration: videoDuration,
      width: videoWidth,
      height: videoHeight,
      proxyUrl,
      filmstrip: filmstripUrls.slice(),
      seekInFlight,
      seekWaiting,
    }),
  }),
});

const { $, errorMessage } = Head;
const { releaseFocusAfterUse } = Shell;
const { applyPreviewAspect } = Prefs;
const settings = Prefs.settings();
const { segmentsInOrder, firstEndingAfter } = HomilTimeline;

// The hooks init takes: start-up stops on a missing one.
const HOOKS = Object.freeze(['mayReplaceWork']);
// Set by init before any other step: what the later pieces lend the playback.
let hooks = null;

function init(given) {
  hooks = HomilWiring.checked(given, HOOKS, 'Playback.init');
}

const subscribers = [];

function subscribe(fn) {
  subscribers.push(fn);
}

function notify(change) {
  for (const fn of subscribers) fn(change);
}

const SPEED_STEPS = [0.5, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0];
const FFMPEG_MISSING_MESSAGE = 'ffmpeg could not be found.\n\nInstall it with:  sudo apt install ffmpeg\n\n'
  + 'Export and proxy generation will not work until you do.';

let videoSourcePath = '';
let videoDuration = 0;
let videoWidth = 1920;
let videoHeight = 1080;
let videoFilename = '';
let proxyUrl = '';
let filmstripUrls = [];
// A project waiting for its video's metadata: the step that applies it, given with the load by
// the project file's open.
let pendingProject = null;

// Each adoption gets a number: answers and progress of an earlier one are recognised and dropped.
let loadSequence = 0;
let metadataHandler = null;
let sourceMetadataRead = false;
let proxySwitchWaiting = false;
// The web-view URL of the loaded source, to fall back on when the proxy cannot be read.
let sourceUrl = '';
// Proxy builds whose answers have not come back yet, this video's included: the progress
// event names no video, so while an earlier video's build still runs its percents cannot be
// told from this one's.
let proxyBuildsRunning = 0;
// The element pointed at another URL (the proxy, or the source again): where it is to stand
// once the new URL's metadata is in, and whether it plays on from there. Seeks asked for
// meanwhile move that position; the element itself is not seeked before its metadata.
let repoint = null;
// The error of the current source has been reported (once per video).
let playbackErrorShown = false;
let seekInFlight = false;
let seekTarget = null;
let seekWaiting = null;
let seekTimer = 0;

function mainVideo() {
  return $('mainVideo');
}

// The status badge: the open video's file name and, after it, what is happening to it (or a
// state alone). A narrow window may cut the name short, never the state; the whole text is the
// badge's tooltip. A note shown over it (a project saved) lasts until the video's status is
// shown again.
let videoStatus = null;

function paintStatusBadge(name, state, active) {
  const badge = $('fileStatusBadge');
  if (!badge) return;
  const parts = [];
  if (name) parts.push(statusPart('status-name', name));
  if (name && state) parts.push(' ');
  if (state) parts.push(statusPart('status-state', state));
  badge.replaceChildren(...parts);
  badge.title = badge.textContent;
  if (active !== undefined) badge.classList.toggle('active', !!active);
}

function statusPart(className, text) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  return span;
}

// The video's status: its name and state ('' for none), in the active look or not (undefined
// keeps the look).
function setStatusBadge(name, state, active) {
  paintStatusBadge(name, state, active);
  const badge = $('fileStatusBadge');
  videoStatus = { name, state, active: !!(badge && badge.classList.contains('active')) };
}

// A note over the video's status (in the active look, or as given).
function showStatusNote(text, active = true) {
  paintStatusBadge('', text, active);
}

// The video's status again, after a note.
function showVideoStatus() {
  if (videoStatus) paintStatusBadge(videoStatus.name, videoStatus.state, videoStatus.active);
}

// A video that could not be opened: the badge goes on naming the one still open, if any.
function failedToOpen(e) {
  if (videoSourcePath) showVideoStatus();
  else setStatusBadge('', 'No file loaded', false);
  alert(errorMessage(e));
}

// ---- Adopting a video ----

// Opens a video in the preview. A project given with it (the step that applies it) is applied
// once the video's length is known; any project parked for an earlier video is dropped.
function loadVideoSource(path, url, filename, project = null) {
  const video = mainVideo();
  const sequence = ++loadSequence;
  pendingProject = project;
  videoSourcePath = path;
  videoFilename = filename || '';
  proxyUrl = '';
  filmstripUrls = [];
  // The AI panel, the thumbnail composer and the clip list start over.
  notify({ what: 'loading' });
  $('emptyStage').hidden = true;
  video.hidden = false;
  const canvas = $('overlayCanvas');
  if (canvas) canvas.hidden = false;
  setStatusBadge(videoFilename, '(Loading...)', true);

  if (metadataHandler) video.removeEventListener('loadedmetadata', metadataHandler);
  sourceMetadataRead = false;
  proxySwitchWaiting = false;
  playbackErrorShown = false;
  repoint = null;
  sourceUrl = url;
  resetSeekQueue();
  metadataHandler = () => onSourceMetadata(sequence);
  video.addEventListener('loadedmetadata', metadataHandler);
  video.src = url;
  video.load();
  // Loading stops playback without a pause event.
  onPlayStateChange();
  if (video.readyState >= 1) onSourceMetadata(sequence);

  buildProxy(sequence, path, videoFilename);
}

function onSourceMetadata(sequence) {
  if (sequence !== loadSequence || sourceMetadataRead) return;
  const video = mainVideo();
  sourceMetadataRead = true;
  if (metadataHandler) video.removeEventListener('loadedmetadata', metadataHandler);
  metadataHandler = null;
  const duration = video.duration;
  videoDuration = Number.isFinite(duration) && duration > 0 ? duration : 0;
  videoWidth = video.videoWidth || 1920;
  videoHeight = video.videoHeight || 1080;
  applyPreviewAspect();
  // One kept segment over the new video, then the project that waited for it.
  if (videoDuration > 0) edit.resetForVideo(videoDuration);
  if (pendingProject) {
    const applyProject = pendingProject;
    pendingProject = null;
    applyProject();
  }
  // The timeline and the time display, the preview and the clip list.
  notify({ what: 'ready' });
  if (proxySwitchWaiting) {
    proxySwitchWaiting = false;
    switchToProxy();
  }
}

// Whether the file behind a web-view URL can still be read: a file that went missing or cannot
// be opened is refused by the asset server, while one it serves but the web view cannot play
// is in a format the web view does not know.
async function mediaReadable(url) {
  if (!url) return true;
  try {
    const answer = await fetch(url, { method: 'HEAD', cache: 'no-store' });
    return ![403, 404, 410].includes(answer.status);
  } catch (_) {
    return true;
  }
}

function unreadableMessage(name) {
  return `"${name}" could not be read. The file may have been moved, deleted or locked.`;
}

function playFailureMessage(name) {
  return `"${name}" could not be played. Choose a video file (MP4, MOV, M4V or WebM).`;
}

function onVideoError() {
  const video = mainVideo();
  if (!videoSourcePath || !video.error) return;
  // Where the user last asked to be, before the queue that holds it is reset.
  const position = askedPosition(video);
  // A seek against a source that failed never completes.
  resetSeekQueue();
  const failedUrl = video.currentSrc || video.src || '';
  if (proxyUrl && failedUrl === proxyUrl && sourceMetadataRead) {
    // The proxy went missing: the preview goes back to the source, where it stood.
    const playing = repoint ? repoint.play : !video.paused;
    proxyUrl = '';
    setStatusBadge(videoFilename, '');
    pointVideoAt(sourceUrl, position, playing);
    return;
  }
  repoint = null;
  onPlayStateChange();
  if (sourceMetadataRead) {
    // The edit stays: the user can open the file again once it is back.
    if (playbackErrorShown) return;
    playbackErrorShown = true;
    alert(unreadableMessage(videoFilename));
    return;
  }
  failedToLoad(failedUrl);
}

// A file the web view cannot play never reports its metadata: the load failed.
async function failedToLoad(url) {
  const video = mainVideo();
  const name = videoFilename;
  loadSequence++;
  if (metadataHandler) video.removeEventListener('loadedmetadata', metadataHandler);
  metadataHandler = null;
  videoSourcePath = '';
  videoDuration = 0;
  sourceUrl = '';
  // A project parked for this video is dropped with it, never applied to the next one.
  pendingProject = null;
  video.removeAttribute('src');
  video.load();
  video.hidden = true;
  $('emptyStage').hidden = false;
  notify({ what: 'failed' });
  const sequence = loadSequence;
  const message = (await mediaReadable(url)) ? playFailureMessage(name) : unreadableMessage(name);
  // Another video adopted while asking keeps its badge.
  if (sequence !== loadSequence) alert(message);
  else failedToOpen(new Error(message));
}

async function buildProxy(sequence, path, filename) {
  const current = () => sequence === loadSequence && path === videoSourcePath;
  proxyBuildsRunning++;
  const unsubscribe = HomilBackend.onProxyProgress((percent) => {
    if (current() && proxyBuildsRunning === 1) setStatusBadge(filename, `(building proxy ${percent}%)`);
  });
  try {
    const answer = await HomilBackend.prepareProxy(path);
    if (!current()) return;
    proxyUrl = (answer && answer.proxyUrl) || '';
    filmstripUrls = Array.isArray(answer && answer.thumbnails) ? answer.thumbnails.slice(0, 20) : [];
    setStatusBadge(filename, '(Proxy Ready)');
    if (!proxyUrl) return;
    if (sourceMetadataRead) switchToProxy();
    else proxySwitchWaiting = true;
    notify({ what: 'filmstrip' });
  } catch (_) {
    if (current()) setStatusBadge(filename, '');
  } finally {
    proxyBuildsRunning--;
    unsubscribe();
  }
}

// Where the element is to stand after it is pointed at another URL: the newest position asked
// for (a seek still on its way, or one waiting behind it, is newer than where the element
// stands), else where it stands.
function askedPosition(video) {
  const asked = newestSeekTarget();
  return asked !== null ? asked : video.currentTime || 0;
}

function switchToProxy() {
  const video = mainVideo();
  const position = askedPosition(video);
  const playing = repoint ? repoint.play : !video.paused;
  resetSeekQueue();
  if (metadataHandler) video.removeEventListener('loadedmetadata', metadataHandler);
  metadataHandler = null;
  pointVideoAt(proxyUrl, position, playing);
}

// Points the element at a URL and, once that URL's metadata is in, puts it at the position and
// plays on from there when asked to. Seeking or playing before the metadata is in leaves the
// web view's picture standing while the element reports playing.
function pointVideoAt(url, position, play) {
  const video = mainVideo();
  const sequence = loadSequence;
  const pending = { target: position, play };
  repoint = pending;
  const ready = () => {
    video.removeEventListener('loadedmetadata', ready);
    if (sequence !== loadSequence || repoint !== pending) return;
    repoint = null;
    // A position set directly while the new URL loaded is newer than the remembered one.
    const t = video.currentTime > 0.01 ? video.currentTime : pending.target;
    startSeek(video, t, true, () => {
      if (pending.play && sequence === loadSequence) video.play().catch(() => {});
    });
  };
  video.addEventListener('loadedmetadata', ready);
  video.src = url;
  video.load();
  onPlayStateChange();
}

// ---- The seek queue: one seek in flight, only the newest target waiting ----

// A seek the element never reports done ends its flight after this long.
const SEEK_TIMEOUT_MS = 1500;
// A position this close to the target needs no seek.
const SEEK_REACHED = 0.001;
// What to do once the seek in flight is over (the proxy switch plays on).
let seekDone = null;

function resetSeekQueue() {
  seekInFlight = false;
  seekTarget = null;
  seekWaiting = null;
  seekDone = null;
  clearTimeout(seekTimer);
  seekTimer = 0;
}

// The newest position asked for and not reached yet, or null when nothing is on its way.
function newestSeekTarget() {
  if (repoint) return repoint.target;
  if (seekWaiting !== null) return seekWaiting;
  if (seekInFlight) return seekTarget;
  return null;
}

function requestVideoSeek(t) {
  const video = mainVideo();
  if (!video) return;
  if (repoint) {
    repoint.target = t;
    return;
  }
  if (seekInFlight) {
    seekWaiting = t;
    return;
  }
  startSeek(video, t, false, null);
}

// An element at its end has stopped playing, though for a moment it may not have said so (its
// pause and ended events still to come): a position put from there is stood at, not played on
// from.
function stopAtEnd(video) {
  if (video.ended && !video.paused) video.pause();
}

function startSeek(video, t, force, done) {
  if (!force && !video.seeking && Math.abs((video.currentTime || 0) - t) < SEEK_REACHED) {
    if (done) done();
    return;
  }
  seekInFlight = true;
  seekTarget = t;
  seekDone = done;
  clearTimeout(seekTimer);
  seekTimer = setTimeout(endSeekInFlight, SEEK_TIMEOUT_MS);
  stopAtEnd(video);
  video.currentTime = t;
}

// Once the element has played or been put to its very end, the web view never completes another
// seek on it, wherever the seek comes from. Such a seek is turned into a load of the same URL,
// seeked to the same target when its metadata is in.
let standingAtEnd = false;

// The end event counts even when a seek asked for since has already moved the element's position
// off the end: the seek still meets an element that has been at its end.
function noteEndState(event) {
  standingAtEnd = (event && event.type === 'ended') || mainVideo().ended;
}

function onSeeking() {
  if (!standingAtEnd) return;
  standingAtEnd = false;
  const video = mainVideo();
  // Play from the end starts over by a seek of its own, which the web view does complete.
  if (!video.paused) return;
  const url = video.currentSrc || video.src;
  if (!url) return;
  // The reload is a repoint like any other: steps pressed while it loads count from its target,
  // and a proxy taking over meanwhile starts from there.
  const position = askedPosition(video);
  resetSeekQueue();
  pointVideoAt(url, position, false);
}

// After a seek made while playing, the web view at times leaves the picture standing while the
// element reports playing (most often on a busy machine, when the seek is slow). Another seek
// to the same position starts it again. While the element plays, its position is looked at
// every STALL_MS; a position that has not moved since, with no seek on its way, is seeked to.
const STALL_MS = 2500;
let stallTimer = 0;

function watchForStall() {
  clearTimeout(stallTimer);
  stallTimer = 0;
  const video = mainVideo();
  if (video.paused || video.ended || video.error) return;
  const from = { t: video.currentTime, src: video.currentSrc || video.src };
  stallTimer = setTimeout(() => checkForStall(from), STALL_MS);
}

function checkForStall(from) {
  stallTimer = 0;
  const video = mainVideo();
  const standing = !video.paused && !video.ended && !video.error && !video.seeking && !seekInFlight && !repoint
    && video.readyState >= 1 && (video.currentSrc || video.src) === from.src && video.currentTime === from.t;
  if (standing) startSeek(video, from.t, true, null);
  watchForStall();
}

// The seek in flight is over (done, given up by the element, or timed out): the waiting target
// goes next.
function endSeekInFlight() {
  clearTimeout(seekTimer);
  seekTimer = 0;
  if (!seekInFlight) return;
  const done = seekDone;
  seekInFlight = false;
  seekTarget = null;
  seekDone = null;
  if (seekWaiting !== null) {
    const t = seekWaiting;
    seekWaiting = null;
    startSeek(mainVideo(), t, false, done);
    return;
  }
  if (done) done();
}

// A direct jump, outside the queue: while the element loads another URL, the jump moves where
// it is to stand there.
function jumpVideoTo(t) {
  const video = mainVideo();
  if (!video) return;
  if (repoint) {
    repoint.target = t;
    return;
  }
  stopAtEnd(video);
  video.currentTime = t;
}

// ---- Transport ----

function hasVideo() {
  return videoDuration > 0;
}

// A video has been adopted but its length is not read yet: until then the duration and the
// edit are still the previous video's (or none).
function videoOpening() {
  return !!videoSourcePath && !sourceMetadataRead;
}

function playheadTime() {
  const video = $('mainVideo');
  return video ? video.currentTime || 0 : 0;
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

function togglePlayback() {
  const video = mainVideo();
  if (!video || !videoSourcePath) return;
  // While the element loads another URL, the press decides whether it plays on there.
  if (repoint) {
    repoint.play = !repoint.play;
    return;
  }
  if (video.paused) video.play().catch(() => {});
  else video.pause();
}

function playIfPaused() {
  const video = mainVideo();
  if (!video || !videoSourcePath) return;
  if (repoint) repoint.play = true;
  else if (video.paused) video.play().catch(() => {});
}

function pauseVideo() {
  const video = mainVideo();
  if (repoint) repoint.play = false;
  if (video) video.pause();
}

function toggleMute() {
  const video = mainVideo();
  if (video) video.muted = !video.muted;
}

function setPlaybackRate(rate) {
  const video = mainVideo();
  video.defaultPlaybackRate = rate;
  video.playbackRate = rate;
  const select = $('speedSelect');
  if (!select) return;
  for (const option of select.options) {
    if (Number(option.value) === rate) {
      select.value = option.value;
      break;
    }
  }
}

function changeSpeed(direction) {
  const video = mainVideo();
  if (!video) return;
  let index = SPEED_STEPS.indexOf(video.playbackRate);
  if (index < 0) index = SPEED_STEPS.indexOf(1.0);
  index = Math.min(Math.max(index + direction, 0), SPEED_STEPS.length - 1);
  setPlaybackRate(SPEED_STEPS[index]);
}

// The index of the first deleted clip holding t, or -1; an edit in order is searched by halving
// (a clip holds its start, not its end).
function deletedClipAt(t) {
  const segments = edit.segments();
  if (!segmentsInOrder(segments)) return segments.findIndex((s) => s.isDeleted && s.start <= t && t < s.end);
  for (let i = firstEndingAfter(segments, t); i < segments.length && segments[i].start <= t; i++) {
    const s = segments[i];
    if (s.isDeleted && t < s.end) return i;
  }
  return -1;
}

// While playing, a deleted clip under the playhead is jumped over.
function skipDeletedRanges(t) {
  const video = mainVideo();
  if (video.paused) return;
  const segments = edit.segments();
  const i = deletedClipAt(t);
  if (i < 0) return;
  let next = null;
  for (let k = i + 1; k < segments.length && !next; k++) if (!segments[k].isDeleted) next = segments[k];
  if (next) {
    video.currentTime = next.start;
  } else {
    video.pause();
    video.currentTime = segments[i].start;
  }
}

// The time display and the preview's repaint gate follow t; a deleted clip is jumped over after.
function onTimeUpdate() {
  const video = mainVideo();
  const t = video.currentTime;
  notify({ what: 'time', t });
  skipDeletedRanges(t);
}

function onPlayStateChange() {
  const button = $('btnPlayPause');
  if (button) button.classList.toggle('playing', !mainVideo().paused);
}

function onPauseOrEnd() {
  onPlayStateChange();
  endSeekInFlight();
}

// ---- Open controls ----

// Drops the project waiting for its video, so it is never applied to another one.
function dropParkedProject() {
  pendingProject = null;
}

async function openVideoFromDialog() {
  if (!hooks.mayReplaceWork()) return;
  try {
    const picked = await HomilBackend.pickVideo();
    if (!picked) return;
    loadVideoSource(picked.path, picked.mediaUrl, picked.filename);
  } catch (e) {
    failedToOpen(e);
  }
}

async function openVideoFromPath() {
  const box = $('localPathInput');
  const path = box ? box.value.trim() : '';
  if (path) await openVideoAt(path);
}

// Opens the video at a path the user gave (typed or dropped), asking first over unsaved work.
async function openVideoAt(path) {
  if (!hooks.mayReplaceWork()) return;
  try {
    const loaded = await HomilBackend.loadLocal(path);
    loadVideoSource(loaded.path, loaded.mediaUrl, loaded.filename);
  } catch (e) {
    failedToOpen(e);
  }
}

async function uploadChosenVideo(file) {
  if (!file) return;
  showStatusNote('Uploading file...', undefined);
  try {
    const uploaded = await HomilBackend.uploadFile(file);
    loadVideoSource(uploaded.path, uploaded.mediaUrl, uploaded.filename);
  } catch (e) {
    failedToOpen(e);
  }
}

async function warnWhenFfmpegMissing() {
  try {
    if ((await HomilBackend.ffmpegAvailable()) === false) alert(FFMPEG_MISSING_MESSAGE);
  } catch (_) {
    // Not knowing is no reason to warn.
  }
}

function initVideoOpenControls() {
  const video = mainVideo();
  video.addEventListener('timeupdate', onTimeUpdate);
  video.addEventListener('seeking', onSeeking);
  for (const name of ['ended', 'seeked', 'pause', 'play', 'emptied', 'loadedmetadata']) video.addEventListener(name, noteEndState);
  video.addEventListener('seeked', endSeekInFlight);
  video.addEventListener('play', onPlayStateChange);
  video.addEventListener('pause', onPauseOrEnd);
  video.addEventListener('ended', onPauseOrEnd);
  // A new load stops playback without a pause event; the button follows the element.
  for (const name of ['emptied', 'loadstart', 'loadedmetadata', 'playing']) video.addEventListener(name, onPlayStateChange);
  video.addEventListener('error', onVideoError);
  video.addEventListener('click', togglePlayback);
  for (const name of ['play', 'playing', 'seeked']) video.addEventListener(name, watchForStall);

  const label = $('importFileLabel');
  const input = $('videoInput');
  if (HomilBackend.isDesktop && label) {
    const text = $('importFileLabelText');
    if (text) text.textContent = 'Open Video';
    label.title = 'Open a video from your computer';
    label.addEventListener('click', (event) => {
      // The desktop opens files where they are: no upload input.
      event.preventDefault();
      openVideoFromDialog();
    });
  } else if (input) {
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      input.value = '';
      uploadChosenVideo(file);
    });
  }
  if (label) {
    label.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      event.stopPropagation();
      label.click();
    });
  }
  const load = $('btnLoadPath');
  if (load) load.addEventListener('click', openVideoFromPath);
  const box = $('localPathInput');
  if (box) {
    box.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      openVideoFromPath();
    });
  }

  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  on('btnPlayPause', togglePlayback);
  on('btnStepBack', () => stepBy(-playbackStep(false)));
  on('btnStepForward', () => stepBy(playbackStep(false)));
  const speed = $('speedSelect');
  if (speed) {
    speed.addEventListener('change', () => {
      const rate = Number(speed.value);
      setPlaybackRate(Number.isFinite(rate) && rate > 0 ? rate : 1.0);
    });
    releaseFocusAfterUse(speed);
  }
  warnWhenFfmpegMissing();
}

return api;
})();
