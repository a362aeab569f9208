// ---------------------------------------------------------------------------------------------
// Page shell: colour scheme, navigation stack, sidebar rail, help disclosures, native menu
// routing, the timecode box and what the browser host cannot do. The playhead and the video
// belong to later pieces: start-up hands their functions in through init's hooks.
// ---------------------------------------------------------------------------------------------

const Shell = (() => {
const api = Object.freeze({
  // Start-up, in its order; init takes the hooks (jumpTo, showTimeText, refreshAfterJump,
  // openVideo).
  init, initThemeButton, initTimecodeBox, removeBrowserOnlyControls, initNavigation,
  initSidebarCollapse, initHelpDisclosures, initMenuRouting,
  pushNavScreen, popNavScreen, releaseFocusAfterUse,
  // A screen that refills itself when opened from its menu row registers here by screen id.
  onScreenOpen,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    parseTimecodeString: HomilTime.parseTimecodeString,
    pushNavScreen,
    popNavScreen,
    navHistory: () => navHistory.map((e) => ({ ...e })),
  }),
});

const { THEME_KEY, SIDEBAR_KEY, $, storageGet, storageSet, isTypingTarget } = Head;
const { formatTime, parseTimecodeString } = HomilTime;

// The hooks init takes: start-up stops on a missing one.
const HOOKS = Object.freeze(['jumpTo', 'showTimeText', 'refreshAfterJump', 'openVideo']);
// Set by init before any other step: what the later pieces lend the shell.
let hooks = null;

function init(given) {
  hooks = HomilWiring.checked(given, HOOKS, 'Shell.init');
}

const ICON_SUN = '<svg viewBox="0 0 24 24" class="icon"><circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/></svg>';
const ICON_MOON = '<svg viewBox="0 0 24 24" class="icon"><path d="M21 12.8A9 9 0 1111.2 3a7 7 0 009.8 9.8z"/></svg>';
const ICON_CHEVRON_LEFT = '<svg viewBox="0 0 24 24" class="icon"><path d="M15 18l-6-6 6-6"/></svg>';
const ICON_CHEVRON_RIGHT = '<svg viewBox="0 0 24 24" class="icon"><path d="M9 6l6 6-6 6"/></svg>';

let colourScheme = 'dark';

function readStoredScheme() {
  return storageGet(THEME_KEY) === 'light' ? 'light' : 'dark';
}

function applyScheme(scheme) {
  colourScheme = scheme === 'light' ? 'light' : 'dark';
  const root = document.documentElement;
  if (colourScheme === 'light') root.setAttribute('data-theme', 'light');
  else root.removeAttribute('data-theme');
  const button = $('btnTheme');
  const icon = $('themeIcon');
  // The icon shows what a press will do.
  if (icon) icon.innerHTML = colourScheme === 'light' ? ICON_MOON : ICON_SUN;
  if (button) {
    const tip = colourScheme === 'light' ? 'Switch to dark' : 'Switch to light';
    button.title = tip;
    button.setAttribute('aria-label', tip);
  }
}

function toggleScheme() {
  applyScheme(colourScheme === 'light' ? 'dark' : 'light');
  storageSet(THEME_KEY, colourScheme);
}

// The scheme is applied as the script runs, before the first paint of the editor.
applyScheme(readStoredScheme());

// ---- Navigation ----

const navHistory = [];
let activeScreenId = null;
// The screens' open handlers, by screen id.
const screenOpenHandlers = Object.create(null);

function onScreenOpen(screenId, fn) {
  screenOpenHandlers[screenId] = fn;
}

function animateIn(el, direction) {
  el.classList.remove('nav-push', 'nav-pop');
  if (!direction) return;
  void el.offsetWidth; // restart the animation
  el.classList.add(direction === 'pop' ? 'nav-pop' : 'nav-push');
}

