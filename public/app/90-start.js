// ---------------------------------------------------------------------------------------------
// Start-up, in order: each step may rely on the ones before it.
// ---------------------------------------------------------------------------------------------

function startEditor() {
  // Each step leaves a mark, so a profile of the start-up (bench/startup_bench) can say where
  // the time goes; a mark costs next to nothing.
  performance.mark('editor-start');
  // 1. The colour scheme was applied when the script ran; the button flips it.
  initThemeButton();
  performance.mark('editor-step-1');
  // 2. The timecode box.
  initTimecodeBox();
  performance.mark('editor-step-2');
  // 3. What the browser host cannot do.
  removeBrowserOnlyControls();
  performance.mark('editor-step-3');
  // 4–6. Stored export choices, Settings, encoding.
  loadExportPrefs();
  initSettings();
  initEncoding();
  performance.mark('editor-step-6');
  // 7. The editing state, the open controls and the ffmpeg question.
  initEditingState();
  initOverlayState();
  initVideoOpenControls();
  performance.mark('editor-step-7');
  // 8. Navigation and the sidebar rail.
  initNavigation();
  initSidebarCollapse();
  performance.mark('editor-step-8');
  // 9. Music, volumes, clips, logo and overlay style.
  initAudioAndClips();
  initLogoAndStyle();
  performance.mark('editor-step-9');
  // 10. Help, export, publish, audio export, project files.
  initHelpDisclosures();
  initExportControls();
  initProjectControls();
  performance.mark('editor-step-10');
  // 11. The native menu.
  initMenuRouting();
  performance.mark('editor-step-11');
  // 12. The AI panel.
  initTranscriptPanel();
  performance.mark('editor-step-12');
  // 13. Chapters.
  initChaptersButton();
  performance.mark('editor-step-13');
  // 14. The thumbnail composer, last: its title suggestion reads the transcript panel.
  initThumbnailComposer();
  performance.mark('editor-step-14');
  window.HomilEditor = Object.freeze(editorApi);
  document.documentElement.dataset.editorReady = 'true';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startEditor);
else startEditor();
})();
