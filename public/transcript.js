// The AI panel.
const HomilTranscript = (() => {
  function init() {
    return {};
  }
  return { init };
})();
