// ---------------------------------------------------------------------------------------------
// Overlay designer and renderer: scripture cards, themes, style, logo, the preview canvas and
// the export images.
// ---------------------------------------------------------------------------------------------

function initOverlayState() {}
function initLogoAndStyle() {}
function renderLiveOverlay() {}
