// ---------------------------------------------------------------------------------------------
// Video loading and preview playback: open controls, metadata, proxy, seeking, transport,
// music, volumes and appended clips.
// ---------------------------------------------------------------------------------------------

function initVideoOpenControls() {}
function initAudioAndClips() {}
