// ---------------------------------------------------------------------------------------------
// Suggestions, clip renders and the blog post, built on the panel's hooks, status line and
// busy state (10-panel.js).
// ---------------------------------------------------------------------------------------------

const Suggestions = (() => {
// init answers { videoChanged, highlightSuggestionAt }; the editor's hooks are the panel's.
const api = Object.freeze({ init: initSuggestions });

const {
  BUSY_ATTR, hooks, setStatus, isBusy, setBusy, startButtonWork, panelError, plural, formatClock, cardButton,
} = Panel;

const SUGGEST_TEXT = {
  scanLabel: 'Suggest Cuts & Short Clips',
  scanLabelJoined: 'Suggest Cuts, Clips & Joined Clips',
  scanBusy: 'Analyzing Sermon Clips...',
  scanNoTranscript: 'Transcribe the sermon first — suggestions come from the transcript.',
  scanning: 'Looking for cuts and clip-worthy moments…',
  scanFound: '{} — opened for review.',
  scanNothing: 'Nothing worth cutting or clipping was found.',
  noCount: 'None yet — run a scan above',
  toReview: '{} to review',
  listEmpty: 'Suggested cuts and clips appear here.',
  filterEmpty: 'Nothing of this kind — try another filter.',
  cutApplied: 'Section deleted on the timeline — Restore can bring it back.',
  creating: 'Creating…',
  creatingPercent: 'Creating… {}%',
  renderingPercent: 'Rendering clip — {}%',
  clipRendered: 'Clip rendered.',
  clipRenderedIn: 'Clip rendered: {} in {}.',
  clipFailed: 'Clip rendering failed: {}',
  queueStep: 'Clip {} of {}…',
  queuePercent: 'Clip {} of {} — {}%',
  queueStatusPercent: 'Clip {} of {} — rendering {}%',
  queueDone: '{} rendered.',
  queueDoneIn: '{} rendered in {}.',
  queueFailed: 'Clip {} of {} failed: {}',
  queueLeft: ' — {} not rendered.',
  queueStopped: 'Clip queue stopped — another video was opened; {} not rendered.',
  blogNoTranscript: 'Transcribe the sermon first — the blog post comes from the transcript.',
  blogBusy: 'Writing Blog Post...',
  blogWriting: 'Writing the blog post…',
  blogReady: 'Blog post ready.',
  blogCopied: 'Blog post copied to the clipboard.',
  blogSaved: 'Blog post saved.',
  blogDefaultName: 'Sermon_Blog_Post',
  clipDefaultTitle: 'Sermon_Clip',
};

const SUGGESTION_FILTERS = ['all', 'clips', 'silence', 'cuts'];

// The list as the last scan answered it; entries leave it when applied, rendered or dismissed,
// and are always found by identity, never by position.
let suggestions = [];
let suggestionFilter = 'all';
// The visible entries and their cards as last drawn: card k is visible entry k.
let visibleSuggestions = [];
let suggestionCards = [];
let activeSuggestion = null;
// The suggestion whose clip renders at the moment (its card shows the progress), and its label.
let renderingSuggestion = null;
let renderingLabel = '';
// The video the list was found in: its clips are cut from it even after another is opened. The
// count goes up with every new video, so a running queue sees that its list belongs to the past.
let suggestionsSource = '';
let suggestionsVideo = 0;

function suggestText(template, ...values) {
  let i = 0;
  return template.replace(/\{\}/g, () => String(values[i++]));
}

function isClipSuggestion(s) {
  return s.kind === 'clip' || s.kind === 'compilation';
}

function suggestionRanges(s) {
  return Array.isArray(s.ranges) && s.ranges.length > 0 ? s.ranges : [{ start: s.start, end: s.end }];
}

function suggestionMatches(s, filter) {
  if (filter === 'clips') return isClipSuggestion(s);
  if (filter === 'silence') return !isClipSuggestion(s) && s.source === 'silence';
  if (filter === 'cuts') return !isClipSuggestion(s) && s.source !== 'silence';
  return true;
}

function suggestionBadge(s) {
  if (s.kind === 'compilation') return suggestionRanges(s).length + ' parts joined';
  if (s.kind === 'clip') return 'short clip';
  return s.source === 'silence' ? 'silence' : 'cut';
}

function suggestionTiming(s) {
  if (s.kind === 'compilation') {
    return suggestionRanges(s).map((r) => formatClock(r.start) + '–' + formatClock(r.end)).join('  +  ');
  }
  return formatClock(s.start) + ' – ' + formatClock(s.end);
}

function suggestionAction(s) {
  if (s.kind === 'compilation') return 'Create Joined Clip';
  if (s.kind === 'clip') return 'Create Clip';
  return 'Delete Section';
}

function removeSuggestion(s) {
  suggestions = suggestions.filter((x) => x !== s);
}

// ---- drawing ----

function renderSuggestions() {
  activeSuggestion = null;
  const count = document.getElementById('aiSuggestCount');
  if (count) count.textContent = suggestions.length > 0 ? suggestText(SUGGEST_TEXT.toReview, suggestions.length) : SUGGEST_TEXT.noCount;
  const clips = suggestions.filter(isClipSuggestion).length;
  const summary = document.getElementById('suggestClipSummary');
  if (summary) summary.hidden = clips === 0;
  const summaryText = document.getElementById('suggestClipSummaryText');
  if (summaryText) summaryText.textContent = plural(clips, 'clip') + ' from suggestions';
  const chips = document.getElementById('suggestFilterRow');
  if (chips) {
    chips.hidden = suggestions.length === 0;
    for (const chip of chips.querySelectorAll('[data-filter]')) {
      const filter = chip.dataset.filter;
      chip.classList.toggle('active', filter === suggestionFilter);
      chip.setAttribute('aria-pressed', filter === suggestionFilter ? 'true' : 'false');
      const n = chip.querySelector('.chip-count');
      if (n) n.textContent = String(suggestions.filter((s) => suggestionMatches(s, filter)).length);
    }
  }
  visibleSuggestions = suggestions.filter((s) => suggestionMatches(s, suggestionFilter));
  suggestionCards = [];
  const list = document.getElementById('suggestionList');
  if (!list) return;
  list.textContent = '';
  if (visibleSuggestions.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'suggest-empty muted';
    empty.textContent = suggestions.length === 0 ? SUGGEST_TEXT.listEmpty : SUGGEST_TEXT.filterEmpty;
    list.appendChild(empty);
    return;
  }
  const fragment = document.createDocumentFragment();
  for (const s of visibleSuggestions) {
    const card = suggestionCard(s);
    suggestionCards.push(card);
    fragment.appendChild(card);
  }
  list.appendChild(fragment);
}

function suggestionCard(s) {
  const card = document.createElement('div');
  card.className = 'card suggest-card';
  card.dataset.kind = s.kind;
  const head = document.createElement('div');
  head.className = 'suggest-head';
  const badge = document.createElement('span');
  badge.className = 'badge suggest-badge';
  badge.textContent = suggestionBadge(s);
  const time = document.createElement('span');
  time.className = 'suggest-time';
  time.textContent = suggestionTiming(s);
  head.append(badge, time);
  const title = document.createElement('div');
  title.className = 'suggest-title';
  title.textContent = s.title || '';
  const reason = document.createElement('div');
  reason.className = 'suggest-reason';
  reason.textContent = s.reason || '';
  const actions = document.createElement('div');
  actions.className = 'suggest-actions';
  const play = cardButton('Play', 'btn btn-compact suggest-play', () => hooks().seekTo(s.start));
  const clip = isClipSuggestion(s);
  const action = cardButton(suggestionAction(s), 'btn btn-compact suggest-action' + (clip ? '' : ' btn-danger'), () => {
    if (isBusy()) return;
    if (clip) renderOneClip(s);
    else applyCut(s);
  });
  const dismiss = cardButton('Dismiss', 'btn btn-compact btn-ghost suggest-dismiss', () => {
    if (isBusy()) return;
    removeSuggestion(s);
    renderSuggestions();
  });
  // The busy state greys these out; their own check stays, for a press that slips through.
  for (const b of [action, dismiss]) {
    b.setAttribute(BUSY_ATTR, '');
    b.disabled = isBusy();
  }
  actions.append(play, action, dismiss);
  card.append(head, title, reason, actions);
  if (s === renderingSuggestion) showClipWork(action, renderingLabel);
  return card;
}

function showClipWork(button, label) {
  if (!button) return;
  button.disabled = true;
  startButtonWork(button, label);
}

// The action button of the card that renders now (the list may have been redrawn meanwhile).
function renderingButton() {
  const k = visibleSuggestions.indexOf(renderingSuggestion);
  return k >= 0 && suggestionCards[k] ? suggestionCards[k].querySelector('.suggest-action') : null;
}

function setRenderingLabel(label) {
  renderingLabel = label;
  const button = renderingButton();
  const text = button && button.querySelector('.btn-label');
  if (text) text.textContent = label;
}

// ---- the scan ----

function scanButtonLabel() {
  const box = document.getElementById('chkCompilations');
  return box && box.checked ? SUGGEST_TEXT.scanLabelJoined : SUGGEST_TEXT.scanLabel;
}

function updateScanLabel() {
  const button = document.getElementById('btnSuggestEdits');
  if (button && !button.classList.contains('working')) button.textContent = scanButtonLabel();
}

async function scanForSuggestions() {
  if (isBusy()) return;
  const transcript = Panel.transcript();
  if (!transcript) {
    setStatus(SUGGEST_TEXT.scanNoTranscript, 'warn');
    return;
  }
  const box = document.getElementById('chkCompilations');
  const compilations = !!(box && box.checked);
  const source = hooks().sourcePath() || '';
  setBusy(true);
  const restore = startButtonWork(document.getElementById('btnSuggestEdits'), SUGGEST_TEXT.scanBusy);
  setStatus(SUGGEST_TEXT.scanning, '');
  try {
    const answer = await HomilBackend.suggestEdits(transcript, compilations);
    // Suggestions for a transcript that has since been replaced belong to another video.
    if (transcript !== Panel.transcript()) return;
    suggestions = Array.isArray(answer) ? answer.slice() : [];
    suggestionsSource = source;
    suggestionFilter = 'all';
    renderSuggestions();
    if (suggestions.length > 0) {
      setStatus(suggestText(SUGGEST_TEXT.scanFound, plural(suggestions.length, 'suggestion')), 'ok');
      hooks().showSuggestions();
    } else {
      setStatus(SUGGEST_TEXT.scanNothing, 'warn');
    }
  } catch (e) {
    // A scan dropped by a new video says nothing over that video's status.
    if (transcript === Panel.transcript()) setStatus(panelError(e), 'error');
  } finally {
    restore();
    updateScanLabel();
    setBusy(false);
  }
}

function chooseFilter(filter) {
  if (!SUGGESTION_FILTERS.includes(filter)) return;
  suggestionFilter = filter;
  renderSuggestions();
}

// ---- applying ----

function applyCut(s) {
  hooks().deleteRange(s.start, s.end);
  removeSuggestion(s);
  renderSuggestions();
  setStatus(SUGGEST_TEXT.cutApplied, 'ok');
}

// One clip through the editor's clip hook; settles with the result or fails with the message.
// A queue's clips are all made from what it was asked on (`asked`: the editor's snapshot and the
// source); a clip on its own from the edit and the suggestions' source as they are now.
function runClipRender(s, deliver, onProgress, asked) {
  const from = asked || { snapshot: null, sourcePath: suggestionsSource };
  return new Promise((resolve, reject) => {
    let settled = false;
    const done = (result) => {
      if (settled) return;
      settled = true;
      resolve(result || {});
    };
    const failed = (message) => {
      if (settled) return;
      settled = true;
      reject(new Error(panelError(message)));
    };
    try {
      const started = hooks().exportClip({
        ranges: suggestionRanges(s).map((r) => ({ start: r.start, end: r.end })),
        sourcePath: from.sourcePath,
        snapshot: from.snapshot,
        title: s.title || SUGGEST_TEXT.clipDefaultTitle,
        deliver,
        onProgress: (percent) => {
          if (!settled) onProgress(Math.round(Number(percent) || 0));
        },
        onDone: done,
        onFailed: failed,
      });
      // A render that could not even start reports through the promise it answers.
      if (started && typeof started.then === 'function') started.then(null, failed);
    } catch (e) {
      failed(e);
    }
  });
}

// Where written files are: the folder of each, and the folders of several, each once in the
// order first written.
function folderOf(path) {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at) || '/';
}
function writtenPaths(results) {
  const paths = results.map((r) => (r && typeof r.outputPath === 'string' ? r.outputPath : '')).filter(Boolean);
  return [...new Set(paths)];
}
function foldersOf(paths) {
  return [...new Set(paths.map(folderOf).filter(Boolean))].join(', ');
}

async function renderOneClip(s) {
  if (isBusy()) return;
  setBusy(true);
  renderingSuggestion = s;
  renderingLabel = SUGGEST_TEXT.creating;
  showClipWork(renderingButton(), renderingLabel);
  try {
    const result = await runClipRender(s, true, (percent) => {
      setRenderingLabel(suggestText(SUGGEST_TEXT.creatingPercent, percent));
      setStatus(suggestText(SUGGEST_TEXT.renderingPercent, percent), '');
    });
    renderingSuggestion = null;
    removeSuggestion(s);
    setBusy(false);
    renderSuggestions();
    const [path] = writtenPaths([result]);
    setStatus(path && folderOf(path)
      ? suggestText(SUGGEST_TEXT.clipRenderedIn, path.slice(path.lastIndexOf('/') + 1), folderOf(path))
      : SUGGEST_TEXT.clipRendered, 'ok');
  } catch (e) {
    renderingSuggestion = null;
    setBusy(false);
    // Drawing the card again restores its button, enabled.
    renderSuggestions();
    setStatus(suggestText(SUGGEST_TEXT.clipFailed, panelError(e)), 'error');
  }
}

async function createAllClips() {
  if (isBusy()) return;
  const queue = suggestions.filter(isClipSuggestion);
  if (queue.length === 0) return;
  const button = document.getElementById('btnCreateAllClips');
  setBusy(true);
  const restore = startButtonWork(button, SUGGEST_TEXT.creating);
  const label = (text) => {
    const span = button && button.querySelector('.btn-label');
    if (span) span.textContent = text;
  };
  const desktop = !!HomilBackend.isDesktop;
  const total = queue.length;
  const video = suggestionsVideo;
  // Every clip of the queue comes from the edit as it is now (overlays, look, choices) and from
  // the video its suggestions were found in, however the edit changes while they render.
  const asked = { snapshot: hooks().clipSnapshot(), sourcePath: suggestionsSource };
  let last = null;
  const results = [];
  let failure = null;
  let failedAt = 0;
  let rendered = 0;
  let stopped = false;
  try {
    for (let i = 1; i <= total; i++) {
      // Another video was opened: the rest of the queue belongs to the one that is gone.
      if (video !== suggestionsVideo) {
        stopped = true;
        break;
      }
      const s = queue[i - 1];
      label(suggestText(SUGGEST_TEXT.queueStep, i, total));
      try {
        last = await runClipRender(s, !desktop, (percent) => {
          label(suggestText(SUGGEST_TEXT.queuePercent, i, total, percent));
          setStatus(suggestText(SUGGEST_TEXT.queueStatusPercent, i, total, percent), '');
        }, asked);
      } catch (e) {
        failure = panelError(e);
        failedAt = i;
        break;
      }
      rendered += 1;
      results.push(last);
      removeSuggestion(s);
      renderSuggestions();
    }
    if (stopped || (video !== suggestionsVideo && rendered < total)) {
      setStatus(suggestText(SUGGEST_TEXT.queueStopped, total - rendered), 'warn');
    } else if (failure === null) {
      // The files written, said with where they are (a clip never replaces a file, so each
      // render is a file of its own).
      const paths = writtenPaths(results);
      const folders = foldersOf(paths);
      const count = plural(paths.length || rendered, 'clip');
      setStatus(folders ? suggestText(SUGGEST_TEXT.queueDoneIn, count, folders)
        : suggestText(SUGGEST_TEXT.queueDone, count), 'ok');
      if (desktop && last && last.outputPath) {
        Promise.resolve()
          .then(() => HomilBackend.deliverExport(last))
          .catch(() => {});
      }
    } else {
      const left = total - failedAt;
      let text = suggestText(SUGGEST_TEXT.queueFailed, failedAt, total, failure);
      if (left > 0) text += suggestText(SUGGEST_TEXT.queueLeft, left);
      setStatus(text, 'error');
    }
  } finally {
    restore();
    setBusy(false);
    renderSuggestions();
  }
}

// ---- the playing card ----

// The video reports its time rounded: a card's Play lands on 12.2 for a start of 12.2000000001,
// and that card must still light up.
const HIGHLIGHT_SLACK = 0.001;

function suggestionIndexAt(t) {
  for (let k = 0; k < visibleSuggestions.length; k++) {
    for (const r of suggestionRanges(visibleSuggestions[k])) {
      if (t >= r.start - HIGHLIGHT_SLACK && t <= r.end + HIGHLIGHT_SLACK) return k;
    }
  }
  return null;
}

function highlightSuggestionAt(t) {
  const k = suggestionIndexAt(Number(t));
  if (k === activeSuggestion) return;
  activeSuggestion = k;
  for (let i = 0; i < suggestionCards.length; i++) suggestionCards[i].classList.toggle('playing', i === k);
}

// ---- the blog post ----

function blogElements() {
  return {
    modal: document.getElementById('blogModal'),
    text: document.getElementById('blogText'),
  };
}

function openBlogModal(markdown) {
  const { modal, text } = blogElements();
  if (text) {
    text.value = markdown;
    text.scrollTop = 0;
  }
  if (modal) modal.classList.add('active');
}

function closeBlogModal() {
  const { modal } = blogElements();
  if (modal) modal.classList.remove('active');
}

async function writeBlogPost() {
  if (isBusy()) return;
  const transcript = Panel.transcript();
  if (!transcript) {
    setStatus(SUGGEST_TEXT.blogNoTranscript, 'warn');
    return;
  }
  setBusy(true);
  const restore = startButtonWork(document.getElementById('btnWriteBlog'), SUGGEST_TEXT.blogBusy);
  setStatus(SUGGEST_TEXT.blogWriting, '');
  try {
    const markdown = await HomilBackend.generateBlog(transcript);
    openBlogModal(String(markdown));
    setStatus(SUGGEST_TEXT.blogReady, 'ok');
  } catch (e) {
    setStatus(panelError(e), 'error');
  } finally {
    restore();
    setBusy(false);
  }
}

// The name offered for the blog post: its first line without the heading marks.
function blogFileName(markdown) {
  const first = String(markdown).split('\n')[0] || '';
  const name = first.replace(/^#+ */, '').trim();
  return name || SUGGEST_TEXT.blogDefaultName;
}

async function copyBlogPost() {
  const { text } = blogElements();
  if (!text) return;
  try {
    if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('no clipboard');
    await navigator.clipboard.writeText(text.value);
    setStatus(SUGGEST_TEXT.blogCopied, 'ok');
  } catch (_) {
    // The clipboard refused: leave the whole text selected so it can be copied by hand.
    text.focus();
    text.select();
  }
}

async function saveBlogPost() {
  const { text } = blogElements();
  if (!text) return;
  const contents = text.value;
  try {
    const saved = await HomilBackend.saveTextFile(contents, blogFileName(contents));
    if (saved) setStatus(SUGGEST_TEXT.blogSaved, 'ok');
  } catch (e) {
    setStatus(panelError(e), 'error');
  }
}

// ---- start ----

function initSuggestions() {
  const on = (id, type, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener(type, fn);
  };
  on('btnSuggestEdits', 'click', scanForSuggestions);
  on('chkCompilations', 'change', updateScanLabel);
  on('btnWriteBlog', 'click', writeBlogPost);
  on('btnCreateAllClips', 'click', createAllClips);
  on('btnCloseBlog', 'click', closeBlogModal);
  on('btnCopyBlog', 'click', copyBlogPost);
  on('btnSaveBlog', 'click', saveBlogPost);
  const chips = document.getElementById('suggestFilterRow');
  if (chips) {
    chips.addEventListener('click', (event) => {
      const chip = event.target.closest && event.target.closest('[data-filter]');
      if (chip) chooseFilter(chip.dataset.filter);
    });
  }
  updateScanLabel();
  renderSuggestions();
  return {
    // A new video drops the suggestions of the old one.
    videoChanged() {
      suggestionsVideo += 1;
      suggestionsSource = '';
      suggestions = [];
      renderSuggestions();
    },
    highlightSuggestionAt,
  };
}

return api;
})();
