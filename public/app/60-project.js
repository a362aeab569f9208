// ---------------------------------------------------------------------------------------------
// Project document: saving and opening the whole edit. The page owns the document; the native
// side only moves its text between a file and the page. Media are referred to by path; only
// the logo travels inside the file.
//
// Used by other sections: PROJECT_FORMAT, serialiseProject, applyProject, suggestedProjectName.
// ---------------------------------------------------------------------------------------------

const PROJECT_FORMAT = 'homilux-project';

const PROJECT_TEXT = {
  saveNoVideo: 'Load a sermon video before saving a project.',
  saved: 'Project saved — {}',
  saveFailed: 'Could not save the project: {}',
  notProject: 'That file is not a Homilux project.',
  noSource: 'This project does not name a source video.',
  sourceMissing: 'The video this project points at could not be opened:\n\n{}\n\nLoad the video with Open Video, then reopen the project.',
  relinked: 'The video this project points at could not be opened:\n\n{}\n\nThe open video has the same file name, so the project was applied to it:\n\n{}\n\nSave the project to keep the new place.',
  // The close guard's question; the desktop host shows it as the guard's native dialog.
  unsavedQuestion: 'Your cuts, overlays and branding have not been saved.',
};

// Before the edit is replaced (another project or another video): over unsaved work, asks the
// close guard's question; true when the work may go.
function mayReplaceWork() {
  if (!isDirty) return true;
  return confirm(PROJECT_TEXT.unsavedQuestion);
}

function lastPathPart(path) {
  return String(path || '').split('/').pop();
}

// The title box's text (or "Sermon" when empty) without its final extension.
function suggestedProjectName(title) {
  const text = typeof title === 'string' && title ? title : 'Sermon';
  return stripFinalExtension(text);
}

function isPlainObject(value) {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '';
}

// ---- Writing ----

function serialiseProject() {
  const title = $('projectTitleInput');
  const prefs = panelValue('captionPrefs');
  const thumb = thumbnailValue('state');
  const track = backgroundAudioTrack;
  return {
    format: PROJECT_FORMAT,
    version: 1,
    title: title ? title.value : '',
    source: { path: videoSourcePath, duration: videoDuration, width: videoWidth, height: videoHeight },
    segments: segments.map((s) => ({ id: s.id, start: s.start, end: s.end, isDeleted: !!s.isDeleted })),
    overlays: overlays.map((o) => ({
      reference: o.reference,
      translation: o.translation,
      text: o.text,
      theme: o.theme,
      startTime: o.startTime,
      endTime: o.endTime,
    })),
    theme: activeTheme,
    overlayStyle: {
      accent: overlayStyle.accent,
      text: overlayStyle.text || null,
      font: overlayStyle.font,
      scale: overlayStyle.scale,
      animation: overlayStyle.animation,
    },
    overlaysEnabled: !!overlaysEnabled,
    logo: { enabled: !!logoEnabled, ...logoSettings(), image: logoDataUrl || '' },
    exportSettings: {
      filename: $('exportFilenameInput') ? $('exportFilenameInput').value : '',
      resolution: selectValue('exportResSelect', 'source'),
      normalizeAudio: normalizeAudioChoice(),
      format: selectValue('exportFormatSelect', 'widescreen'),
      mobileFraming: selectValue('mobileFramingSelect', 'follow'),
    },
    captions: prefs ? { enabled: !!prefs.enabled, yield: prefs.yield === 'above' ? 'above' : 'hide' } : null,
    thumbnail: thumb ? { title: thumb.title, subtitle: thumb.subtitle, align: thumb.align } : null,
    audio: {
      videoVolume,
      musicVolume,
      music: track
        ? { path: track.sourcePath, filename: track.filename, startTime: track.startTime, endTime: track.endTime }
        : null,
    },
    clips: extraVideoClips.map((c) => ({ path: c.sourcePath, filename: c.filename, duration: c.duration == null ? null : c.duration })),
  };
}

function projectText() {
  return JSON.stringify(serialiseProject(), null, 2);
}

// ---- Reading ----

// Parses a project file's text; throws with the message for the user when it is no project.
function parseProjectText(text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (_) {
    throw new Error(PROJECT_TEXT.notProject);
  }
  if (!isPlainObject(doc) || doc.format !== PROJECT_FORMAT) throw new Error(PROJECT_TEXT.notProject);
  const source = doc.source;
  if (!isPlainObject(source) || !nonEmptyText(source.path)) throw new Error(PROJECT_TEXT.noSource);
  return doc;
}

