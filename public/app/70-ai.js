// ---------------------------------------------------------------------------------------------
// The AI panel (HomilTranscript) wired into the editor through its hooks.
// ---------------------------------------------------------------------------------------------

// The panel's interface (videoChanged, transcript, captionPrefs, setCaptionPrefs, captionAt,
// exportCaptions, hasCaptions, highlightSuggestionAt), for the pieces that ask it; until
// start-up reaches the panel, the panel's own inert interface. Only AiPanel.init sets it.
let transcriptPanel = HomilTranscript.inert;

const AiPanel = (() => {
const api = Object.freeze({ init });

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
  requestVideoSeek(t);
  updateTimeDisplay(t);
  renderLiveOverlay();
}

function aiOutputRemapper() {
  if (!Array.isArray(segments)) return null;
  return buildOutputRemapper(segments.filter((s) => !s.isDeleted).map((s) => ({ start: s.start, end: s.end })));
}

function transcriptPanelHooks() {
  return {
    sourcePath: aiVideoPath,
    duration: aiVideoDuration,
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
    // timeline: an overlay with the same words at the same times is not added twice.
    addOverlay: (reference, translation, text, startTime, endTime) => {
      const same = (ov) => ov.reference === String(reference ?? '') && ov.translation === String(translation ?? '')
        && ov.text === String(text ?? '') && ov.startTime === (Number(startTime) || 0)
        && ov.endTime === (Number(endTime) || 0);
      if (Array.isArray(overlays) && overlays.some(same)) return;
      addOverlay(reference, translation, text, startTime, endTime);
    },
    exportClip: (request) => exportClip(request),
    // For a caller of exportCaptions that passes no remapper: the kept segments of the timeline.
    outputRemapper: aiOutputRemapper,
  };
}

function init() {
  transcriptPanel = HomilTranscript.init(transcriptPanelHooks());
  editorApi.transcriptPanel = () => transcriptPanel;
}

return api;
})();
