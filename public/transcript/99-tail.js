// ---------------------------------------------------------------------------------------------
// The panel put together from its pieces: init takes the editor's hooks and answers the
// panel's interface (the inert one where the panel does not run).
// ---------------------------------------------------------------------------------------------

function init(hooks) {
  const backend = typeof HomilBackend !== 'undefined' ? HomilBackend : null;
  const section = document.getElementById('aiSection');
  if (!section) return INERT;
  if (!backend || !backend.aiAvailable) {
    hideForHost(section);
    return INERT;
  }
  startPanel(hooks);
  initCaptions();
  showPanelState();
  const suggestions = Suggestions.init(panelHooks);
  return {
    // A new video: the transcript's part first, then the suggestions'.
    videoChanged: () => {
      videoChanged();
      suggestions.videoChanged();
    },
    transcript: () => currentTranscript,
    captionPrefs,
    setCaptionPrefs,
    captionAt,
    exportCaptions,
    hasCaptions,
    highlightSuggestionAt: suggestions.highlightSuggestionAt,
  };
}

return Object.freeze({ init, inert: INERT });
})();
