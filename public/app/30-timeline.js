// ---------------------------------------------------------------------------------------------
// Timeline editor: segments, cuts, trims, undo, the output timeline, zoom, rows and playhead.
// ---------------------------------------------------------------------------------------------

function initEditingState() {}
function updateTimeDisplay() {}
