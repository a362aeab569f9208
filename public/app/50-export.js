// ---------------------------------------------------------------------------------------------
// Export: the export dialog, clip renders, audio-only export, the Publish Pack and chapters.
// Every time that leaves the page here is a time on the output timeline (the source with the
// deleted footage removed), because the viewer's clock starts at the beginning of the cut.
// The AI panel and the thumbnail composer belong to later pieces: start-up hands them in
// through init's hooks.
// ---------------------------------------------------------------------------------------------

const Export = (() => {
const api = Object.freeze({
  // Start-up, in its order; init takes the hooks (transcriptPanel, thumbnailComposer).
  init, initExportControls, initChaptersButton,
  // The AI panel's clip renders, and the snapshot a queue of them is made from.
  exportClip, clipSnapshot,
  // For the project document: the dialog's choices and what it shares of this piece.
  isVideoLoaded, exportChoices, fillText, stripFinalExtension,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    buildExportPayload: (overrides) => buildExportPayload(overrides),
    exportRequestWith: (images, overrides) => exportRequestWith(images, overrides),
    buildChapterList: () => buildChapterList(),
    chapterClock: HomilChapters.chapterClock,
    publishName: () => publishName(),
    exportClip: (options) => exportClip(options),
  }),
});

const { $, errorMessage } = Head;
const { formatTime } = HomilTime;
const { buildOutputRemapper, appendedDurationOf } = HomilTimeline;
const { encodingPayloadFields, exportDims } = Prefs;
const settings = Prefs.settings();
const { videoSourcePath, videoDuration, videoOpening } = Playback;
const { buildOverlayPngPayload } = Preview;
const { outputDuration } = Timeline;

// The hooks init takes: start-up stops on a missing one.
const HOOKS = Object.freeze(['transcriptPanel', 'thumbnailComposer']);
// Set by init before any other step: what the later pieces lend the export.
let hooks = null;

function init(given) {
  hooks = HomilWiring.checked(given, HOOKS, 'Export.init');
}

const EXPORT_TEXT = {
  noVideoDialog: 'Please load a video first before exporting.',
  noVideo: 'Load a sermon video first.',
  stillOpening: 'The video is still opening',
  nothingKept: 'Every part of the video is deleted — restore a section on the timeline before exporting.',
  burnNothing: 'Captions are switched off, so none will be burned — turn Captions on first.',
  renderFailed: 'Video rendering failed: {}',
  finalWithCuts: 'Final video: {} — {} of deleted sections will be removed.',
  finalPlain: 'Final video: {}',
  savedOnServer: 'Saved on the server as {} — use the button below to download it.',
  selectPathTip: 'Click to select the whole path',
  revealDesktop: 'Show in Files',
  revealBrowser: 'Download Rendered Video',
  writingMp3: 'Writing MP3…',
  mp3Saved: 'MP3 saved to {}',
  notShown: 'It could not be shown in Files: {}',
  rendering: 'Rendering the video…',
  renderingPercent: 'Rendering the video — {}%',
  writingAudio: 'Writing the audio…',
  savingThumbnail: 'Saving the thumbnail…',
  writingBlog: 'Writing the blog post…',
  published: 'Published',
  publishedTo: 'Published to {}',
  skipped: 'Skipped: {}',
  publishFailed: 'Publish failed: {}',
  noSound: 'This video has no sound to export',
  skipMp3: 'MP3 (the video has no sound)',
  skipThumbnail: 'thumbnail (none composed)',
  skipChapters: 'chapters (fewer than three overlays)',
  skipBlogNoTranscript: 'blog post (no transcript)',
  skipBlogFailed: 'blog post ({})',
  chaptersNeedMore: 'Needs three or more overlays',
  chaptersCopied: 'Copied — paste into the description',
  chaptersNoClipboard: 'Could not reach the clipboard',
};

const EXPORT_HANDOVER_MS = 500;
const PUBLISH_LABEL_RESTORE_MS = 2500;
const CHAPTERS_LABEL_RESTORE_MS = 2600;

function fillText(template, ...values) {
  let i = 0;
  return template.replace(/\{\}/g, () => String(values[i++]));
}

// ---- Reading the edit ----

function isVideoLoaded() {
  return !!videoSourcePath() && videoDuration() > 0;
}

