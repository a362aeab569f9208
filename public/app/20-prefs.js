// ---------------------------------------------------------------------------------------------
// Preferences: stored export choices, the Settings screen, the Video Encoding screen and the
// format switch.
// ---------------------------------------------------------------------------------------------

function loadExportPrefs() {}
function initSettings() {}
function initEncoding() {}
