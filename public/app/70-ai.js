// ---------------------------------------------------------------------------------------------
// The AI panel (HomilTranscript) wired into the editor through its hooks.
// ---------------------------------------------------------------------------------------------

const AiPanel = (() => {
const api = Object.freeze({
  // Start-up.
  init,
  // The panel's interface (HomilTranscript.members) as it stands: until start-up reaches the
  // panel, the panel's own inert interface.
  panel: () => transcriptPanel,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    transcriptPanel: () => transcriptPanel,
  }),
});

const { $ } = Head;
const { buildOutputRemapper } = HomilTimeline;
const { videoSourcePath, videoDuration, requestVideoSeek } = Playback;
const { renderLiveOverlay } = Preview;
const { updateTimeDisplay, deleteSourceRange } = Timeline;
const { addOverlay } = Designer;
const { exportClip, clipSnapshot } = Export;

// Only init sets it.
let transcriptPanel = HomilTranscript.inert;

function aiSeekTo(seconds) {
  const duration = videoDuration();
  let t = Math.max(0, Number(seconds) || 0);
  if (duration > 0) t = Math.min(t, duration);
  requestVideoSeek(t);
  updateTimeDisplay(t);
  renderLiveOverlay();
}

function aiOutputRemapper() {
  const segments = edit.segments();
  return buildOutputRemapper(segments.filter((s) => !s.isDeleted).map((s) => ({ start: s.start, end: s.end })));
}

function transcriptPanelHooks() {
  return {
    sourcePath: videoSourcePath,
    duration: videoDuration,
    translation: () => {
      const menu = $('quickTransSelect');
      return menu && menu.value ? menu.value : 'KJV';
    },
    refreshOverlay: () => renderLiveOverlay(),
    seekTo: aiSeekTo,
    deleteRange: (start, end) => deleteSourceRange(start, end),
    showDetections: () => Shell.pushNavScreen('aiDetectionsSection', 'Detected Readings'),
    showSuggestions: () => Shell.pushNavScreen('aiSuggestResultsSection', 'Suggestions'),
    // The same reading found again (a second "Find Scripture Readings") is already on the
    // timeline: an overlay with the same words at the same times is not added twice. Answers
    // whether it was added.
    addOverlay: (reference, translation, text, startTime, endTime) => {
      const same = (ov) => ov.reference === String(reference ?? '') && ov.translation === String(translation ?? '')
        && ov.text === String(text ?? '') && ov.startTime === (Number(startTime) || 0)
        && ov.endTime === (Number(endTime) || 0);
      if (edit.overlays().some(same)) return false;
      addOverlay(reference, translation, text, startTime, endTime);
      return true;
    },
    exportClip: (request) => exportClip(request),
    // What the clips of one queue are all made from: the edit as it was when the queue was asked for.
    clipSnapshot: () => clipSnapshot(),
    // For a caller of exportCaptions that passes no remapper: the kept segments of the timeline.
    outputRemapper: aiOutputRemapper,
  };
}

function init() {
  transcriptPanel = HomilWiring.checked(HomilTranscript.init(transcriptPanelHooks()), HomilTranscript.members,
    'HomilTranscript.init');
  // A new video: the panel starts over.
  Playback.subscribe((change) => {
    if (change.what === 'loading') transcriptPanel.videoChanged();
  });
}

return api;
})();
