// ---------------------------------------------------------------------------------------------
// Video loading and preview playback: open controls, metadata, proxy, seeking, transport,
// music, volumes and appended clips.
// Used by other sections: videoSourcePath, videoDuration, videoWidth, videoHeight, proxyUrl,
// filmstripUrls, pendingProject, loadVideoSource, requestVideoSeek, backgroundAudioTrack,
// videoVolume, musicVolume, extraVideoClips, renderMusicState, renderClipList,
// applyVolumeControls, togglePlayback, changeSpeed.
// ---------------------------------------------------------------------------------------------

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
// A project waiting for its video's metadata (parked by the project file's open).
let pendingProject = null;

let backgroundAudioTrack = null;
let videoVolume = 100;
let musicVolume = 30;
let extraVideoClips = [];

// Each adoption gets a number: answers and progress of an earlier one are recognised and dropped.
let loadSequence = 0;
let metadataHandler = null;
let sourceMetadataRead = false;
let proxySwitchWaiting = false;
let seekInFlight = false;
let seekWaiting = null;

function mainVideo() {
  return $('mainVideo');
}

function setStatusBadge(text, active) {
  const badge = $('fileStatusBadge');
  if (!badge) return;
  badge.textContent = text;
  badge.title = text;
  if (active !== undefined) badge.classList.toggle('active', !!active);
}

function failedToOpen(e) {
  setStatusBadge('No file loaded', false);
  alert(errorMessage(e));
}

// ---- Adopting a video ----

function loadVideoSource(path, url, filename) {
  const video = mainVideo();
  const sequence = ++loadSequence;
  videoSourcePath = path;
  videoFilename = filename || '';
  proxyUrl = '';
  filmstripUrls = [];
  const panel = typeof transcriptPanel !== 'undefined' ? transcriptPanel : null;
  const composer = typeof thumbnailComposer !== 'undefined' ? thumbnailComposer : null;
  if (panel && typeof panel.videoChanged === 'function') panel.videoChanged();
  if (composer && typeof composer.videoChanged === 'function') composer.videoChanged();
  $('emptyStage').hidden = true;
  video.hidden = false;
  const canvas = $('overlayCanvas');
  if (canvas) canvas.hidden = false;
  setStatusBadge(`${videoFilename} (Loading...)`, true);

  if (metadataHandler) video.removeEventListener('loadedmetadata', metadataHandler);
  sourceMetadataRead = false;
  proxySwitchWaiting = false;
  resetSeekQueue();
  metadataHandler = () => onSourceMetadata(sequence);
  video.addEventListener('loadedmetadata', metadataHandler);
  video.src = url;
  video.load();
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
  if (typeof applyPreviewAspect === 'function') applyPreviewAspect();
  if (videoDuration > 0) resetTimelineForVideo();
  if (pendingProject) {
    const project = pendingProject;
    pendingProject = null;
    if (typeof applyProject === 'function') applyProject(project);
  }
  renderTimeline();
  updateTimeDisplay();
  refreshPreview();
  renderClipList();
  if (proxySwitchWaiting) {
    proxySwitchWaiting = false;
    switchToProxy();
  }
}

// A file the web view cannot play never reports its metadata: the load failed.
function onVideoError() {
  const video = mainVideo();
  if (sourceMetadataRead || !videoSourcePath || !video.error) return;
  const name = videoFilename;
  loadSequence++;
  if (metadataHandler) video.removeEventListener('loadedmetadata', metadataHandler);
  metadataHandler = null;
  videoSourcePath = '';
  videoDuration = 0;
  // A project parked for this video is dropped with it, never applied to the next one.
  pendingProject = null;
  video.removeAttribute('src');
  video.load();
  video.hidden = true;
  $('emptyStage').hidden = false;
  renderTimeline();
  updateTimeDisplay();
  failedToOpen(new Error(`"${name}" could not be played. Choose a video file (MP4, MOV, M4V or WebM).`));
}

async function buildProxy(sequence, path, filename) {
  const current = () => sequence === loadSequence && path === videoSourcePath;
  const unsubscribe = HomilBackend.onProxyProgress((percent) => {
    if (current()) setStatusBadge(`${filename} (building proxy ${percent}%)`);
  });
  try {
    const answer = await HomilBackend.prepareProxy(path);
    if (!current()) return;
    proxyUrl = (answer && answer.proxyUrl) || '';
    filmstripUrls = Array.isArray(answer && answer.thumbnails) ? answer.thumbnails.slice(0, 20) : [];
    setStatusBadge(`${filename} (Proxy Ready)`);
    if (!proxyUrl) return;
    if (sourceMetadataRead) switchToProxy();
    else proxySwitchWaiting = true;
    renderTimeline();
  } catch (_) {
    if (current()) setStatusBadge(filename);
  } finally {
    unsubscribe();
  }
}

