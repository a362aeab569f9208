// ---------------------------------------------------------------------------------------------
// The thumbnail composer (HomilThumbnail) wired into the editor through its hooks.
// ---------------------------------------------------------------------------------------------

const Thumbnails = (() => {
const api = Object.freeze({
  // Start-up.
  init,
  // The composer's interface (HomilThumbnail.members) as it stands: null until start-up
  // reaches it.
  composer: () => thumbnailComposer,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    thumbnailState: () => (thumbnailComposer ? thumbnailComposer.state() : null),
    thumbnailImageData: () => (thumbnailComposer ? thumbnailComposer.imageData() : null),
    setThumbnailState: (saved) => {
      if (thumbnailComposer) thumbnailComposer.setState(saved);
    },
  }),
});

const { $ } = Head;
const { videoSourcePath } = Playback;

// Only init sets it.
let thumbnailComposer = null;

function thumbnailHooks() {
  return {
    sourcePath: () => videoSourcePath() || '',
    // The playhead's source time: the preview plays the proxy on the source's clock.
    currentTime: () => {
      const video = $('mainVideo');
      return video && Number.isFinite(video.currentTime) ? video.currentTime : 0;
    },
    transcript: () => AiPanel.panel().transcript() || null,
    logoImage: () => (edit.logoEnabled() && edit.logoImage() ? edit.logoImage() : null),
    title: () => {
      const box = $('projectTitleInput');
      return box ? box.value : '';
    },
  };
}

function init() {
  thumbnailComposer = HomilWiring.checked(HomilThumbnail.init(thumbnailHooks()), HomilThumbnail.members, 'HomilThumbnail.init');
  // A logo switched on or changed elsewhere shows the next time the screen is opened.
  Shell.onScreenOpen('thumbnailSection', () => thumbnailComposer.redraw());
  // A new video: the composer starts over.
  Playback.subscribe((change) => {
    if (change.what === 'loading') thumbnailComposer.videoChanged();
  });
}

return api;
})();
