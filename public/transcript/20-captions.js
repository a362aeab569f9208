// ---------------------------------------------------------------------------------------------
// Captions: cues from the panel's transcript (rebuilt whenever it changes), the preview cursor and
// the ASS document for the export.
// ---------------------------------------------------------------------------------------------

const Captions = (() => {
const api = Object.freeze({
  // Start-up, after the panel's own.
  initCaptions,
  // For the editor, through the panel's interface.
  captionAt, hasCaptions, captionPrefs, setCaptionPrefs, exportCaptions,
});

const { hooks, setStatus } = Panel;

// Cue building and the ASS document are public/lib/30-captions.js.
const { cuesFromWords, captionDocument } = HomilCaptions;

const CAPTION_ICON = '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M4 5h16v11H9l-5 4z"/><path d="M8 9h8M8 12h5"/></svg>';

const captionState = {
  cues: [],
  cursor: 0,
  enabled: false,
  yield: 'hide',
};

// Rebuilds the cues from the panel's current transcript (none without one).
function buildCues() {
  const currentTranscript = Panel.transcript();
  captionState.cursor = 0;
  captionState.cues = currentTranscript ? cuesFromWords(currentTranscript.words) : [];
}

// The cue under source time t, or null. Playback asks at every time update, so the search moves
// a remembered cursor from the previous answer instead of starting from the beginning.
function captionAt(t) {
  const cues = captionState.cues;
  if (!captionState.enabled || cues.length === 0) return null;
  let i = Math.min(captionState.cursor, cues.length - 1);
  while (i > 0 && t < cues[i].start) i--;
  while (i < cues.length - 1 && t > cues[i].end) i++;
  captionState.cursor = i;
  const cue = cues[i];
  return cue.start <= t && t <= cue.end ? cue : null;
}

function hasCaptions() {
  return captionState.cues.length > 0;
}

function captionPrefs() {
  return { enabled: captionState.enabled, yield: captionState.yield };
}

function setCaptionPrefs(prefs) {
  if (!prefs) return;
  captionState.enabled = !!prefs.enabled;
  captionState.yield = prefs.yield === 'above' ? 'above' : 'hide';
  renderCaptionControls();
}

function renderCaptionControls() {
  const button = document.getElementById('btnToggleCaptions');
  if (button) {
    button.innerHTML = CAPTION_ICON + '<span>Captions: ' + (captionState.enabled ? 'On' : 'Off') + '</span>';
    button.classList.toggle('toggle-on', captionState.enabled);
    button.setAttribute('aria-pressed', captionState.enabled ? 'true' : 'false');
  }
  const select = document.getElementById('captionYieldSelect');
  if (select) select.value = captionState.yield;
}

function initCaptions() {
  Panel.onTranscriptChange(buildCues);
  const button = document.getElementById('btnToggleCaptions');
  if (button) {
    button.addEventListener('click', () => {
      if (!captionState.enabled && !hasCaptions()) {
        setStatus('Transcribe the sermon first — captions come from the transcript.', 'warn');
        return;
      }
      captionState.enabled = !captionState.enabled;
      renderCaptionControls();
      hooks().refreshOverlay();
    });
  }
  const select = document.getElementById('captionYieldSelect');
  if (select) {
    select.addEventListener('change', () => {
      captionState.yield = select.value === 'above' ? 'above' : 'hide';
      hooks().refreshOverlay();
    });
  }
  renderCaptionControls();
}

// ---- the ASS document ----

// The export's captions: scripture ranges (source times), the output remapper and the play
// resolution, given in that order or as one object {scriptureRanges, remapRange, playResX,
// playResY}. Null with captions off or nothing left to show.
function exportCaptions(scriptureRanges, remap, playResX, playResY) {
  if (scriptureRanges && !Array.isArray(scriptureRanges) && typeof scriptureRanges === 'object') {
    const o = scriptureRanges;
    return exportCaptions(o.scriptureRanges, o.remapRange, o.playResX, o.playResY);
  }
  if (!captionState.enabled || captionState.cues.length === 0) return null;
  if (typeof remap !== 'function') remap = hooks().outputRemapper() || null;
  return captionDocument(captionState.cues, captionState.yield, scriptureRanges, remap,
    Number(playResX) || 1920, Number(playResY) || 1080);
}

return api;
})();