function switchToProxy() {
  const video = mainVideo();
  const position = video.currentTime || 0;
  const wasPaused = video.paused;
  resetSeekQueue();
  if (metadataHandler) video.removeEventListener('loadedmetadata', metadataHandler);
  metadataHandler = null;
  const sequence = loadSequence;
  const resume = () => {
    if (sequence !== loadSequence) return;
    // Restore the position only when the new source dropped it: a seek made while the proxy
    // was loading is newer and stays.
    if (Math.abs(video.currentTime - position) > 0.01 && video.currentTime < 0.01) video.currentTime = position;
    if (!wasPaused) video.play().catch(() => {});
  };
  video.addEventListener('loadedmetadata', resume, { once: true });
  video.src = proxyUrl;
  video.load();
  video.currentTime = position;
}

// ---- The seek queue: one seek in flight, only the newest target waiting ----

function resetSeekQueue() {
  seekInFlight = false;
  seekWaiting = null;
}

function requestVideoSeek(t) {
  const video = mainVideo();
  if (!video) return;
  if (seekInFlight) {
    seekWaiting = t;
    return;
  }
  seekInFlight = true;
  video.currentTime = t;
}

function onSeeked() {
  if (seekWaiting !== null) {
    const t = seekWaiting;
    seekWaiting = null;
    mainVideo().currentTime = t;
    return;
  }
  seekInFlight = false;
}

// ---- Transport ----

function togglePlayback() {
  const video = mainVideo();
  if (!video || !videoSourcePath) return;
  if (video.paused) video.play().catch(() => {});
  else video.pause();
}

function playIfPaused() {
  const video = mainVideo();
  if (video && videoSourcePath && video.paused) video.play().catch(() => {});
}

function pauseVideo() {
  const video = mainVideo();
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

// While playing, a deleted clip under the playhead is jumped over.
function skipDeletedRanges(t) {
  const video = mainVideo();
  if (video.paused) return;
  const i = segments.findIndex((s) => s.isDeleted && s.start <= t && t < s.end);
  if (i < 0) return;
  const next = segments.slice(i + 1).find((s) => !s.isDeleted);
  if (next) {
    video.currentTime = next.start;
  } else {
    video.pause();
    video.currentTime = segments[i].start;
  }
}

function onTimeUpdate() {
  const video = mainVideo();
  const t = video.currentTime;
  updateTimeDisplay();
  skipDeletedRanges(t);
  if (typeof checkAndRenderOverlayForTime === 'function') checkAndRenderOverlayForTime(t);
}

function onPlayStateChange() {
  const button = $('btnPlayPause');
  if (button) button.classList.toggle('playing', !mainVideo().paused);
}

// ---- Open controls ----

async function openVideoFromDialog() {
  if (typeof mayReplaceWork === 'function' && !mayReplaceWork()) return;
  try {
    const picked = await HomilBackend.pickVideo();
    if (!picked) return;
    pendingProject = null;
    loadVideoSource(picked.path, picked.mediaUrl, picked.filename);
  } catch (e) {
    failedToOpen(e);
  }
}

async function openVideoFromPath() {
  const box = $('localPathInput');
  const path = box ? box.value.trim() : '';
  if (!path) return;
  if (typeof mayReplaceWork === 'function' && !mayReplaceWork()) return;
  try {
    const loaded = await HomilBackend.loadLocal(path);
    pendingProject = null;
    loadVideoSource(loaded.path, loaded.mediaUrl, loaded.filename);
  } catch (e) {
    failedToOpen(e);
  }
}

async function uploadChosenVideo(file) {
  if (!file) return;
  setStatusBadge('Uploading file...');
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
  video.addEventListener('seeked', onSeeked);
  video.addEventListener('play', onPlayStateChange);
  video.addEventListener('pause', onPlayStateChange);
  video.addEventListener('error', onVideoError);
  video.addEventListener('click', togglePlayback);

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
  }
  warnWhenFfmpegMissing();
}

// ---- Music, volumes and appended clips ----

