// ---------------------------------------------------------------------------------------------
// The thumbnail composer (HomilThumbnail) wired into the editor through its hooks.
// ---------------------------------------------------------------------------------------------

let thumbnailComposer = null;

function initThumbnailComposer() {
  thumbnailComposer = HomilThumbnail.init({});
}
