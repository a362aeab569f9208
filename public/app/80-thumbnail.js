// ---------------------------------------------------------------------------------------------
// The thumbnail composer (HomilThumbnail) wired into the editor through its hooks.
// Used by other sections: thumbnailComposer (videoChanged, redraw, imageData, state, setState).
// ---------------------------------------------------------------------------------------------

let thumbnailComposer = null;

function thumbnailHooks() {
  return {
    sourcePath: () => videoSourcePath || '',
    // The playhead's source time: the preview plays the proxy on the source's clock.
    currentTime: () => {
      const video = $('mainVideo');
      return video && Number.isFinite(video.currentTime) ? video.currentTime : 0;
    },
    transcript: () => {
      const panel = transcriptPanel;
      if (!panel || typeof panel.transcript !== 'function') return null;
      return panel.transcript() || null;
    },
    logoImage: () => (logoEnabled && logoImage ? logoImage : null),
    title: () => {
      const box = $('projectTitleInput');
      return box ? box.value : '';
    },
  };
}

function initThumbnailComposer() {
  thumbnailComposer = HomilThumbnail.init(thumbnailHooks());
  // A logo switched on or changed elsewhere shows the next time the screen is opened.
  screenOpenHandlers.thumbnailSection = () => thumbnailComposer.redraw();
}

editorApi.thumbnailState = () => (thumbnailComposer ? thumbnailComposer.state() : null);
editorApi.thumbnailImageData = () => (thumbnailComposer ? thumbnailComposer.imageData() : null);
editorApi.setThumbnailState = (saved) => {
  if (thumbnailComposer) thumbnailComposer.setState(saved);
};
