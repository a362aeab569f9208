// ---------------------------------------------------------------------------------------------
// Export: the export dialog, clip renders, audio-only export, the Publish Pack and chapters.
// ---------------------------------------------------------------------------------------------

function initExportControls() {}
function initChaptersButton() {}
