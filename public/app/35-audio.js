// ---------------------------------------------------------------------------------------------
// Music, the two volume levels and the appended clips: their controls and views. The values are
// the edit's; the audio row of the timeline shows the music too.
// ---------------------------------------------------------------------------------------------

const AudioAndClips = (() => {
const api = Object.freeze({
  // Start-up.
  initAudioAndClips,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    audioState: () => {
      const backgroundAudioTrack = edit.music();
      return {
        music: backgroundAudioTrack ? { ...backgroundAudioTrack } : null,
        videoVolume: edit.videoVolume(),
        musicVolume: edit.musicVolume(),
        clips: edit.clips().map((c) => ({ ...c })),
      };
    },
  }),
});

const { $, errorMessage, escapeHtml } = Head;
const { formatTime } = HomilTime;
const { videoSourcePath, videoFilename } = Playback;
const { renderAudioTrack } = Timeline;

function renderMusicState() {
  const backgroundAudioTrack = edit.music();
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
    edit.setMusic({
      filename: picked.filename,
      sourcePath: picked.path,
      startTime: $('musicStartInput').value,
      endTime: $('musicEndInput').value,
    });
  } catch (e) {
    alert(errorMessage(e));
  }
}

function musicTimesChanged() {
  edit.setMusicTimes($('musicStartInput').value, $('musicEndInput').value);
}

function removeMusic() {
  edit.setMusic(null);
}

// Puts both sliders and their percent texts in line with the levels (after a project opens).
function applyVolumeControls() {
  for (const [id, value] of [['videoVolumeSlider', edit.videoVolume()], ['musicVolumeSlider', edit.musicVolume()]]) {
    const slider = $(id);
    if (slider) slider.value = String(value);
    const shown = $(id.replace('Slider', 'Value'));
    if (shown) shown.textContent = `${value}%`;
  }
}

function volumeMoved(which) {
  const slider = $(`${which}VolumeSlider`);
  const value = Math.min(Math.max(Math.round(Number(slider.value) || 0), 0), 200);
  $(`${which}VolumeValue`).textContent = `${value}%`;
  edit.setVolume(which, value);
}

// The music, level and clip views follow the edit: one redraw per change.
function audioFollowsEdit(change) {
  const { parts, cause } = change;
  const backgroundAudioTrack = edit.music();
  if (parts.volumes && change.from !== 'controls') applyVolumeControls();
  if (parts.music) {
    if (cause !== 'edit' && backgroundAudioTrack) {
      if ($('musicStartInput')) $('musicStartInput').value = backgroundAudioTrack.startTime;
      if ($('musicEndInput')) $('musicEndInput').value = backgroundAudioTrack.endTime;
    }
    // Times typed into the fields leave the badge as it is; the audio row shows them.
    if (change.from !== 'controls') renderMusicState();
    else renderAudioTrack();
  } else if (parts.volumes) {
    renderAudioTrack();
  }
  if (parts.clips) renderClipList();
}

// The clip list names the main video: it follows the video's adoption, metadata and failure.
function clipsFollowVideo(change) {
  if (change.what === 'loading' || change.what === 'ready' || change.what === 'failed') renderClipList();
}

function renderClipList() {
  const list = $('clipList');
  if (!list) return;
  let html = '';
  if (videoSourcePath()) {
    html += '<li class="clip-row main-clip"><span class="clip-row-name">'
      + `Main Video: ${escapeHtml(videoFilename())}</span></li>`;
  }
  edit.clips().forEach((clip, k) => {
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
    edit.addClip({
      id: `clip_${Date.now()}`,
      filename: picked.filename,
      sourcePath: picked.path,
      duration: typeof picked.duration === 'number' ? picked.duration : null,
    });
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
    edit.removeClip(button.dataset.clipId);
  });
  on('videoVolumeSlider', 'change', edit.endGesture);
  on('musicVolumeSlider', 'change', edit.endGesture);
  edit.subscribe(audioFollowsEdit);
  Playback.subscribe(clipsFollowVideo);
  applyVolumeControls();
  renderMusicState();
  renderClipList();
}

return api;
})();
