// ---------------------------------------------------------------------------------------------
// Transcription, the transcript view and detected readings.
// ---------------------------------------------------------------------------------------------

function init(hooks) {
  const suggestions = initSuggestions(hooks || {});
  return { ...suggestions };
}
