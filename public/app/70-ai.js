// ---------------------------------------------------------------------------------------------
// The AI panel (HomilTranscript) wired into the editor through its hooks.
// ---------------------------------------------------------------------------------------------

let transcriptPanel = null;

function initTranscriptPanel() {
  transcriptPanel = HomilTranscript.init({});
}