// Restores a parsed document on top of a video that has just been adopted (and its timeline
// reset), in a fixed order.
function applyProject(project) {
  const doc = isPlainObject(project) ? project : {};

  // 1. Segments.
  if (Array.isArray(doc.segments) && doc.segments.length) {
    segments = doc.segments.map((s, i) => ({
      id: s && nonEmptyText(s.id) ? s.id : 'seg_' + (i + 1),
      start: s ? s.start : 0,
      end: s ? s.end : 0,
      isDeleted: !!(s && s.isDeleted),
    }));
    selectedSegmentId = segments[0].id;
  }

  // 2. Overlays.
  if (Array.isArray(doc.overlays)) {
    overlays = doc.overlays.map((o, i) => {
      const item = isPlainObject(o) ? o : {};
      return {
        id: 'ov_' + i + '_' + randomBase36(5),
        reference: item.reference,
        translation: item.translation,
        text: item.text,
        theme: nonEmptyText(item.theme) ? item.theme : nonEmptyText(doc.theme) ? doc.theme : activeTheme,
        startTime: item.startTime,
        endTime: item.endTime,
      };
    });
  } else {
    overlays = [];
  }

  // 3. Style.
  if (isPlainObject(doc.overlayStyle)) {
    overlayStyle = { ...OVERLAY_STYLE_DEFAULTS, ...doc.overlayStyle };
    applyOverlayStyleToControls();
  }

  // 4. Theme.
  if (nonEmptyText(doc.theme)) {
    activeTheme = doc.theme;
    markActiveThemeCard();
  }

  // 5. Logo.
  applyLogoFromProject(isPlainObject(doc.logo) ? doc.logo : {});

  // 6. Export choices.
  const exp = isPlainObject(doc.exportSettings) ? doc.exportSettings : {};
  if (nonEmptyText(exp.filename)) $('exportFilenameInput').value = exp.filename;
  if (nonEmptyText(exp.resolution)) setSelectIfOffered($('exportResSelect'), exp.resolution);
  if (typeof exp.normalizeAudio === 'boolean' && $('chkNormAudio')) $('chkNormAudio').checked = exp.normalizeAudio;
  if (nonEmptyText(exp.format)) setSelectIfOffered($('exportFormatSelect'), exp.format);
  if (nonEmptyText(exp.mobileFraming)) setSelectIfOffered($('mobileFramingSelect'), exp.mobileFraming);
  // The format switch runs and the choices are stored per machine as the new defaults.
  $('exportFormatSelect').dispatchEvent(new Event('change', { bubbles: true }));

  // 7. Captions.
  if (isPlainObject(doc.captions)) {
    panelValue('setCaptionPrefs', { enabled: !!doc.captions.enabled, yield: doc.captions.yield === 'above' ? 'above' : 'hide' });
  }

  // 8. Thumbnail words.
  if (isPlainObject(doc.thumbnail) && thumbnailComposer && typeof thumbnailComposer.setState === 'function') {
    thumbnailComposer.setState(doc.thumbnail);
  }

  // 9. Title.
  if (nonEmptyText(doc.title)) $('projectTitleInput').value = doc.title;

  // 10. Audio.
  applyAudioFromProject(isPlainObject(doc.audio) ? doc.audio : {});

  // 11. Clips.
  if (Array.isArray(doc.clips)) {
    extraVideoClips = doc.clips.map((c, i) => {
      const item = isPlainObject(c) ? c : {};
      return {
        id: 'clip_' + i + '_' + randomBase36(5),
        filename: item.filename,
        sourcePath: item.path,
        duration: item.duration ? item.duration : null,
      };
    });
  } else {
    extraVideoClips = [];
  }
  renderClipList();

  // 12. Switches.
  overlaysEnabled = doc.overlaysEnabled !== false;
  logoEnabled = isPlainObject(doc.logo) && doc.logo.enabled === true;
  logoSwitchUsed = true;
  applyOverlayToggleState();
  applyLogoToggleState();

  // 13. Redraw.
  renderTimeline();
  renderActiveOverlaysList();
  renderLiveOverlay();

  // 14. The history belonged to the edit that is gone; what is open is what is on disk.
  undoStack = [];
  markSaved();
}