// The kept segments as the requests carry them: {start, end} in source seconds, in list order.
function keptRanges() {
  return HomilExportRequest.keptRanges(edit.segments());
}

// Whether any footage is kept: with every segment deleted there is nothing to export, and a
// request without ranges would make the native side render the whole uncut source.
function hasKeptFootage() {
  return keptRanges().some((r) => r.end > r.start);
}

function exportFolderSetting() {
  const folder = settings && typeof settings.exportFolder === 'string' ? settings.exportFolder.trim() : '';
  return folder;
}

function exportFilenameValue() {
  const input = $('exportFilenameInput');
  return input ? input.value.trim() : '';
}

function normalizeAudioChoice() {
  const box = $('chkNormAudio');
  return box ? box.checked : true;
}

function selectValue(id, fallback) {
  const select = $(id);
  return select && select.value ? select.value : fallback;
}

// The export dialog's choices as its controls hold them, for the requests and the project.
function exportChoices() {
  const name = $('exportFilenameInput');
  return {
    filename: name ? name.value : '',
    resolution: selectValue('exportResSelect', 'source'),
    normalizeAudio: normalizeAudioChoice(),
    format: selectValue('exportFormatSelect', 'widescreen'),
    mobileFraming: selectValue('mobileFramingSelect', 'follow'),
  };
}

// What of the edit the requests carry, copied: the edit changes some records in place (a
// dragged segment edge), and a render made from this must not follow.
function editForRequest() {
  const music = edit.music();
  return {
    sourcePath: videoSourcePath(),
    duration: videoDuration(),
    segments: edit.segments().map((s) => ({ ...s })),
    music: music ? { ...music } : null,
    videoVolume: edit.videoVolume(),
    musicVolume: edit.musicVolume(),
    clips: edit.clips().map((clip) => ({ ...clip })),
    overlayStyle: { ...edit.overlayStyle() },
  };
}

function panelHasCaptions() {
  try {
    return !!hooks.transcriptPanel().hasCaptions();
  } catch (_) {
    return false;
  }
}

// The overlay images at the output size, in source time.
async function overlayImagesAtOutputSize() {
  const dims = exportDims();
  return buildOverlayPngPayload(dims.width, dims.height);
}

function captionsDocument(remapRange) {
  const box = $('chkBurnCaptions');
  if (!box || !box.checked) return null;
  const dims = exportDims();
  let ass = null;
  try {
    ass = hooks.transcriptPanel().exportCaptions({
      scriptureRanges: edit.overlays().map((o) => ({ start: o.startTime, end: o.endTime })),
      remapRange,
      playResX: dims.width,
      playResY: dims.height,
    });
  } catch (_) {
    ass = null;
  }
  return typeof ass === 'string' && ass ? ass : null;
}

// ---- What an export is made of ----

// The one home of the export guards: why nothing can be exported now, or null. While a video
// opens, the edit (and the duration) still belong to the video before it, so nothing is taken
// until the new one is in. A clip brings its own source and ranges; the whole edit needs a
// video and some kept footage.
function exportRefusal(noVideo, ownRanges) {
  if (videoOpening()) return EXPORT_TEXT.stillOpening;
  if (ownRanges) return null;
  if (!isVideoLoaded()) return noVideo;
  if (!hasKeptFootage()) return EXPORT_TEXT.nothingKept;
  return null;
}

// A control's press that cannot export says why; answers whether it was refused.
function refusedWithAlert(noVideo) {
  const why = exportRefusal(noVideo, false);
  if (why !== null) alert(why);
  return why !== null;
}

// An export is made from one snapshot, taken when it is asked for: the edit, the dialog's
// choices, the encoding, the folder, the captions and the overlay images. The user may go on
// editing or open another video or project while it renders; none of that reaches it.
function editSnapshot(withCaptions) {
  const remapRange = buildOutputRemapper(keptRanges());
  return {
    edit: editForRequest(),
    choices: exportChoices(),
    encoding: encodingPayloadFields(),
    outputDir: exportFolderSetting(),
    remapRange,
    captionsAss: withCaptions ? captionsDocument(remapRange) : null,
  };
}

// With the overlay images: what they show (overlays, style, logo) is taken now, while their
// encoding runs on (a promise).
function withImages(snapshot) {
  snapshot.images = overlayImagesAtOutputSize();
  // A run that stops before it needs them leaves no rejection unheard.
  snapshot.images.catch(() => {});
  return snapshot;
}

