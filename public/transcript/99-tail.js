// ---------------------------------------------------------------------------------------------
// The AI panel: transcription, the transcript, detected readings, captions, suggestions, clip
// renders and the blog post. The files of public/transcript/ are joined in name order into the
// one transcript.js the page receives, inside one function scope that the build opens before the
// first and closes after the last (tools/join_page.py), answering the HomilTranscript declared
// here as the script's global. The panel reaches the editor only through the hooks given to init,
// and answers through what init returns: put together here from its pieces.
// ---------------------------------------------------------------------------------------------

// init takes the editor's hooks and answers the panel's interface (the members Panel.INTERFACE
// names, which the editor checks as it takes them; the inert one where the panel does not run).
function init(hooks) {
  const backend = typeof HomilBackend !== 'undefined' ? HomilBackend : null;
  const section = document.getElementById('aiSection');
  if (!section) return Panel.INERT;
  if (!backend || !backend.aiAvailable) {
    Panel.hideForHost(section);
    return Panel.INERT;
  }
  Panel.startPanel(hooks);
  Captions.initCaptions();
  Panel.showPanelState();
  const suggestions = Suggestions.init();
  return Object.freeze({
    // A new video: the transcript's part first, then the suggestions'.
    videoChanged: () => {
      Panel.videoChanged();
      suggestions.videoChanged();
    },
    transcript: () => Panel.transcript(),
    captionPrefs: Captions.captionPrefs,
    setCaptionPrefs: Captions.setCaptionPrefs,
    captionAt: Captions.captionAt,
    exportCaptions: Captions.exportCaptions,
    hasCaptions: Captions.hasCaptions,
    highlightSuggestionAt: suggestions.highlightSuggestionAt,
  });
}

const HomilTranscript = Object.freeze({ init, inert: Panel.INERT, members: Panel.INTERFACE });
