// ---------------------------------------------------------------------------------------------
// Project document: saving and opening the whole edit. The page owns the document; the native
// side only moves its text between a file and the page. Media are referred to by path; only
// the logo travels inside the file. The AI panel and the thumbnail composer belong to later
// pieces: start-up hands them in through init's hooks.
// ---------------------------------------------------------------------------------------------

const Project = (() => {
const api = Object.freeze({
  // Start-up; init takes the hooks (thumbnailComposer). When start-up is done, what the page
  // holds counts as saved (countNowAsSaved).
  init, initProjectControls, countNowAsSaved,
  // For the video's loading: the project that waited for its video, and the question asked
  // before unsaved work is replaced.
  applyProject, mayReplaceWork,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    serialiseProject: () => serialiseProject(),
    // A project's text opened on top of the video that is loaded (no dialogs, no reload).
    applyProjectText: (text) => applyProject(parseProjectText(text)),
    suggestedProjectName,
    parseProjectText: (text) => {
      try {
        parseProjectText(text);
        return null;
      } catch (e) {
        return e.message;
      }
    },
  }),
});

const { $, errorMessage, setSelectIfOffered } = Head;
const { formatTime } = HomilTime;
const { OVERLAY_STYLE_DEFAULTS } = edit;
const {
  videoSourcePath, videoDuration, videoWidth, videoHeight, loadVideoSource, dropParkedProject,
  showStatusNote, showVideoStatus,
} = Playback;
const { logoSettings, adoptLogoDataUrl, applyLogoTimingRows } = Logo;
const { randomBase36 } = Designer;
const { isVideoLoaded, exportChoices, fillText, stripFinalExtension } = Export;

// The hooks init takes: start-up stops on a missing one.
const HOOKS = Object.freeze(['transcriptPanel', 'thumbnailComposer']);
// Set by init before any other step: what the later pieces lend the project.
let hooks = null;

function init(given) {
  hooks = HomilWiring.checked(given, HOOKS, 'Project.init');
}

const PROJECT_TEXT = {
  saveNoVideo: 'Load a sermon video before saving a project.',
  saved: 'Project saved — {}',
  saveFailed: 'Could not save the project: {}',
  notProject: 'That file is not a Homilux project.',
  noSource: 'This project does not name a source video.',
  sourceMissing: 'The video this project points at could not be opened:\n\n{}\n\nLoad the video with Open Video, then reopen the project.',
  relinked: 'The video this project points at could not be opened:\n\n{}\n\nThe open video has the same file name, so the project was applied to it:\n\n{}\n\nSave the project to keep the new place.',
  notRelinked: 'The video this project points at could not be opened:\n\n{}\n\nThe open video has the same file name but not the same length, so it is another recording and the project was not applied to it:\n\n{}\n\nLoad the video with Open Video, then reopen the project.',
  // The words of the close guard's question; the desktop host asks this one natively as
  // "Discard unsaved changes?", with "Discard" and "Keep Editing".
  unsavedQuestion: 'Your cuts, overlays and branding have not been saved.',
};

// Before the edit is replaced (another project or another video): over unsaved work, asks
// whether to discard it; true when the work may go.
function mayReplaceWork() {
  if (!edit.isDirty()) return true;
  return confirm(PROJECT_TEXT.unsavedQuestion);
}

function lastPathPart(path) {
  return String(path || '').split('/').pop();
}

// The title box's text (or "Sermon" when empty) without its final extension.
function suggestedProjectName(title) {
  const text = typeof title === 'string' && title ? title : 'Sermon';
  return stripFinalExtension(text);
}

// ---- Writing ----

// What the document keeps beside the edit: the title, the export choices, the caption
// preferences and the thumbnail's words.
function keptBesideEdit() {
  const title = $('projectTitleInput');
  const prefs = hooks.transcriptPanel().captionPrefs();
  const composer = hooks.thumbnailComposer();
  const thumb = composer ? composer.state() : undefined;
  return {
    title: title ? title.value : '',
    exportSettings: exportChoices(),
    captions: prefs || null,
    thumbnail: thumb || null,
  };
}

// The document of the edit, with what the other pieces keep: the title, the source, the
// branding texts, the export choices, the caption preferences and the thumbnail's words.
function serialiseProject(beside = keptBesideEdit()) {
  return edit.toProject({
    ...beside,
    source: { path: videoSourcePath(), duration: videoDuration(), width: videoWidth(), height: videoHeight() },
    logoTexts: logoSettings(),
  });
}

// ---- The unsaved-work flag beside the edit ----

// The edit marks its own changes. What the document keeps beside it lives in controls of
// several pieces, the AI panel's and the composer's among them, so it is watched as a whole:
// after anything the user does (typing, a menu, a switch, a press) it is compared with what was
// last saved, opened or there at start, and a difference marks the work unsaved. Null until
// start-up is done.
let savedBeside = null;