// The whole edit's snapshot, or the refusal thrown.
function takeRenderSnapshot(noVideo) {
  const why = exportRefusal(noVideo, false);
  if (why !== null) throw new Error(why);
  return withImages(editSnapshot(true));
}

// A clip's: no captions (a clip carries none), or the refusal thrown.
function takeClipSnapshot() {
  const why = exportRefusal(null, true);
  if (why !== null) throw new Error(why);
  return withImages(editSnapshot(false));
}

// For the AI panel's queue, one snapshot for all its clips; null when none can be taken now (the
// clip asked with it then says why).
function clipSnapshot() {
  try {
    return takeClipSnapshot();
  } catch (_) {
    return null;
  }
}

// ---- The request ----

function requestOf(snapshot, images, overrides) {
  return HomilExportRequest.forEdit(snapshot.edit, snapshot.choices, {
    images,
    remapRange: snapshot.remapRange,
    captionsAss: snapshot.captionsAss,
    encoding: snapshot.encoding,
    outputDir: snapshot.outputDir,
    overrides,
  });
}

// Answers a promise: the overlay images are encoded off the main thread.
async function buildExportPayload(overrides) {
  const snapshot = withImages(editSnapshot(true));
  return requestOf(snapshot, await snapshot.images, overrides);
}

// The request of the edit as it stands, with its overlay images made.
function exportRequestWith(images, overrides) {
  return requestOf(editSnapshot(true), images, overrides);
}

// One export of a snapshot to completion: resolves with the finished result ({outputPath}, and
// a download address in the browser host), or with null when it was asked before replacing a
// file already there and the user kept the file; rejects with the render's message.
async function runExport(snapshot, options) {
  const opts = options || {};
  const overrides = {};
  if (opts.outputDir) overrides.outputDir = opts.outputDir;
  if (typeof opts.outputName === 'string') overrides.outputName = opts.outputName;
  const payload = requestOf(snapshot, await snapshot.images, overrides);
  if (opts.askBeforeReplacing) payload.askBeforeReplacing = true;
  return new Promise((resolve, reject) => {
    HomilBackend.startExport(payload, {
      onProgress: (percent) => {
        if (opts.onProgress) opts.onProgress(percent);
      },
      onDone: (result) => resolve(result),
      onFailed: (message) => reject(new Error(message)),
    }).then((jobId) => {
      // No render was started: the file already there was kept.
      if (jobId === null) resolve(null);
    }, (e) => reject(new Error(errorMessage(e))));
  });
}

// ---- The clip hook of the AI panel ----

// A clip is made from the snapshot it is given (a queue's, taken when the queue was asked for),
// else from one taken now.
async function exportClip(options) {
  const opts = options || {};
  // The clip is cut from the video its ranges were found in, whatever is opened meanwhile.
  const sourcePath = typeof opts.sourcePath === 'string' && opts.sourcePath ? opts.sourcePath : videoSourcePath();
  const ranges = HomilExportRequest.clipRanges(opts.ranges);
  const failed = (message) => {
    if (opts.onFailed) opts.onFailed(message);
  };
  let request;
  try {
    const snapshot = opts.snapshot || takeClipSnapshot();
    const images = await snapshot.images;
    request = HomilExportRequest.forClip(snapshot.edit, snapshot.choices, {
      sourcePath,
      ranges,
      images,
      remapRange: buildOutputRemapper(ranges),
      title: opts.title,
      encoding: snapshot.encoding,
    });
  } catch (e) {
    failed(errorMessage(e));
    return null;
  }
  return HomilBackend.startExport(request, {
    onProgress: (percent) => {
      if (opts.onProgress) opts.onProgress(percent);
    },
    onDone: (result) => {
      if (opts.onDone) opts.onDone(result);
      if (opts.deliver) Promise.resolve().then(() => HomilBackend.deliverExport(result)).catch(() => {});
    },
    onFailed: (message) => failed(message),
  }).catch((e) => {
    failed(errorMessage(e));
    return null;
  });
}

// ---- The export dialog ----

// Each opening of the dialog is one session; a render followed by an earlier session (closed
// since) no longer touches the dialog.
let exportDialogSession = 0;
let lastExportResult = null;
// The session whose render runs now (until its result or failure is shown), or null.
let dialogRenderSession = null;