function showNavScreen(screenId, title, direction) {
  activeScreenId = screenId || null;
  const root = $('navRootScreen');
  for (const section of document.querySelectorAll('.inspector-section')) {
    section.hidden = true;
    section.style.display = '';
    section.classList.remove('nav-push', 'nav-pop');
  }
  if (root) {
    root.hidden = activeScreenId !== null;
    root.classList.remove('nav-push', 'nav-pop');
  }
  let entering = root;
  if (activeScreenId !== null) {
    entering = $(activeScreenId);
    if (entering) {
      entering.hidden = false;
      entering.style.display = 'flex';
    }
  }
  if (entering) animateIn(entering, direction);
  for (const row of document.querySelectorAll('.nav-row')) {
    row.classList.toggle('current', activeScreenId !== null && row.dataset.target === activeScreenId);
  }
  const back = $('btnNavBack');
  if (back) back.hidden = activeScreenId === null;
  const heading = $('sidebarHeading');
  if (heading) heading.textContent = activeScreenId !== null && title ? title : 'Studio Inspector';
}

function pushNavScreen(screenId, title) {
  if (!screenId || screenId === activeScreenId) return;
  const entry = { id: screenId, title: title || 'Inspector' };
  navHistory.push(entry);
  showNavScreen(entry.id, entry.title, 'push');
}

function popNavScreen() {
  navHistory.pop();
  const top = navHistory[navHistory.length - 1];
  if (top) showNavScreen(top.id, top.title, 'pop');
  else showNavScreen(null, 'Studio Inspector', 'pop');
}

function resetNavStack() {
  navHistory.length = 0;
  showNavScreen(null, 'Studio Inspector', null);
}

function initNavigation() {
  // Every menu row, wherever it stands, behaves the same: its target screen and title.
  document.addEventListener('click', (event) => {
    const row = event.target.closest && event.target.closest('.nav-row');
    if (!row || !row.dataset.target) return;
    if (sidebarCollapsed) setSidebarCollapsed(false);
    const target = row.dataset.target;
    const handler = screenOpenHandlers[target];
    if (handler) handler();
    pushNavScreen(target, row.dataset.title || 'Inspector');
  });
  for (const row of document.querySelectorAll('.nav-row')) {
    if (row.dataset.title) row.title = row.dataset.title;
  }
  const back = $('btnNavBack');
  if (back) back.addEventListener('click', () => popNavScreen());
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || activeScreenId === null) return;
    if (isTypingTarget(event.target)) return;
    // An open dialog takes Escape first.
    if (document.querySelector('.modal.active')) return;
    popNavScreen();
  });
  resetNavStack();
  if (window.innerWidth > 900) {
    navHistory.push({ id: 'customSection', title: 'Scripture Overlays' });
    showNavScreen('customSection', 'Scripture Overlays', null);
  }
}

// ---- Sidebar collapse ----

let sidebarCollapsed = false;

function applySidebarCollapsed() {
  const sidebar = document.querySelector('.sidebar');
  if (sidebar) sidebar.classList.toggle('collapsed', sidebarCollapsed);
  const icon = $('collapseIcon');
  // The chevron points the way the panel will move.
  if (icon) icon.innerHTML = sidebarCollapsed ? ICON_CHEVRON_RIGHT : ICON_CHEVRON_LEFT;
  const button = $('btnCollapseSidebar');
  if (button) {
    const tip = sidebarCollapsed ? 'Open the inspector' : 'Collapse the inspector';
    button.title = tip;
    button.setAttribute('aria-label', tip);
  }
}

function setSidebarCollapsed(collapsed) {
  sidebarCollapsed = !!collapsed;
  applySidebarCollapsed();
  storageSet(SIDEBAR_KEY, sidebarCollapsed ? '1' : '0');
}

function initSidebarCollapse() {
  sidebarCollapsed = storageGet(SIDEBAR_KEY) === '1';
  applySidebarCollapsed();
  const button = $('btnCollapseSidebar');
  if (button) button.addEventListener('click', () => setSidebarCollapsed(!sidebarCollapsed));
}

