// ---------------------------------------------------------------------------------------------
// The AI panel (HomilTranscript) wired into the editor through its hooks.
// Used by other sections: transcriptPanel (videoChanged, transcript, captionPrefs,
// setCaptionPrefs, captionAt, exportCaptions, hasCaptions, highlightSuggestionAt),
// initTranscriptPanel.
// ---------------------------------------------------------------------------------------------

// Until start-up reaches the panel, every caller sees the inert interface.
let transcriptPanel = {
  videoChanged() {},
  transcript: () => null,
  captionPrefs: () => ({ enabled: false, yield: 'hide' }),
  setCaptionPrefs() {},
  captionAt: () => null,
  exportCaptions: () => null,
  hasCaptions: () => false,
  highlightSuggestionAt() {},
};

// Names of other sections, looked up at each call: the panel must keep working (and fail
// visibly in its own status line) whatever section is still missing.
function aiEditorFn(name) {
  const table = {
    requestVideoSeek: typeof requestVideoSeek === 'function' ? requestVideoSeek : null,
    updateTimeDisplay: typeof updateTimeDisplay === 'function' ? updateTimeDisplay : null,
    renderLiveOverlay: typeof renderLiveOverlay === 'function' ? renderLiveOverlay : null,
    deleteSourceRange: typeof deleteSourceRange === 'function' ? deleteSourceRange : null,
    addOverlay: typeof addOverlay === 'function' ? addOverlay : null,
    exportClip: typeof exportClip === 'function' ? exportClip : null,
    buildOutputRemapper: typeof buildOutputRemapper === 'function' ? buildOutputRemapper : null,
  };
  return table[name] || null;
}

function aiVideoPath() {
  return typeof videoSourcePath === 'string' ? videoSourcePath : '';
}

function aiVideoDuration() {
  return typeof videoDuration === 'number' && Number.isFinite(videoDuration) ? videoDuration : 0;
}

function aiSeekTo(seconds) {
  const duration = aiVideoDuration();
  let t = Math.max(0, Number(seconds) || 0);
  if (duration > 0) t = Math.min(t, duration);
  const seek = aiEditorFn('requestVideoSeek');
  if (seek) seek(t);
  else {
    const video = $('mainVideo');
    if (video) video.currentTime = t;
  }
  const time = aiEditorFn('updateTimeDisplay');
  if (time) time(t);
  const paint = aiEditorFn('renderLiveOverlay');
  if (paint) paint();
}

function aiOutputRemapper() {
  const build = aiEditorFn('buildOutputRemapper');
  if (!build || typeof segments === 'undefined' || !Array.isArray(segments)) return null;
  return build(segments.filter((s) => !s.isDeleted).map((s) => ({ start: s.start, end: s.end })));
}

function transcriptPanelHooks() {
  return {
    sourcePath: aiVideoPath,
    duration: aiVideoDuration,
    translation: () => {
      const menu = $('quickTransSelect');
      return menu && menu.value ? menu.value : 'KJV';
    },
    refreshOverlay: () => {
      const paint = aiEditorFn('renderLiveOverlay');
      if (paint) paint();
    },
    seekTo: aiSeekTo,
    deleteRange: (start, end) => {
      const del = aiEditorFn('deleteSourceRange');
      if (del) del(start, end);
    },
    showDetections: () => pushNavScreen('aiDetectionsSection', 'Detected Readings'),
    showSuggestions: () => pushNavScreen('aiSuggestResultsSection', 'Suggestions'),
    // The same reading found again (a second "Find Scripture Readings") is already on the
    // timeline: an overlay with the same words at the same times is not added twice.
    addOverlay: (reference, translation, text, startTime, endTime) => {
      const add = aiEditorFn('addOverlay');
      if (!add) return;
      const same = (ov) => ov.reference === String(reference ?? '') && ov.translation === String(translation ?? '')
        && ov.text === String(text ?? '') && ov.startTime === (Number(startTime) || 0)
        && ov.endTime === (Number(endTime) || 0);
      if (typeof overlays !== 'undefined' && Array.isArray(overlays) && overlays.some(same)) return;
      add(reference, translation, text, startTime, endTime);
    },
    exportClip: (request) => {
      const clip = aiEditorFn('exportClip');
      if (clip) return clip(request);
      if (request && typeof request.onFailed === 'function') request.onFailed('Clip export is not available');
      return undefined;
    },
    // For a caller of exportCaptions that passes no remapper: the kept segments of the timeline.
    outputRemapper: aiOutputRemapper,
  };
}

function initTranscriptPanel() {
  try {
    transcriptPanel = HomilTranscript.init(transcriptPanelHooks());
  } catch (e) {
    // The panel owns its failures; the rest of the editor starts regardless.
    console.error('The AI panel could not start:', e);
  }
  editorApi.transcriptPanel = () => transcriptPanel;
}