function dialogRenderRunning() {
  return dialogRenderSession !== null && dialogRenderSession === exportDialogSession;
}

function setExportProgress(percent) {
  const value = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
  $('progressBarFill').style.width = value + '%';
  $('progressPercentText').textContent = value + '%';
}

// The file's length: the kept footage, then the appended clips.
function finalLengthText() {
  const appended = appendedDurationOf(edit.clips());
  const anyDeleted = edit.segments().some((s) => s.isDeleted);
  if (!anyDeleted) return fillText(EXPORT_TEXT.finalPlain, formatTime(videoDuration() + appended));
  const out = outputDuration();
  return fillText(EXPORT_TEXT.finalWithCuts, formatTime(out + appended), formatTime(videoDuration() - out));
}

function showExportDialogChoices() {
  $('exportProgressSection').hidden = true;
  $('exportResultSection').hidden = true;
  $('btnStartRender').hidden = false;
  setExportProgress(0);
}

function openExportDialog() {
  if (refusedWithAlert(EXPORT_TEXT.noVideoDialog)) return;
  // Opened again (File › Export…) while its render runs: the dialog stays as it is, so the
  // render's progress and its result still reach it.
  if ($('exportModal').classList.contains('active') && dialogRenderRunning()) return;
  exportDialogSession += 1;
  showExportDialogChoices();
  $('exportFinalLength').textContent = finalLengthText();
  const row = $('burnCaptionsRow');
  if (row) {
    const hasCues = panelHasCaptions();
    row.hidden = !hasCues;
    if (hasCues) {
      const prefs = hooks.transcriptPanel().captionPrefs();
      // Set directly, without a change event: the stored export choice stays as it is.
      $('chkBurnCaptions').checked = !!(prefs && prefs.enabled);
    }
  }
  showBurnCaptionsNote();
  $('exportModal').classList.add('active');
}

// The caption document is written only while captions are switched on, so a ticked box with
// captions off would burn nothing: the row says so.
function showBurnCaptionsNote() {
  const note = $('burnCaptionsNote');
  if (!note) return;
  const row = $('burnCaptionsRow');
  const box = $('chkBurnCaptions');
  const prefs = hooks.transcriptPanel().captionPrefs();
  const silent = !!(row && !row.hidden && box && box.checked && !(prefs && prefs.enabled));
  note.textContent = silent ? EXPORT_TEXT.burnNothing : '';
  note.hidden = !silent;
}

function closeExportDialog() {
  exportDialogSession += 1;
  dialogRenderSession = null;
  // The render itself goes on and writes its file; it no longer touches the dialog.
  $('exportModal').classList.remove('active');
}

function showExportPath(outputPath) {
  const line = $('exportOutputPath');
  if (!line) return;
  const path = typeof outputPath === 'string' ? outputPath : '';
  if (!path) {
    line.hidden = true;
    line.value = '';
    return;
  }
  line.hidden = false;
  if (HomilBackend.isDesktop) {
    line.value = path;
    line.title = EXPORT_TEXT.selectPathTip;
  } else {
    line.value = fillText(EXPORT_TEXT.savedOnServer, path);
    line.title = '';
  }
}

async function startRenderFromDialog() {
  const session = exportDialogSession;
  dialogRenderSession = session;
  $('btnStartRender').hidden = true;
  $('exportResultSection').hidden = true;
  $('exportProgressSection').hidden = false;
  setExportProgress(0);
  let result;
  try {
    result = await runExport(takeRenderSnapshot(EXPORT_TEXT.noVideoDialog), {
      askBeforeReplacing: true,
      onProgress: (percent) => {
        if (session === exportDialogSession) setExportProgress(percent);
      },
    });
  } catch (e) {
    if (session !== exportDialogSession) return;
    dialogRenderSession = null;
    alert(fillText(EXPORT_TEXT.renderFailed, errorMessage(e)));
    $('exportModal').classList.remove('active');
    exportDialogSession += 1;
    showExportDialogChoices();
    return;
  }
  if (session !== exportDialogSession) return;
  if (result === null) {
    // The file already there was kept: back to the choices, where another name can be typed.
    dialogRenderSession = null;
    showExportDialogChoices();
    return;
  }
  setExportProgress(100);
  setTimeout(() => {
    if (session !== exportDialogSession) return;
    dialogRenderSession = null;
    lastExportResult = result;
    $('exportProgressSection').hidden = true;
    $('exportResultSection').hidden = false;
    showExportPath(result && result.outputPath);
  }, EXPORT_HANDOVER_MS);
}

