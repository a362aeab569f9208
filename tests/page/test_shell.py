"""The page shell: colour scheme, navigation stack, Escape, the sidebar rail, native menu
routing, help disclosures, and what Quit and the page's reload do over
unsaved work, in the real window."""

import os
import subprocess

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys


def heading(app):
    return app.text("sidebarHeading")


def shows(app, title):
    """Waits until the sidebar's heading reads `title` (a key's handler may run after the key's
    command is back)."""
    app.wait_text("sidebarHeading", title)
    return True


def window_of(app):
    """The X window of this test's app: the visible window named "Homilux" of the process that
    WebKitWebDriver started (an app of an earlier module may still be closing on the display)."""
    driver = app.driver.service.process.pid
    pids = subprocess.run(["pgrep", "-P", str(driver)], capture_output=True, text=True, timeout=60).stdout.split()
    for pid in pids:
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Homilux$"],
                               capture_output=True, text=True, timeout=60).stdout.split()
        if found:
            return found[0]
    raise AssertionError(f"no window of the app (processes {pids} of the driver {driver})")


def test_scheme_is_applied_at_first_paint_and_toggles(app):
    cases = [("light", "light"), ("dark", None), ("Light", None), ("", None), (None, None)]
    for stored, expected in cases:
        app.reload(local_storage={"homilux.theme": stored})
        # The attribute is set as the editor script runs, before the start-up steps.
        assert app.js("return document.documentElement.getAttribute('data-theme')") == expected, stored
    app.reload(local_storage={"homilux.theme": None})
    assert app.el("btnTheme").get_attribute("title") == "Switch to light"
    app.click("btnTheme")
    assert app.js("return document.documentElement.getAttribute('data-theme')") == "light"
    assert app.el("btnTheme").get_attribute("title") == "Switch to dark"
    assert app.js("return localStorage.getItem('homilux.theme')") == "light"
    bg = app.js("return getComputedStyle(document.body).backgroundColor")
    assert bg == "rgb(233, 237, 242)"
    app.click("btnTheme")
    assert app.js("return localStorage.getItem('homilux.theme')") == "dark"


def test_start_screen_depends_on_window_width(app):
    app.resize(1440, 900)
    app.reload()
    assert heading(app) == "Scripture Overlays"
    assert app.visible("customSection") and app.visible("btnNavBack")
    app.click("btnNavBack")
    assert heading(app) == "Studio Inspector"
    assert app.visible("navRootScreen") and not app.visible("btnNavBack")


def test_push_pop_and_escape(app):
    app.reload()
    app.click("btnNavBack")
    app.click("navItemSettings")
    assert shows(app, "Settings")
    assert app.js("return document.getElementById('navItemSettings').classList.contains('current')")
    # Pushing the screen already shown changes nothing.
    app.js("document.getElementById('navItemSettings').click()")
    assert app.js("return HomilEditor.navHistory().length") == 1
    app.click("btnNavBack")
    assert heading(app) == "Studio Inspector"
    # Escape on a button goes back; Escape in a text field belongs to the field.
    app.click("navItemEncoding")
    assert heading(app) == "Video Encoding"
    app.el("projectTitleInput").click()
    # The field has had the key once its keyup is in: the screen is still the same then.
    app.js("window.__escaped = false; document.getElementById('projectTitleInput').addEventListener("
           "'keyup', () => { window.__escaped = true; }, {once: true})")
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    app.wait_for("return window.__escaped", message="the title field never had the Escape key")
    assert heading(app) == "Video Encoding"
    app.js("document.getElementById('btnTheme').focus()")
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    assert shows(app, "Studio Inspector")
    app.click("btnTheme")  # put the scheme back


def test_rail_press_expands_and_stores(app):
    app.reload(local_storage={"homilux.sidebarCollapsed": "1"})
    assert app.js("return document.querySelector('.sidebar').classList.contains('collapsed')")
    assert app.el("btnCollapseSidebar").get_attribute("title") == "Open the inspector"
    assert not app.visible("customSection")
    app.click("navItemAudio")
    app.wait_for("return !document.querySelector('.sidebar').classList.contains('collapsed')",
                 message="the rail's press did not open the inspector")
    assert app.js("return localStorage.getItem('homilux.sidebarCollapsed')") == "0"
    assert shows(app, "Audio & Music Track")
    # The rail widens over 0.2 s; press the button once it has come to rest.
    app.wait_for("return document.querySelector('.sidebar').getBoundingClientRect().width === 390")
    app.click("btnCollapseSidebar")
    assert app.js("return localStorage.getItem('homilux.sidebarCollapsed')") == "1"
    app.wait_for("return document.querySelector('.sidebar').getBoundingClientRect().width === 60")
    app.click("btnCollapseSidebar")


