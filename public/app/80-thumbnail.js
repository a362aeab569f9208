// ---------------------------------------------------------------------------------------------
// The thumbnail composer (HomilThumbnail) wired into the editor through its hooks.
// ---------------------------------------------------------------------------------------------

// The composer's interface (videoChanged, redraw, imageData, state, setState), for the pieces
// that ask it; null until start-up reaches it. Only Thumbnails.init sets it.
let thumbnailComposer = null;

const Thumbnails = (() => {
const api = Object.freeze({ init });

function thumbnailHooks() {
  return {
    sourcePath: () => videoSourcePath || '',
    // The playhead's source time: the preview plays the proxy on the source's clock.
    currentTime: () => {
      const video = $('mainVideo');
      return video && Number.isFinite(video.currentTime) ? video.currentTime : 0;
    },
    transcript: () => transcriptPanel.transcript() || null,
    logoImage: () => (logoEnabled && logoImage ? logoImage : null),
    title: () => {
      const box = $('projectTitleInput');
      return box ? box.value : '';
    },
  };
}

function init() {
  thumbnailComposer = HomilThumbnail.init(thumbnailHooks());
  // A logo switched on or changed elsewhere shows the next time the screen is opened.
  screenOpenHandlers.thumbnailSection = () => thumbnailComposer.redraw();
}

editorApi.thumbnailState = () => (thumbnailComposer ? thumbnailComposer.state() : null);
editorApi.thumbnailImageData = () => (thumbnailComposer ? thumbnailComposer.imageData() : null);
editorApi.setThumbnailState = (saved) => {
  if (thumbnailComposer) thumbnailComposer.setState(saved);
};

return api;
})();