function renderMusicState() {
  const status = $('musicStatus');
  const remove = $('btnRemoveMusic');
  if (status) {
    status.textContent = backgroundAudioTrack ? `✓ ${backgroundAudioTrack.filename}` : 'No background music added.';
    status.classList.toggle('badge-success', !!backgroundAudioTrack);
  }
  if (remove) remove.hidden = !backgroundAudioTrack;
  renderAudioTrack();
}

async function pickMusic() {
  try {
    const picked = await HomilBackend.pickMedia('audio');
    if (!picked) return;
    backgroundAudioTrack = {
      filename: picked.filename,
      sourcePath: picked.path,
      startTime: $('musicStartInput').value,
      endTime: $('musicEndInput').value,
    };
    markDirty();
    renderMusicState();
  } catch (e) {
    alert(errorMessage(e));
  }
}

function musicTimesChanged() {
  if (!backgroundAudioTrack) return;
  backgroundAudioTrack.startTime = $('musicStartInput').value;
  backgroundAudioTrack.endTime = $('musicEndInput').value;
  markDirty();
  renderAudioTrack();
}

function removeMusic() {
  backgroundAudioTrack = null;
  markDirty();
  renderMusicState();
}

// Puts both sliders and their percent texts in line with the levels (after a project opens).
function applyVolumeControls() {
  for (const [id, value] of [['videoVolumeSlider', videoVolume], ['musicVolumeSlider', musicVolume]]) {
    const slider = $(id);
    if (slider) slider.value = String(value);
    const shown = $(id.replace('Slider', 'Value'));
    if (shown) shown.textContent = `${value}%`;
  }
}

function volumeMoved(which) {
  const slider = $(`${which}VolumeSlider`);
  const value = Math.min(Math.max(Math.round(Number(slider.value) || 0), 0), 200);
  if (which === 'video') videoVolume = value;
  else musicVolume = value;
  $(`${which}VolumeValue`).textContent = `${value}%`;
  markDirty();
  if (which === 'music') renderAudioTrack();
}

function renderClipList() {
  const list = $('clipList');
  if (!list) return;
  let html = '';
  if (videoSourcePath) {
    html += '<li class="clip-row main-clip"><span class="clip-row-name">'
      + `Main Video: ${escapeHtml(videoFilename)}</span></li>`;
  }
  extraVideoClips.forEach((clip, k) => {
    const length = typeof clip.duration === 'number' ? ` (${formatTime(clip.duration)})` : '';
    html += `<li class="clip-row"><span class="clip-row-name">Clip ${k + 2}: ${escapeHtml(clip.filename)}${length}</span>`
      + `<button class="btn btn-compact btn-ghost" data-clip-id="${escapeHtml(clip.id)}">Remove</button></li>`;
  });
  list.innerHTML = html;
  const empty = $('clipListEmpty');
  if (empty) empty.hidden = !!html;
}

async function addClip() {
  try {
    const picked = await HomilBackend.pickMedia('video');
    if (!picked) return;
    extraVideoClips.push({
      id: `clip_${Date.now()}`,
      filename: picked.filename,
      sourcePath: picked.path,
      duration: typeof picked.duration === 'number' ? picked.duration : null,
    });
    markDirty();
    renderClipList();
  } catch (e) {
    alert(errorMessage(e));
  }
}

function initAudioAndClips() {
  const on = (id, event, fn) => {
    const el = $(id);
    if (el) el.addEventListener(event, fn);
  };
  on('btnSelectMusic', 'click', pickMusic);
  on('btnRemoveMusic', 'click', removeMusic);
  on('musicStartInput', 'change', musicTimesChanged);
  on('musicEndInput', 'change', musicTimesChanged);
  on('videoVolumeSlider', 'input', () => volumeMoved('video'));
  on('musicVolumeSlider', 'input', () => volumeMoved('music'));
  on('btnAddClip', 'click', addClip);
  on('clipList', 'click', (event) => {
    const button = event.target.closest('[data-clip-id]');
    if (!button) return;
    extraVideoClips = extraVideoClips.filter((c) => c.id !== button.dataset.clipId);
    markDirty();
    renderClipList();
  });
  applyVolumeControls();
  renderMusicState();
  renderClipList();
}

Object.assign(editorApi, {
  requestVideoSeek,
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
  audioState: () => ({
    music: backgroundAudioTrack ? { ...backgroundAudioTrack } : null,
    videoVolume,
    musicVolume,
    clips: extraVideoClips.map((c) => ({ ...c })),
  }),
});