async function deliverLastExport() {
  if (!lastExportResult) return;
  try {
    await HomilBackend.deliverExport(lastExportResult);
  } catch (e) {
    alert(errorMessage(e));
  }
}

// Shows written files in the file manager; answers why that failed, or null. Everything is
// written by then, so a reveal that fails must not read as a failed export.
async function revealWritten(result) {
  try {
    await HomilBackend.deliverExport(result);
    return null;
  } catch (e) {
    return errorMessage(e);
  }
}

function withNotShown(message, notShown) {
  return notShown === null ? message : message + '\n\n' + fillText(EXPORT_TEXT.notShown, notShown);
}

// ---- Audio only ----

async function exportAudioOnly() {
  if (refusedWithAlert(EXPORT_TEXT.noVideo)) return;
  const button = $('btnExportAudio');
  const label = button.textContent;
  button.disabled = true;
  button.textContent = EXPORT_TEXT.writingMp3;
  try {
    const args = HomilExportRequest.forAudio(editForRequest(), exportChoices(), { outputDir: exportFolderSetting() });
    args.askBeforeReplacing = true;
    const result = await HomilBackend.exportAudio(args);
    // The file already there was kept: nothing was written, nothing to say.
    if (result === null) return;
    const notShown = await revealWritten(result);
    if (HomilBackend.isDesktop) {
      alert(withNotShown(fillText(EXPORT_TEXT.mp3Saved, result.outputPath), notShown));
    } else if (notShown !== null) {
      alert(notShown);
    }
  } catch (e) {
    alert(errorMessage(e));
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

// ---- Publish Pack ----

// The extensions a typed name may carry from a media or project file. Only these are taken off:
// the dot in "John 3.16" or "Rev. Smith on Grace" belongs to the name.
const NAME_EXTENSIONS = new Set([
  'mp4', 'mov', 'm4v', 'webm', 'mkv', 'avi', 'mpg', 'mpeg',
  'mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'homilux',
]);

// A final extension: a dot and one or more characters up to the end, none of them a dot, when
// it names a media or project file.
function stripFinalExtension(name) {
  const text = String(name);
  const match = /\.([^.]+)$/.exec(text);
  if (!match || !NAME_EXTENSIONS.has(match[1].toLowerCase())) return text;
  return text.slice(0, match.index);
}

function publishName() {
  const title = $('projectTitleInput');
  const name = exportFilenameValue() || (title ? title.value.trim() : '') || 'Sermon';
  return HomilExportRequest.fileName(stripFinalExtension(name));
}

let publishLabelTimer = null;

// The transcript as the blog post is asked from, copied: a word corrected meanwhile is changed
// in place.
function transcriptCopy(transcript) {
  if (!transcript) return null;
  const words = Array.isArray(transcript.words) ? transcript.words.map((w) => ({ ...w })) : transcript.words;
  return { ...transcript, words };
}

// Every file of a pack comes from what the editor holds when Publish is pressed: the video's
// and the MP3's edit and choices, the thumbnail picture, the chapters and the transcript.
function packSnapshot() {
  // The composer is there from start-up's thumbnail step on.
  const composer = hooks.thumbnailComposer();
  return {
    render: takeRenderSnapshot(EXPORT_TEXT.noVideo),
    picture: composer ? composer.imageData() : null,
    chapters: buildChapterList(),
    transcript: transcriptCopy(hooks.transcriptPanel().transcript()),
  };
}

async function publishPack() {
  if (refusedWithAlert(EXPORT_TEXT.noVideo)) return;
  const button = $('btnPublishPack');
  if (!button || button.disabled) return;
  if (publishLabelTimer) {
    clearTimeout(publishLabelTimer);
    publishLabelTimer = null;
  }
  const label = button.dataset.label || button.textContent;
  button.dataset.label = label;
  const say = (text) => {
    button.textContent = text;
  };
  const name = publishName();
  const skipped = [];
  button.disabled = true;
  try {
    const pack = packSnapshot();
    const { render } = pack;
    const folder = await HomilBackend.publishDir(name, render.outputDir);
    say(EXPORT_TEXT.rendering);
    await runExport(render, {
      outputDir: folder,
      outputName: name,
      onProgress: (percent) => say(fillText(EXPORT_TEXT.renderingPercent, percent)),
    });
    say(EXPORT_TEXT.writingAudio);
    try {
      const audio = HomilExportRequest.forAudio(render.edit, render.choices, { outputName: name, outputDir: folder });
      await HomilBackend.exportAudio(audio);
    } catch (e) {
      // A video without sound has no MP3 to give; the rest of the pack still comes.
      if (errorMessage(e) !== EXPORT_TEXT.noSound) throw e;
      skipped.push(EXPORT_TEXT.skipMp3);
    }
    say(EXPORT_TEXT.savingThumbnail);
    if (pack.picture) await HomilBackend.writeFile(`${folder}/${name}_thumbnail.png`, '', pack.picture);
    else skipped.push(EXPORT_TEXT.skipThumbnail);
    if (pack.chapters) await HomilBackend.writeFile(`${folder}/${name}_chapters.txt`, pack.chapters);
    else skipped.push(EXPORT_TEXT.skipChapters);
    say(EXPORT_TEXT.writingBlog);
    const { transcript } = pack;
    if (transcript) {
      try {
        const markdown = await HomilBackend.generateBlog(transcript);
        await HomilBackend.writeFile(`${folder}/${name}_blog.md`, markdown);
      } catch (e) {
        skipped.push(fillText(EXPORT_TEXT.skipBlogFailed, errorMessage(e)));
      }
    } else {
      skipped.push(EXPORT_TEXT.skipBlogNoTranscript);
    }
    const notShown = await revealWritten({ outputPath: folder });
    say(EXPORT_TEXT.published);
    let message = fillText(EXPORT_TEXT.publishedTo, folder);
    if (skipped.length) message += '\n\n' + fillText(EXPORT_TEXT.skipped, skipped.join(', '));
    alert(withNotShown(message, notShown));
  } catch (e) {
    alert(fillText(EXPORT_TEXT.publishFailed, errorMessage(e)));
  } finally {
    button.disabled = false;
    publishLabelTimer = setTimeout(() => {
      publishLabelTimer = null;
      button.textContent = label;
    }, PUBLISH_LABEL_RESTORE_MS);
  }
}

// ---- Chapters ----

// The list itself is public/lib/40-chapters.js.
const { chapterList } = HomilChapters;

// The chapter list for a video description, or "" when there are fewer than three chapters.
function buildChapterList() {
  return chapterList(edit.overlays(), keptRanges());
}

let chaptersLabelTimer = null;

async function copyChapters() {
  const button = $('btnChapters');
  if (!button) return;
  const label = button.dataset.label || button.textContent;
  button.dataset.label = label;
  const list = buildChapterList();
  let text;
  if (!list) {
    text = EXPORT_TEXT.chaptersNeedMore;
  } else {
    const clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') return;
    try {
      await clipboard.writeText(list);
      text = EXPORT_TEXT.chaptersCopied;
    } catch (_) {
      text = EXPORT_TEXT.chaptersNoClipboard;
    }
  }
  button.textContent = text;
  if (chaptersLabelTimer) clearTimeout(chaptersLabelTimer);
  chaptersLabelTimer = setTimeout(() => {
    chaptersLabelTimer = null;
    button.textContent = label;
  }, CHAPTERS_LABEL_RESTORE_MS);
}

// ---- Start-up ----

function initExportControls() {
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  on('btnExport', openExportDialog);
  on('btnCancelExport', closeExportDialog);
  on('btnStartRender', startRenderFromDialog);
  on('btnDownloadVideo', deliverLastExport);
  on('btnExportAudio', exportAudioOnly);
  on('btnPublishPack', publishPack);
  const burn = $('chkBurnCaptions');
  if (burn) burn.addEventListener('change', showBurnCaptionsNote);
  const revealText = $('btnDownloadVideoText');
  if (revealText) revealText.textContent = HomilBackend.isDesktop ? EXPORT_TEXT.revealDesktop : EXPORT_TEXT.revealBrowser;
  const path = $('exportOutputPath');
  if (path) {
    path.hidden = true;
    path.addEventListener('click', () => {
      if (HomilBackend.isDesktop) path.select();
    });
  }
}

function initChaptersButton() {
  const button = $('btnChapters');
  if (button) button.addEventListener('click', copyChapters);
}

return api;
})();