def test_help_disclosure_toggles(app):
    app.reload()
    app.js("document.getElementById('exportModal').classList.add('active')")
    app.wait_for("return getComputedStyle(document.getElementById('exportModal')).opacity === '1'")
    app.click("helpExportAudio")
    assert app.js("return document.getElementById('exportAudioNote').classList.contains('active')")
    assert app.el("helpExportAudio").get_attribute("aria-expanded") == "true"
    app.click("helpExportAudio")
    assert app.el("helpExportAudio").get_attribute("aria-expanded") == "false"
    app.js("document.getElementById('exportModal').classList.remove('active')")


@pytest.mark.skipif(not os.path.exists("/usr/bin/xdotool"), reason="xdotool is needed to press Quit's key")
def test_quit_and_reload_ask_over_unsaved_work(app, home):
    app.reload()
    home.drop_answers()
    app.js("window.__kept = 'yes'; return true")
    app.js_async("await __HOMILUX__.invoke('set_unsaved_changes', {dirty: true})")
    try:
        # Ctrl+Q, the key of Homilux > Quit Homilux, pressed on the window: "Keep Editing".
        home.answer_dialogs(False)
        subprocess.run(["xdotool", "windowfocus", "--sync", window_of(app), "key", "--clearmodifiers", "ctrl+q"],
                       check=True, timeout=60)
        home.wait_answers_taken()
        # The window decides as it takes the answer: a call made after that finds it still open.
        app.round_trip()
        assert app.js("return window.__kept") == "yes"
        # The page's own reload: "Keep Editing" keeps the page, "Close Anyway" starts it again.
        home.answer_dialogs(False)
        app.js("setTimeout(() => location.reload(), 0); return true")
        home.wait_answers_taken()
        # Likewise, the page is still there as it was.
        app.round_trip()
        assert app.js("return window.__kept") == "yes"
        home.answer_dialogs(True)
        app.js("setTimeout(() => location.reload(), 0); return true")
        app.wait_for("return window.__kept === undefined && document.documentElement.dataset.editorReady === 'true'",
                     message="the page was not reloaded after Close Anyway")
        assert home.pending_answers() == []
    finally:
        # An answer no question took is not left for the next test's questions.
        home.drop_answers()
        if app.js("return typeof HomilEditor === 'object' && !HomilEditor.isDirty()"):
            app.js_async("await __HOMILUX__.invoke('set_unsaved_changes', {dirty: false})")


# ---- the header and the panels at the window's smallest ----

# In the page: whether every part of the header and of the transport row lies whole inside its
# place (nothing cut short, nothing under its neighbour), and whether each choice of the AI
# panel's menus shows whole. Answers the parts that do not, with their numbers.
FIT_JS = """
const rect = (e) => e.getBoundingClientRect();
const bad = [];
const inside = (name, inner, outer) => {
  const a = rect(inner), b = rect(outer);
  if (!(a.width > 0) || a.left < b.left - 0.5 || a.right > b.right + 0.5 || a.top < b.top - 0.5 || a.bottom > b.bottom + 0.5)
    bad.push([name, a.left, a.right, a.top, a.bottom, b.left, b.right, b.top, b.bottom]);
};
const before = (name, left, right) => { if (rect(left).right > rect(right).left + 0.5) bad.push([name, rect(left).right, rect(right).left]); };
const whole = (name, e) => { if (e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight) bad.push([name, e.scrollWidth, e.clientWidth, e.scrollHeight, e.clientHeight]); };
const $ = (s) => document.querySelector(s);
const header = $('.app-header'), badge = $('#fileStatusBadge'), title = $('#projectTitleInput'), path = $('#localPathInput');
inside('brand', $('.brand'), header);
inside('title', title, header);
inside('badge', badge, header);
before('title and badge before the actions', $('.header-center'), $('.header-actions'));
inside('actions', $('.header-actions'), header);
whole('title text', title);
const state = badge.querySelector('.status-state');
if (state) inside('state', state, badge);
const canvas = document.createElement('canvas').getContext('2d');
const textWidth = (e, text) => { const cs = getComputedStyle(e); canvas.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`; return canvas.measureText(text).width; };
const padding = (e) => { const cs = getComputedStyle(e); return parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight); };
if (textWidth(path, path.placeholder) > path.clientWidth - padding(path)) bad.push(['path box placeholder', textWidth(path, path.placeholder), path.clientWidth]);
const speed = $('label[for=speedSelect]');
inside('speed label', speed, $('.transport-right'));
before('left of the transport', $('.transport-left'), $('.transport-center'));
before('middle of the transport', $('.transport-center'), $('.transport-right'));
inside('transport right', $('.transport-right'), $('.transport'));
const final = $('#outputTimeBadge');
if (!final.hidden) { inside('final badge', final, $('.transport-left')); whole('final badge text', final); }
// A menu shows its choice on as many lines as its height holds; the arrow takes up to 32 px.
for (const id of ['aiEngineSelect', 'aiModelSelect']) {
  const menu = document.getElementById(id), cs = getComputedStyle(menu);
  const line = parseFloat(cs.lineHeight) || parseFloat(cs.fontSize) * 1.2;
  const lines = cs.whiteSpace === 'normal' ? Math.floor((menu.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)) / line) : 1;
  for (const option of menu.options) {
    const need = textWidth(menu, option.textContent), room = menu.clientWidth - padding(menu) - 32;
    if (Math.ceil(need / room) > lines) bad.push([id, option.textContent, need, room, lines]);
  }
}
return bad;
"""