function countAsSaved(beside) {
  savedBeside = JSON.stringify(beside);
}

function countNowAsSaved() {
  countAsSaved(keptBesideEdit());
}

function noteChangeBesideEdit() {
  if (savedBeside === null || edit.isDirty()) return;
  if (JSON.stringify(keptBesideEdit()) !== savedBeside) edit.markDirty();
}

// ---- Reading ----

// Parses a project file's text; throws with the message for the user when it is no project.
function parseProjectText(text) {
  return checkedDoc(HomilProject.check(text));
}

// The document of a check's answer; throws with the message for the user when it is none.
function checkedDoc(checked) {
  if (checked.error === 'noSource') throw new Error(PROJECT_TEXT.noSource);
  if (checked.error) throw new Error(PROJECT_TEXT.notProject);
  return checked.doc;
}

// A file this long (a long edit) is parsed by a worker: parsing it and making its segment
// records here would hold the page for several frames.
const PROJECT_WORKER_CHARS = 1000000;
// A worker that has not answered after this long is given up (the page parses the text itself).
const PROJECT_WORKER_MS = 60000;
// The records of the segments the worker read are made this many at a time, the page drawing
// between them.
const PROJECT_RECORDS_AT_ONCE = 20000;

// parseProjectText, away from the page for a long text; the same document and messages.
async function parseProjectTextAway(text) {
  if (typeof text !== 'string' || text.length < PROJECT_WORKER_CHARS) return parseProjectText(text);
  const answer = await parsedInWorker(text);
  if (!answer) return parseProjectText(text);
  if (answer.unreadable) throw new Error(PROJECT_TEXT.notProject);
  const doc = checkedDoc(HomilProject.checkDoc(answer.doc));
  const { columns } = answer;
  if (columns) {
    doc.segments = columns;
    for (let count = PROJECT_RECORDS_AT_ONCE; !HomilProject.makeColumnRecords(columns, count); count += PROJECT_RECORDS_AT_ONCE) {
      await new Promise((next) => setTimeout(next, 0));
    }
  }
  return doc;
}

// The worker's answer for a text, or null where no worker could give one.
function parsedInWorker(text) {
  if (typeof Worker !== 'function' || typeof Blob !== 'function') return Promise.resolve(null);
  return new Promise((resolve) => {
    let url = null;
    let worker = null;
    let timer = 0;
    const done = (answer) => {
      clearTimeout(timer);
      if (worker) worker.terminate();
      if (url) URL.revokeObjectURL(url);
      resolve(answer);
    };
    try {
      url = URL.createObjectURL(new Blob([HomilProject.COLUMNS_WORKER], { type: 'text/javascript' }));
      worker = new Worker(url);
      worker.onmessage = (event) => done(event.data && typeof event.data === 'object' ? event.data : null);
      worker.onerror = (event) => {
        event.preventDefault();
        done(null);
      };
      timer = setTimeout(() => done(null), PROJECT_WORKER_MS);
      worker.postMessage(text);
    } catch (_) {
      done(null);
    }
  });
}

// Restores a parsed document on top of a video that has just been adopted (and its timeline
// reset): its values read into the edit's types (a wrong-typed one refused or defaulted), the
// controls of the other pieces set, then the edit replaced in one change.
function applyProject(project) {
  const plan = HomilProject.read(project, {
    activeTheme: edit.activeTheme(),
    styleDefaults: OVERLAY_STYLE_DEFAULTS,
    defaultMusicEnd: formatTime(videoDuration() > 0 ? videoDuration() : 300),
    randomBase36,
  });

  // Logo texts.
  applyLogoFromProject(plan.logo);

  // Export choices.
  const exp = plan.exportSettings;
  if (exp.filename !== null) $('exportFilenameInput').value = exp.filename;
  if (exp.resolution !== null) setSelectIfOffered($('exportResSelect'), exp.resolution);
  if (exp.normalizeAudio !== null && $('chkNormAudio')) $('chkNormAudio').checked = exp.normalizeAudio;
  if (exp.format !== null) setSelectIfOffered($('exportFormatSelect'), exp.format);
  if (exp.mobileFraming !== null) setSelectIfOffered($('mobileFramingSelect'), exp.mobileFraming);
  // The format switch runs and the choices are stored per machine as the new defaults.
  $('exportFormatSelect').dispatchEvent(new Event('change', { bubbles: true }));

  // Captions.
  if (plan.captions) hooks.transcriptPanel().setCaptionPrefs(plan.captions);

  // Thumbnail words.
  const composer = hooks.thumbnailComposer();
  if (plan.thumbnail && composer) {
    composer.setState(plan.thumbnail);
  }

  // Title.
  if (plan.title !== null) $('projectTitleInput').value = plan.title;

  // The edit: segments, overlays, style, theme, music and levels, clips and the switches, in
  // one change that redraws every view once; the history is emptied (it belonged to the edit
  // that is gone) and what is open is what is on disk.
  edit.fromProject(plan);
  countNowAsSaved();

  // Decoded in the background; an empty image keeps the logo that is loaded now.
  if (plan.logo.image !== null) adoptLogoDataUrl(plan.logo.image);
}

