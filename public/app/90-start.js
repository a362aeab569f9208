// ---------------------------------------------------------------------------------------------
// Start-up, in order: each step may rely on the ones before it.
// ---------------------------------------------------------------------------------------------

function startEditor() {
  // 1. The colour scheme was applied when the script ran; the button flips it.
  initThemeButton();
  // 2. The timecode box.
  initTimecodeBox();
  // 3. What the browser host cannot do.
  removeBrowserOnlyControls();
  // 4–6. Stored export choices, Settings, encoding.
  loadExportPrefs();
  initSettings();
  initEncoding();
  // 7. The editing state, the open controls and the ffmpeg question.
  initEditingState();
  initOverlayState();
  initVideoOpenControls();
  // 8. Navigation and the sidebar rail.
  initNavigation();
  initSidebarCollapse();
  // 9. Music, volumes, clips, logo and overlay style.
  initAudioAndClips();
  initLogoAndStyle();
  // 10. Help, export, publish, audio export, project files.
  initHelpDisclosures();
  initExportControls();
  initProjectControls();
  // 11. The native menu.
  initMenuRouting();
  // 12. The AI panel.
  initTranscriptPanel();
  // 13. Chapters.
  initChaptersButton();
  // 14. The thumbnail composer, last: its title suggestion reads the transcript panel.
  initThumbnailComposer();
  window.HomilEditor = Object.freeze(editorApi);
  document.documentElement.dataset.editorReady = 'true';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startEditor);
else startEditor();
})();