function applyLogoFromProject(logo) {
  const set = (id, value) => {
    const el = $(id);
    if (el) el.value = value;
  };
  set('logoTextInput', typeof logo.text === 'string' ? logo.text : '');
  if (nonEmptyText(logo.position)) setSelectIfOffered($('logoPositionSelect'), logo.position);
  if (nonEmptyText(logo.timing)) setSelectIfOffered($('logoTimingSelect'), logo.timing);
  if (nonEmptyText(logo.startTime)) set('logoStartInput', logo.startTime);
  if (nonEmptyText(logo.endTime)) set('logoEndInput', logo.endTime);
  applyLogoTimingRows();
  // Decoded in the background; an empty image keeps the logo that is loaded now.
  if (nonEmptyText(logo.image)) adoptLogoDataUrl(logo.image);
}

function applyAudioFromProject(audio) {
  if (typeof audio.videoVolume === 'number') videoVolume = audio.videoVolume;
  if (typeof audio.musicVolume === 'number') musicVolume = audio.musicVolume;
  applyVolumeControls();
  const music = isPlainObject(audio.music) ? audio.music : null;
  if (music) {
    backgroundAudioTrack = {
      filename: music.filename,
      sourcePath: music.path,
      startTime: nonEmptyText(music.startTime) ? music.startTime : '00:00.00',
      endTime: nonEmptyText(music.endTime) ? music.endTime : formatTime(videoDuration > 0 ? videoDuration : 300),
    };
    if ($('musicStartInput')) $('musicStartInput').value = backgroundAudioTrack.startTime;
    if ($('musicEndInput')) $('musicEndInput').value = backgroundAudioTrack.endTime;
  } else {
    backgroundAudioTrack = null;
  }
  renderMusicState();
}

// ---- Save and open ----

async function saveProjectFile() {
  if (!isVideoLoaded()) {
    alert(PROJECT_TEXT.saveNoVideo);
    return;
  }
  const title = $('projectTitleInput');
  const name = suggestedProjectName(title ? title.value : '');
  let saved;
  try {
    saved = await HomilBackend.saveProject(projectText(), name);
  } catch (e) {
    alert(fillText(PROJECT_TEXT.saveFailed, errorMessage(e)));
    return;
  }
  if (!saved) return;
  markSaved();
  const badge = $('fileStatusBadge');
  if (badge) {
    const path = String(saved.path || '');
    badge.textContent = fillText(PROJECT_TEXT.saved, path.split('/').pop());
    badge.classList.add('active');
  }
}

async function openProjectFile() {
  if (!mayReplaceWork()) return;
  try {
    const opened = await HomilBackend.openProject();
    if (!opened) return;
    const doc = parseProjectText(opened.contents);
    const path = doc.source.path;
    let loaded;
    try {
      loaded = await HomilBackend.loadLocal(path);
    } catch (_) {
      if (relinkToOpenVideo(doc)) return;
      throw new Error(fillText(PROJECT_TEXT.sourceMissing, path));
    }
    // Applied by the loading step right after it resets the timeline for the video.
    pendingProject = doc;
    loadVideoSource(loaded.path, loaded.mediaUrl, loaded.filename);
  } catch (e) {
    alert(errorMessage(e));
  }
}

// A project whose video has moved: when the user has opened the video from its new place (the
// same file name), the project is applied to that video. Everything else of the document is
// taken as stored; the new place is the edit's own until the project is saved again.
function relinkToOpenVideo(doc) {
  const stored = doc.source.path;
  if (!isVideoLoaded() || !lastPathPart(stored) || lastPathPart(stored) !== lastPathPart(videoSourcePath)) return false;
  pendingProject = null;
  resetTimelineForVideo();
  applyProject(doc);
  markDirty();
  alert(fillText(PROJECT_TEXT.relinked, stored, videoSourcePath));
  return true;
}

function initProjectControls() {
  const save = $('btnSaveProject');
  if (save) save.addEventListener('click', saveProjectFile);
  const open = $('btnOpenProject');
  if (open) open.addEventListener('click', openProjectFile);
}

editorApi.serialiseProject = () => serialiseProject();
editorApi.suggestedProjectName = suggestedProjectName;
editorApi.parseProjectText = (text) => {
  try {
    parseProjectText(text);
    return null;
  } catch (e) {
    return e.message;
  }
};