function applyLogoFromProject(logo) {
  const set = (id, value) => {
    const el = $(id);
    if (el) el.value = value;
  };
  set('logoTextInput', logo.text);
  if (logo.position !== null) setSelectIfOffered($('logoPositionSelect'), logo.position);
  if (logo.timing !== null) setSelectIfOffered($('logoTimingSelect'), logo.timing);
  if (logo.startTime !== null) set('logoStartInput', logo.startTime);
  if (logo.endTime !== null) set('logoEndInput', logo.endTime);
  applyLogoTimingRows();
  edit.adoptLogoTexts(logoSettings());
}

// ---- Save and open ----

async function saveProjectFile() {
  if (!isVideoLoaded()) {
    alert(PROJECT_TEXT.saveNoVideo);
    return;
  }
  const beside = keptBesideEdit();
  const name = suggestedProjectName(beside.title);
  let saved;
  try {
    saved = await HomilBackend.saveProject(JSON.stringify(serialiseProject(beside), null, 2), name);
  } catch (e) {
    dropSavedNote();
    alert(fillText(PROJECT_TEXT.saveFailed, errorMessage(e)));
    return;
  }
  if (!saved) return;
  edit.markSaved();
  countAsSaved(beside);
  showStatusNote(fillText(PROJECT_TEXT.saved, lastPathPart(saved.path)));
  savedNoteShown = true;
}

// "Project saved" stays on the badge only while the work is as saved: the next change that
// marks it unsaved, or a save that failed, gives the badge back to the video's status.
let savedNoteShown = false;

function dropSavedNote() {
  if (!savedNoteShown) return;
  savedNoteShown = false;
  showVideoStatus();
}

async function openProjectFile() {
  if (!mayReplaceWork()) return;
  try {
    const opened = await HomilBackend.openProject();
    if (!opened) return;
    const doc = await parseProjectTextAway(opened.contents);
    const path = doc.source.path;
    let loaded;
    try {
      loaded = await HomilBackend.loadLocal(path);
    } catch (_) {
      if (relinkToOpenVideo(doc)) return;
      throw new Error(fillText(PROJECT_TEXT.sourceMissing, path));
    }
    // Applied by the loading step right after it resets the edit for the video.
    loadVideoSource(loaded.path, loaded.mediaUrl, loaded.filename, () => applyProject(doc));
  } catch (e) {
    alert(errorMessage(e));
  }
}

// How far apart (in seconds) the open video's length and the one the project stored may be for
// the two to count as one recording; the length read back varies a little with the container.
const RELINK_LENGTH_SLACK = 1;

// A project whose video has moved: when the user has opened the video from its new place (the
// same file name and the length the project stored), the project is applied to that video.
// Everything else of the document is taken as stored; the new place is the edit's own until the
// project is saved again. An open video of the same name but another length is another
// recording (last week's service, say): its cuts and cards would land beside the footage, so
// the open fails, naming both files.
function relinkToOpenVideo(doc) {
  const stored = doc.source.path;
  if (!isVideoLoaded() || !lastPathPart(stored) || lastPathPart(stored) !== lastPathPart(videoSourcePath())) return false;
  const length = doc.source.duration;
  if (typeof length !== 'number' || !Number.isFinite(length) || !(Math.abs(length - videoDuration()) <= RELINK_LENGTH_SLACK)) {
    throw new Error(fillText(PROJECT_TEXT.notRelinked, stored, videoSourcePath()));
  }
  dropParkedProject();
  edit.resetForVideo(videoDuration());
  applyProject(doc);
  edit.markDirty();
  alert(fillText(PROJECT_TEXT.relinked, stored, videoSourcePath()));
  return true;
}

function initProjectControls() {
  edit.onDirtyChange((dirty) => {
    if (dirty) dropSavedNote();
  });
  // After the control's own handlers: the change is made by then.
  for (const type of ['input', 'change', 'click']) document.addEventListener(type, noteChangeBesideEdit);
  const save = $('btnSaveProject');
  if (save) save.addEventListener('click', saveProjectFile);
  const open = $('btnOpenProject');
  if (open) open.addEventListener('click', openProjectFile);
}

return api;
})();
