// ---------------------------------------------------------------------------------------------
// Start-up, in order: each step may rely on the ones before it. The earlier pieces get what they
// need of the later ones (the playhead, the video, the preview, the project's question, the AI
// panel, the thumbnail composer) here, as hooks, so no piece reaches forward; HomilEditor is put
// together from each piece's part of it.
// ---------------------------------------------------------------------------------------------

const Start = (() => {
const api = Object.freeze({ startEditor });

function shellHooks() {
  return {
    jumpTo: (seconds) => Playback.jumpVideoTo(seconds),
    // The time display rewrites only a text that changed: it learns the text the box now shows.
    showTimeText: (text) => Timeline.noteTimeBoxText(text),
    // After a direct jump of the video: the time display and the preview follow at once.
    refreshAfterJump: () => {
      Timeline.updateTimeDisplay();
      Preview.renderLiveOverlay();
    },
    openVideo: (path) => Playback.openVideoAt(path),
  };
}

function prefsHooks() {
  return {
    videoSize: () => ({ width: Playback.videoWidth(), height: Playback.videoHeight() }),
    redrawOverlay: () => Preview.renderLiveOverlay(),
  };
}

function playbackHooks() {
  return {
    mayReplaceWork: () => Project.mayReplaceWork(),
  };
}

// The AI panel and the thumbnail composer as start-up has them at the time of asking: their
// inert or empty stand-ins until steps 12 and 14 replace them.
function previewHooks() {
  return {
    panel: () => AiPanel.panel(),
  };
}

// Export and the project file both read the AI panel (captions, transcript) and the thumbnail
// composer: one set of hooks serves the two.
function panelAndComposerHooks() {
  return {
    transcriptPanel: () => AiPanel.panel(),
    thumbnailComposer: () => Thumbnails.composer(),
  };
}

// HomilEditor: each piece's part, in the pieces' order.
function editorGlobal() {
  return Object.freeze({
    ...Shell.editorApi,
    ...Prefs.editorApi,
    ...Playback.editorApi,
    ...Logo.editorApi,
    ...Preview.editorApi,
    ...Timeline.editorApi,
    ...AudioAndClips.editorApi,
    ...Designer.editorApi,
    ...Export.editorApi,
    ...Project.editorApi,
    ...AiPanel.editorApi,
    ...Thumbnails.editorApi,
  });
}

// Before any step: each earlier piece gets its hooks.
function handOverHooks() {
  Shell.init(shellHooks());
  Prefs.init(prefsHooks());
  Playback.init(playbackHooks());
  Preview.init(previewHooks());
  Export.init(panelAndComposerHooks());
  Project.init(panelAndComposerHooks());
}

function startEditor() {
  // Each step leaves a mark, so a profile of the start-up (bench/startup_bench) can say where
  // the time goes; a mark costs next to nothing.
  performance.mark('editor-start');
  // The page shows from here on; what the steps below change is drawn in the same first paint.
  document.documentElement.removeAttribute('data-starting');
  handOverHooks();
  // 1. The colour scheme was applied when the script ran; the button flips it.
  Shell.initThemeButton();
  performance.mark('editor-step-1');
  // 2. The timecode box.
  Shell.initTimecodeBox();
  performance.mark('editor-step-2');
  // 3. What the browser host cannot do.
  Shell.removeBrowserOnlyControls();
  performance.mark('editor-step-3');
  // 4–6. Stored export choices, Settings, encoding.
  Prefs.loadExportPrefs();
  Prefs.initSettings();
  Prefs.initEncoding();
  performance.mark('editor-step-6');
  // 7. The editing state (the timeline, the designer's scripture and the overlay list), the open
  // controls and the ffmpeg question.
  Timeline.initEditingState();
  Designer.initOverlayState();
  OverlayList.initOverlayList();
  Playback.initVideoOpenControls();
  performance.mark('editor-step-7');
  // 8. Navigation and the sidebar rail.
  Shell.initNavigation();
  Shell.initSidebarCollapse();
  performance.mark('editor-step-8');
  // 9. Music, volumes, clips, overlay style and logo, then the preview, which follows the edit
  // after every control above it.
  AudioAndClips.initAudioAndClips();
  Designer.initStyle();
  Logo.initLogo();
  Preview.initPreview();
  performance.mark('editor-step-9');
  // 10. Help, export, publish, audio export, project files.
  Shell.initHelpDisclosures();
  Export.initExportControls();
  Project.initProjectControls();
  performance.mark('editor-step-10');
  // 11. The native menu.
  Shell.initMenuRouting();
  performance.mark('editor-step-11');
  // 12. The AI panel.
  AiPanel.init();
  performance.mark('editor-step-12');
  // 13. Chapters.
  Export.initChaptersButton();
  performance.mark('editor-step-13');
  // 14. The thumbnail composer, last: its title suggestion reads the transcript panel.
  Thumbnails.init();
  performance.mark('editor-step-14');
  // 15. Nothing is unsaved yet: from here a change to what a project keeps marks the work.
  Project.countNowAsSaved();
  window.HomilEditor = editorGlobal();
  document.documentElement.dataset.editorReady = 'true';
}

return api;
})();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', Start.startEditor);
else Start.startEditor();
