// ---------------------------------------------------------------------------------------------
// Start-up, in order: each step may rely on the ones before it. The early pieces (shell,
// preferences, export, project) get what they need of the later ones (the playhead, the video,
// the preview, the AI panel, the thumbnail composer) here, as hooks, so no piece reaches forward.
// ---------------------------------------------------------------------------------------------

function shellHooks() {
  return {
    jumpTo: (seconds) => jumpVideoTo(seconds),
    // The time display rewrites only a text that changed: it learns the text the box now shows.
    showTimeText: (text) => noteTimeBoxText(text),
    // After a direct jump of the video: the time display and the preview follow at once.
    refreshAfterJump: () => {
      updateTimeDisplay();
      renderLiveOverlay();
    },
    openVideo: (path) => openVideoAt(path),
  };
}

function prefsHooks() {
  return {
    videoSize: () => ({ width: videoWidth, height: videoHeight }),
    redrawOverlay: () => renderLiveOverlay(),
  };
}

// The AI panel and the thumbnail composer as start-up has them at the time of asking: their
// inert or empty stand-ins until steps 12 and 14 replace them.
function exportHooks() {
  return {
    transcriptPanel: () => transcriptPanel,
    thumbnailComposer: () => thumbnailComposer,
  };
}

function projectHooks() {
  return {
    thumbnailComposer: () => thumbnailComposer,
  };
}

function startEditor() {
  // Each step leaves a mark, so a profile of the start-up (bench/startup_bench) can say where
  // the time goes; a mark costs next to nothing.
  performance.mark('editor-start');
  // The page shows from here on; what the steps below change is drawn in the same first paint.
  document.documentElement.removeAttribute('data-starting');
  Shell.init(shellHooks());
  Prefs.init(prefsHooks());
  Export.init(exportHooks());
  Project.init(projectHooks());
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
  // 7. The editing state, the open controls and the ffmpeg question.
  initEditingState();
  initOverlayState();
  initVideoOpenControls();
  performance.mark('editor-step-7');
  // 8. Navigation and the sidebar rail.
  Shell.initNavigation();
  Shell.initSidebarCollapse();
  performance.mark('editor-step-8');
  // 9. Music, volumes, clips, logo and overlay style.
  initAudioAndClips();
  initLogoAndStyle();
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
  window.HomilEditor = Object.freeze(editorApi);
  document.documentElement.dataset.editorReady = 'true';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startEditor);
else startEditor();
})();