// ---- Help disclosures ----

function initHelpDisclosures() {
  document.addEventListener('click', (event) => {
    const button = event.target.closest && event.target.closest('.field-help');
    if (!button) return;
    event.preventDefault();
    const note = $(button.dataset.help || '');
    if (!note) return;
    const open = !note.classList.contains('active');
    note.classList.toggle('active', open);
    button.classList.toggle('active', open);
    button.setAttribute('aria-expanded', open ? 'true' : 'false');
  });
}

// ---- Native menu ----

// A menu item stands for a control of the page: it is pressed, so both share every check.
function routeMenuAction(id) {
  if (typeof id !== 'string' || !id) return;
  const control = $(id);
  if (control) control.click();
}

function initMenuRouting() {
  HomilBackend.onMenuAction(routeMenuAction);
  // A file dropped on the window arrives the same way, from the native side.
  HomilBackend.onFileDropped(openDroppedFile);
}

// ---- Dropped files ----

// What Open Video offers.
const DROPPABLE_VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'mkv', 'webm', 'avi'];

// A dropped video opens as Open Video would; anything else is refused with an alert, as a video
// that cannot be opened is, and the editor carries on as it was.
async function openDroppedFile(payload) {
  const path = payload && typeof payload.path === 'string' ? payload.path : '';
  if (!path) return;
  const name = path.split('/').pop() || path;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (!DROPPABLE_VIDEO_EXTENSIONS.includes(extension)) {
    alert(`${name} is not a video — drop an MP4, MOV, M4V, MKV, WebM or AVI file`);
    return;
  }
  await hooks.openVideo(path);
}

// ---- Timecodes ----

function jumpToTimecode(text) {
  const video = $('mainVideo');
  const duration = video && Number.isFinite(video.duration) ? video.duration : 0;
  if (!video || !(duration > 0)) return;
  const target = Math.min(Math.max(parseTimecodeString(text), 0), duration);
  hooks.jumpTo(target);
  // The box shows the time it went to, also when that is the time it already showed (the
  // display only rewrites a text that changed).
  const box = $('timecodeInput');
  if (box) {
    const text = formatTime(target);
    hooks.showTimeText(text);
    box.value = text;
  }
  hooks.refreshAfterJump();
}

function initTimecodeBox() {
  const box = $('timecodeInput');
  if (!box) return;
  box.addEventListener('focus', () => box.select());
  // WebKit drops the selection on the mouse-up that follows the focus.
  box.addEventListener('mouseup', (event) => event.preventDefault(), { once: false });
  box.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    jumpToTimecode(box.value);
    box.blur();
  });
  box.addEventListener('change', () => jumpToTimecode(box.value));
}

// ---- Browser host ----

function removeBrowserOnlyControls() {
  if (HomilBackend.isDesktop) return;
  for (const id of ['exportFormatSelect', 'setExportFormat']) {
    const select = $(id);
    if (!select) continue;
    for (const option of [...select.options]) if (option.value === 'mobile') option.remove();
  }
  for (const id of ['btnPreviewAspect', 'exportFolderRow', 'publishPackRow']) {
    const el = $(id);
    if (el) el.remove();
  }
}

// A slider or menu of the transport keeps the keyboard focus after it was used with the pointer,
// and keys on a focused control belong to it: the focus goes back to the page, so the editor's
// keys work at once. Used from the keyboard, the control keeps its focus.
function releaseFocusAfterUse(control) {
  if (!control) return;
  let byKey = false;
  control.addEventListener('keydown', () => { byKey = true; });
  control.addEventListener('pointerdown', () => { byKey = false; });
  control.addEventListener('change', () => {
    if (byKey) return;
    if (document.activeElement === control) control.blur();
  });
}

function initThemeButton() {
  const button = $('btnTheme');
  if (button) button.addEventListener('click', toggleScheme);
}

return api;
})();