def test_header_and_panels_fit_the_smallest_window(app):
    from conftest import make_video
    video = make_video("Sunday Morning Sermon 2026.mp4", seconds=40, size="1280x720")
    app.reload()
    app.resize(1100, 700)
    try:
        # Every state the badge shows while the video opens is read whole at 1100×700.
        app.js("""window.__states = []; const badge = document.getElementById('fileStatusBadge');
          new MutationObserver(() => {
            const state = badge.querySelector('.status-state');
            if (!state) return;
            const a = state.getBoundingClientRect(), b = badge.getBoundingClientRect();
            window.__states.push([state.textContent, a.width > 0 && a.left >= b.left - 0.5 && a.right <= b.right + 0.5]);
          }).observe(badge, {childList: true, subtree: true, characterData: true});""")
        app.load_video(video)
        states = app.js("return window.__states")
        assert ["(Loading...)", True] in states and states[-1] == ["(Proxy Ready)", True], states
        assert all(fits for _, fits in states), states
        assert app.el("fileStatusBadge").get_attribute("title") == "Sunday Morning Sermon 2026.mp4 (Proxy Ready)"
        app.js("HomilEditor.deleteSourceRange(5, 10)")
        app.wait_for("return !document.getElementById('outputTimeBadge').hidden")
        app.open_screen("navItemAi")
        app.wait_for("return document.getElementById('aiModelSelect').options.length === 4")
        for width, height in ((1100, 700), (1440, 900)):
            app.resize(width, height)
            for scheme in ("dark", "light"):
                if app.js("return document.documentElement.getAttribute('data-theme') || 'dark'") != scheme:
                    app.click("btnTheme")
                for model in ("medium.en", "small.en"):
                    app.js("const m = document.getElementById('aiModelSelect'); m.value = arguments[0];", model)
                    assert app.js(FIT_JS) == [], (width, scheme, model)
                app.screenshot(f"shell-fit-{width}-{scheme}")
    finally:
        app.click("btnResetCuts")
        if app.js("return document.documentElement.getAttribute('data-theme') || 'dark'") != "dark":
            app.click("btnTheme")
        app.resize(1440, 900)


# In the page, at each change of the status badge while a video opens: its state's text and
# whether that text shows whole (inside the badge, nothing of it scrolled away), and whether the
# name beside it is cut with an ellipsis.
BADGE_WATCH_JS = """
window.__states = [];
const badge = document.getElementById('fileStatusBadge');
const measure = () => {
  const state = badge.querySelector('.status-state'), name = badge.querySelector('.status-name');
  if (!state || !name) return;
  const a = state.getBoundingClientRect(), b = badge.getBoundingClientRect(), n = name.getBoundingClientRect();
  const whole = a.width > 0 && a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && state.scrollWidth <= state.clientWidth
    && n.right <= a.left + 0.5;
  const ellipsised = n.width > 0 && name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis';
  window.__states.push([state.textContent, whole, ellipsised]);
};
if (window.__badgeWatch) window.__badgeWatch.disconnect();
window.__badgeWatch = new MutationObserver(measure);
window.__badgeWatch.observe(badge, {childList: true, subtree: true, characterData: true});
"""


def test_a_long_video_name_gives_way_to_the_badge_state(app):
    from conftest import make_video
    app.reload()
    try:
        for number, (width, height) in enumerate(((1100, 700), (1440, 900)), start=1):
            name = "Sunday Morning Worship Service with Pastor Jim Okafor %02d.mp4" % number
            assert len(name) == 60
            # Long enough that its proxy reports how far it has got.
            video = make_video(name, seconds=90, size="1280x720")
            app.resize(width, height)
            app.js(BADGE_WATCH_JS)
            app.load_video(video)
            states = app.js("return window.__states")
            texts = [text for text, _, _ in states]
            assert "(Loading...)" in texts and texts[-1] == "(Proxy Ready)", states
            assert any(t.startswith("(building proxy ") and t.endswith("%)") for t in texts), states
            bad = [s for s in states if not (s[1] and s[2])]
            assert bad == [], (width, bad)
            assert app.el("fileStatusBadge").get_attribute("title") == name + " (Proxy Ready)"
            # The badge and the title beside it stay inside the header's middle.
            assert app.js(FIT_JS) == [], width
            app.screenshot(f"shell-long-name-{width}")
    finally:
        app.js("if (window.__badgeWatch) window.__badgeWatch.disconnect()")
        app.resize(1440, 900)
