"""Fixtures of the page tests: the real Homilux window under WebKitWebDriver, one app per test
module, each with its own home and per-user folders; generated media; dialog answers.

Run with tools/page-test.sh (it starts a virtual display and a D-Bus session when needed).

Test modules drive the editor through the App methods (load_video, seek, open_screen,
send_keys, press_control, wait_text, status, last_alert, wait_answered, ...) and take shared
readers and fixtures from here and from stand_ins.py; a test module never imports another.
Every wait is for a readiness signal with a deadline of at least MIN_WAIT, never a fixed sleep.
"""

import contextlib
import fcntl
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.common.exceptions import JavascriptException, NoSuchFrameException, WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.webkitgtk.options import Options

from stand_ins import FileManager, GeminiServer, ModelServer

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("HOMILUX_BUILD_DIR", ROOT / "build")).resolve()
APP = BUILD / "homilux"
DRIVER = "/usr/bin/WebKitWebDriver"
# Screenshots taken by the tests, for a person to look at.
SHOTS = Path(os.environ.get("HOMILUX_SHOTS", BUILD / "shots"))
# The shortest deadline of any wait for the page (see App.wait_for).
MIN_WAIT = 60.0
# The video element, in a page script.
VIDEO = "document.getElementById('mainVideo')"


class Home:
    """A throw-away home for one app: HOME and the XDG folders, plus the dialog answers file."""

    def __init__(self, prefix="homilux-page-"):
        self.root = Path(tempfile.mkdtemp(prefix=prefix))
        self.config = self.root / "config"
        self.cache = self.root / "cache"
        self.videos = self.root / "Videos"
        for d in (self.config, self.cache, self.videos):
            d.mkdir(parents=True)
        self.answers_file = self.root / "dialog-answers.json"
        self.answers_file.write_text("[]")

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(
            HOME=str(self.root),
            XDG_CONFIG_HOME=str(self.config),
            XDG_CACHE_HOME=str(self.cache),
            XDG_VIDEOS_DIR=str(self.videos),
            HOMILUX_DIALOG_ANSWERS="@" + str(self.answers_file),
        )
        # Keys of the developer's own environment never reach the app under test.
        for key in ("GEMINI_API_KEY", "GOOGLE_API_KEY"):
            env.pop(key, None)
        if extra:
            env.update(extra)
        return env

    @contextlib.contextmanager
    def _answers_locked(self):
        """The app takes each answer out of the file (read, then written back without it) under
        an flock of the file's ".lock" companion; changed under the same lock, an answer being
        queued and one being taken never write over each other."""
        with open(str(self.answers_file) + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            yield

    def answer_dialogs(self, *answers):
        """Queues answers for the next native dialogs: a path, None to dismiss, True/False for a
        question, {"error": text} for a failing dialog."""
        with self._answers_locked():
            queued = json.loads(self.answers_file.read_text() or "[]")
            queued.extend(str(a) if isinstance(a, Path) else a for a in answers)
            self.answers_file.write_text(json.dumps(queued))

    def drop_answers(self):
        """Drops the answers no dialog has taken."""
        with self._answers_locked():
            self.answers_file.write_text("[]")

    def pending_answers(self):
        with self._answers_locked():
            return json.loads(self.answers_file.read_text() or "[]")

    def wait_answers_taken(self, leave=0, timeout=60.0):
        """Waits until the app has taken the queued dialog answers but the last `leave` of them."""
        deadline = time.monotonic() + max(timeout, MIN_WAIT)
        while len(self.pending_answers()) > leave and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(self.pending_answers()) <= leave, "the app did not take its dialog answers"

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One running Homilux window and its WebDriver session."""

    def __init__(self, home, env_extra=None, width=1440, height=900, local_storage=None):
        self.home = home
        saved = dict(os.environ)
        env = home.env(env_extra)
        try:
            # WebKitWebDriver starts the app with its own environment.
            os.environ.clear()
            os.environ.update(env)
            opts = Options()
            opts.binary_location = str(APP)
            opts.add_argument("--automation")
            opts.set_capability("browserName", "Homilux")
            self.driver = webdriver.WebKitGTK(executable_path=DRIVER, options=opts)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.driver.set_script_timeout(120)
        self.resize(width, height)
        self.wait_ready()
        if local_storage is not None:
            self.set_local_storage(local_storage)

    # ---- page access ----

    def js(self, script, *args):
        """Runs a script body in the page (as a function body: use `return`)."""
        return self.driver.execute_script(script, *args)

    def js_async(self, body, *args):
        """Runs the body of an async function and answers its value (awaits allowed; the
        arguments are `args[0]`, `args[1]`, ...); a thrown error comes back as
        {"__error": message}."""
        script = (
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 0, -1);"
            "(async () => { " + body + " })()"
            ".then(v => done(v === undefined ? null : v), e => done({__error: String(e && e.message || e)}));"
        )
        return self.driver.execute_async_script(script, *args)

    def wait_for(self, predicate_js, timeout=60.0, interval=0.05, message=None):
        """Waits until the script body returns a truthy value; answers that value. Every wait
        lasts at least MIN_WAIT: a wait only ever ends early on success, and a busy machine can
        take far longer than a quiet one over media, renders and start-up. A message given as a
        function is asked for when the wait fails, to show the state at that moment."""
        deadline = time.monotonic() + max(timeout, MIN_WAIT)
        last = None
        while time.monotonic() < deadline:
            try:
                last = predicate_js() if callable(predicate_js) else self.js(predicate_js)
            except (JavascriptException, NoSuchFrameException):
                # A page being replaced (a reload waited for) answers no script meanwhile.
                last = None
            if last:
                return last
            time.sleep(interval)
        if callable(message):
            message = message()
        raise AssertionError(message or f"timed out waiting for: {predicate_js} (last {last!r})")

    def wait_ready(self, timeout=60.0):
        self.wait_for("return document.documentElement.dataset.editorReady === 'true'", timeout=timeout,
                      message="the editor did not finish starting")

    def reload(self, local_storage=None):
        """Reloads the page (a fresh start of the editor with the same stored preferences), giving
        up unsaved work."""
        if local_storage is not None:
            self.set_local_storage(local_storage)
        # Over unsaved work the reload asks the close guard's question first: "Close Anyway".
        dirty = self.js("return typeof HomilEditor === 'object' && HomilEditor.isDirty()")
        if dirty:
            self.home.answer_dialogs(True)
        self.driver.refresh()
        if dirty:
            self.home.wait_answers_taken()
        self.wait_ready()

    def set_local_storage(self, values):
        """Replaces the page's stored preferences (None removes a key) and restarts the editor."""
        self.js(
            "const v = arguments[0]; for (const k of Object.keys(v)) {"
            " if (v[k] === null) localStorage.removeItem(k); else localStorage.setItem(k, v[k]); }",
            values,
        )

    def clear_local_storage(self):
        self.js("localStorage.clear()")

    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def click(self, element_id):
        """Clicks an element with the pointer, as a user would: once it stands still (a control
        moved by a transition, the sidebar's for one, would be missed by a pointer aimed at where
        it was), then waits until the page has had the click (the handlers of an enabled control
        have run by then)."""
        self.wait_still(element_id)
        enabled = self.js(
            "const e = document.getElementById(arguments[0]); window.__clicks = window.__clicks || {};"
            "window.__clicks[arguments[0]] = false;"
            "e.addEventListener('click', () => { window.__clicks[e.id] = true; }, {capture: true, once: true});"
            "return !e.closest(':disabled')", element_id)
        self.el(element_id).click()
        if enabled:
            self.wait_for("return window.__clicks[%s] !== false" % json.dumps(element_id),
                          message=f"the click on {element_id} never reached the page")

    def wait_still(self, element_id):
        """Waits until an element stands still: in the same place over two frames, with no
        transition or animation of a set length running on it or around it."""
        self.wait_for(lambda: self.js_async("""
          const e = document.getElementById(args[0]);
          if (!e) return false;
          const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
          const place = () => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
          const first = place(); await frame();
          const second = place(); await frame();
          const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect
            && a.effect.target && a.effect.target.contains(e) && Number.isFinite(a.effect.getComputedTiming().endTime));
          return !moving && first === second && second === place();""", element_id),
                      message=f"{element_id} never stood still")

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e ? e.textContent : null;",
                       element_id)

    def visible(self, element_id):
        return self.js(
            "const e = document.getElementById(arguments[0]); if (!e) return false;"
            "const r = e.getBoundingClientRect(); const s = getComputedStyle(e);"
            "return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none';",
            element_id,
        )

    def resize(self, width, height):
        self.driver.set_window_size(width, height)
        # The window manager may keep the old size for a moment.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            w = self.js("return window.innerWidth")
            if abs(w - width) <= 2:
                break
            time.sleep(0.05)

    def alerts(self):
        """Alerts and confirms answered so far (see watch_dialogs)."""
        return self.js("return (window.__dialogs || []).slice()")

    def watch_dialogs(self, confirm_answer=True, native_confirm=False):
        """Answers the page's alert/confirm itself and records their texts, so a test can read
        what the user was told without a blocking dialog. With native_confirm the page's confirm
        is its own again (a question the app shows natively, answered by the dialog answers)."""
        self.js(
            "window.__dialogs = []; const answer = arguments[0];"
            "if (!window.__pageConfirm) window.__pageConfirm = window.confirm;"
            "window.alert = (m) => { window.__dialogs.push(['alert', String(m)]); };"
            "window.confirm = arguments[1] ? window.__pageConfirm"
            " : (m) => { window.__dialogs.push(['confirm', String(m)]); return answer; };",
            confirm_answer, native_confirm,
        )

    def will_replace_work(self):
        """Before a video or project is opened: over unsaved work the app first asks natively
        whether to discard it; this queues "Discard" for it when the page's own confirm
        is the one that asks (not the recording one of watch_dialogs)."""
        if self.js("return HomilEditor.isDirty() && (!window.__pageConfirm || window.confirm === window.__pageConfirm)"):
            self.home.answer_dialogs(True)

    # ---- driving the editor as a user ----

    def press_control(self, element_id):
        """Presses a control by its click handler, in the page: it may sit on a screen not on
        show, or on one still sliding in, where a pointer click can miss."""
        self.js("document.getElementById(arguments[0]).click()", element_id)

    def send_keys(self, *keys, hold=(), blur=True):
        """Presses keys as the keyboard would, with the modifiers in `hold` held down; the page
        itself has the focus (blur=True), not a control left focused by an earlier step."""
        if blur:
            self.js("if (document.activeElement) document.activeElement.blur()")
        chain = ActionChains(self.driver)
        for m in hold:
            chain.key_down(m)
        chain.send_keys(*keys)
        for m in reversed(hold):
            chain.key_up(m)
        chain.perform()

    def status(self, where):
        """A status line's text and look ([textContent, data-look]); `where` is an element id
        or a CSS selector."""
        return self.js("const l = " + _find(where) + "; return l ? [l.textContent, l.dataset.look] : null;")

    def wait_text(self, where, text, timeout=60.0):
        """Waits until an element (an id or a CSS selector) reads exactly `text`."""
        self.wait_for("const e = %s; return !!e && e.textContent === %s" % (_find(where), json.dumps(text)),
                      timeout=timeout,
                      message=f"{where} never read {text!r} (last {self.status(where)!r})")

    def last_alert(self, kind=None, timeout=240.0):
        """Waits for a dialog recorded since watch_dialogs (only alerts with kind="alert") and
        answers the newest one's text."""
        return self.wait_for("const d = (window.__dialogs || []).filter(x => !arguments[0] || x[0] === arguments[0]);"
                             "return d.length ? d[d.length - 1][1] : null"
                             .replace("arguments[0]", json.dumps(kind)), timeout=timeout)

    def at_rest(self):
        """Waits for the sidebar's screens to finish sliding."""
        self.wait_for("return document.getAnimations().every(a => !String(a.animationName).startsWith('nav-')"
                      " || a.playState !== 'running')", message="the sidebar's screens never came to rest")

    def open_screen(self, *rows):
        """Back to the sidebar's root menu, then through the menu rows in order (e.g. "navItemAi",
        "navItemSuggest"), each pressed in the page; answers once the last row's screen is shown
        and at rest."""
        deadline = time.monotonic() + MIN_WAIT
        while self.js("return HomilEditor.navHistory().length") > 0:
            assert time.monotonic() < deadline, "the Back button never reached the root menu"
            self.press_control("btnNavBack")
        for row in rows:
            self.at_rest()
            self.press_control(row)
        self.at_rest()
        target = self.js("return document.getElementById(arguments[0]).dataset.target", rows[-1])
        self.wait_for("return HomilEditor.navHistory().length === %d" % len(rows),
                      message=f"{rows[-1]} did not open its screen")
        if target:
            self.wait_for(lambda: self.visible(target), message=f"{target} is not on show")

    def load_video(self, path, via="box", wait="proxy", transcript=False):
        """Opens a video, through the path box (via="box") or the Open Video file chooser
        (via="dialog"), over unsaved work answering "Discard" (see will_replace_work), and
        waits: with wait="adopted" until the editor has it (its path and duration, the length
        shown); with wait="proxy" (the default) also until its proxy is built and the element
        plays from it with its metadata in and no seek running; with wait=None for nothing.
        With transcript, also until the transcript panel holds the video's cached transcript."""
        path = Path(path)
        self.will_replace_work()
        if via == "dialog":
            self.home.answer_dialogs(str(path))
            self.click("importFileLabel")
        else:
            self.js("document.getElementById('localPathInput').value = arguments[0]", str(path))
            self.click("btnLoadPath")
        if wait in ("adopted", "proxy"):
            self.wait_for("const s = HomilEditor.videoState(); return s.path === %s && s.duration > 0"
                          " && document.getElementById('totalDurationDisplay').textContent !== '00:00.00'"
                          % json.dumps(str(path)), message=f"{path.name} was not opened")
        if wait == "proxy":
            self.wait_proxy(path.name)
        if transcript:
            self.wait_for("return !!HomilEditor.transcriptPanel().transcript()",
                          message=f"no cached transcript for {path.name}")

    def wait_proxy(self, name, timeout=120.0):
        """The badge says the proxy of `name` is ready, and the element plays from it with its
        metadata in and no seek running."""
        self.wait_for("return document.getElementById('fileStatusBadge').textContent === %s"
                      % json.dumps(name + " (Proxy Ready)"), timeout=timeout,
                      message=f"the proxy of {name} was never ready (badge {self.text('fileStatusBadge')!r})")
        self.wait_for(f"const v = {VIDEO}, s = HomilEditor.videoState(); return !!s.proxyUrl"
                      " && v.currentSrc === s.proxyUrl && v.readyState >= 1 && !v.seeking",
                      message=lambda: f"the preview never played from the proxy of {name}: {self.video_state()}")

    def video_state(self):
        """The element and the seek queue as they stand, for a message."""
        return self.js(f"const v = {VIDEO}; const s = HomilEditor.videoState(); return {{t: v.currentTime,"
                       " paused: v.paused, ended: v.ended, seeking: v.seeking, ready: v.readyState, network: v.networkState,"
                       " onProxy: v.currentSrc === s.proxyUrl,"
                       " inFlight: s.seekInFlight, waiting: s.seekWaiting};")

    def seek(self, t, via="element", within=0.02):
        """Puts the playhead at `t` seconds: via="element" sets the element's position (then
        redraws the time display), via="box" types the time into the timecode box and presses
        Enter, via="queue" asks the editor's seek queue. Waits until the element has finished
        the seek and the seek queue is at rest, with the element within `within` of `t` (an
        element that was playing when set directly plays on: it only has to have finished its
        seek)."""
        self.js(f"const v = {VIDEO}; window.__seeked = false; window.__seekPlaying = !v.paused;"
                " v.addEventListener('seeked', () => { window.__seeked = true; }, {once: true});")
        if via == "box":
            box = self.el("timecodeInput")
            box.click()
            box.send_keys(Keys.CONTROL, "a")
            box.send_keys("%02d:%05.2f" % (t // 60, t % 60), Keys.ENTER)
        elif via == "queue":
            self.js("HomilEditor.requestVideoSeek(arguments[0])", t)
        else:
            self.js(f"{VIDEO}.currentTime = arguments[0]", t)
        near = f"Math.abs(v.currentTime - {t!r}) < {within!r}"
        # The queue may find the element already there and seek nowhere.
        done = f"window.__seeked && (window.__seekPlaying || {near})" if via == "element" else near
        self.wait_for(f"const v = {VIDEO}, s = HomilEditor.videoState(); return {done} && !v.seeking"
                      " && !s.seekInFlight && s.seekWaiting === null",
                      message=lambda: f"the video never got to {t}: {self.video_state()}")
        if via == "element":
            self.js("HomilEditor.updateTimeDisplay()")

    def track_calls(self):
        """From now on counts the page's native calls still waiting for their answers (see
        wait_answered); a reload of the page ends it."""
        self.js("""
          if (!HomilBackend.__tracked) {
            const real = HomilBackend._invoke;
            window.__callsOut = 0;
            HomilBackend._invoke = function (...args) {
              window.__callsOut++;
              const answer = real.apply(this, args);
              const done = () => { window.__callsOut--; };
              answer.then(done, done);
              return answer;
            };
            HomilBackend.__tracked = true;
          }
        """)

    def wait_answered(self, leave=0):
        """Waits until the app has taken the queued dialog answers but the last `leave`, and the
        page has the answers of all its native calls and has acted on them: a call the page makes
        after a dialog (or should not make) has reached the native side by then. Needs
        track_calls before the step that shows the dialog."""
        self.home.wait_answers_taken(leave)
        assert self.js("return typeof window.__callsOut === 'number'"), "track_calls was not called"
        while True:
            self.wait_for("return window.__callsOut === 0", message="the page's native calls were never answered")
            # A task later every continuation of those answers has run; one may have called again.
            if self.js_async("await new Promise(r => setTimeout(r, 0)); return window.__callsOut === 0;"):
                return

    def round_trip(self, turns=3):
        """A call to the native side made after `turns` of the page's turns, and its answer: once
        it is answered, the window has dealt with everything the page handed it before (a
        navigation or a new window to decide), since the page's messages reach the window in
        their order and a main-thread command is answered where it is read. A navigation a script
        asks for is handed over at one of the page's next turns (a link, a form, a refresh, a
        frame's address), hence the turns first. A decision the window makes after a question of
        its own (the close guard's) is handed to its main loop as the answer is taken: begin the
        round trip once the answer is gone from the answers file."""
        self.js_async("for (let i = 0; i < args[0]; i++) await new Promise((r) => setTimeout(r, 0));"
                      " await __HOMILUX__.invoke('ffmpeg_available', {});", turns)

    def open_export(self):
        """Opens the export dialog; answers once it is fully shown (a control is pressable only then)."""
        self.click("btnExport")
        self.wait_for("return getComputedStyle(document.getElementById('exportModal')).opacity === '1'",
                      message="the export dialog never finished opening")

    def watch_requests(self):
        """Wraps the adapter's startExport so the test reads every request the page sends."""
        self.js("""
          window.__requests = [];
          if (!HomilBackend.__watched) {
            const original = HomilBackend.startExport;
            HomilBackend.startExport = function (payload, handlers) {
              window.__requests.push(JSON.parse(JSON.stringify(payload)));
              return original.call(this, payload, handlers);
            };
            HomilBackend.__watched = true;
          }
        """)

    def last_request(self):
        return json.loads(self.js("return JSON.stringify((window.__requests || []).slice(-1)[0] || null)"))

    def hold_next_render_end(self):
        """The next render the page starts runs to its end and writes its file, but the page
        hears of its end only at release_render_end: until then whoever started it is still
        waiting on it (a Publish Pack reads "Rendering the video — N%")."""
        self.js("""
          window.__heldEnd = null;
          const start = HomilBackend.startExport;
          window.__unholdRender = () => { HomilBackend.startExport = start; };
          HomilBackend.startExport = function (payload, handlers) {
            window.__unholdRender();
            window.__unholdRender = null;
            return start.call(this, payload, {...handlers, onDone: (r) => {
              window.__heldEnd = () => handlers.onDone(r);
            }});
          };
        """)

    def wait_render_end_held(self, timeout=180.0):
        """Waits until the held render has ended (its file is written) and its end is held."""
        self.wait_for("return !!window.__heldEnd", timeout=timeout, message="the held render never ended")

    def release_render_end(self):
        """Lets the held end reach the page; a hold not taken yet is dropped."""
        self.js("const end = window.__heldEnd; window.__heldEnd = null;"
                "if (window.__unholdRender) window.__unholdRender(); if (end) end();")

    def screenshot(self, name):
        """The window as the virtual display shows it (native menu bar included), as a PNG in
        SHOTS. WebKitWebDriver's own screenshot command never answers under Xvfb, so the picture
        is read from the display with ffmpeg's X11 grabber."""
        SHOTS.mkdir(parents=True, exist_ok=True)
        path = SHOTS / f"{name}.png"
        # Let a transition or a repaint finish.
        self.js("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        time.sleep(0.3)
        r = self.driver.get_window_rect()
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                        "-video_size", f"{r['x'] + r['width']}x{r['y'] + r['height']}",
                        "-i", os.environ.get("DISPLAY", ":0"), "-frames:v", "1",
                        "-vf", f"crop={r['width']}:{r['height']}:{r['x']}:{r['y']}", str(path)],
                       check=True, timeout=30)
        return path

    def quit(self):
        # The keyring outlives the module (one per run of page tests): a key a module stored is
        # taken away again, so the next module starts without one, whatever order they run in.
        try:
            self.js_async("if (location.protocol === 'homilux:') await HomilBackend.setGeminiKey('');")
        except WebDriverException:
            pass
        try:
            self.driver.quit()
        except WebDriverException:
            pass


def _find(where):
    """A page expression for an element given by id, or by a CSS selector ("#a .b", ".c")."""
    if where.startswith(("#", ".")) or " " in where or "[" in where:
        return "document.querySelector(%s)" % json.dumps(where)
    return "document.getElementById(%s)" % json.dumps(where)


@pytest.fixture(scope="module")
def home():
    h = Home()
    yield h
    h.cleanup()


@pytest.fixture(scope="module")
def app(home):
    """The real app in its own home; one per test module."""
    a = App(home)
    yield a
    a.quit()


@pytest.fixture(scope="module")
def gemini():
    """A loopback Gemini API stand-in; a module's app reaches it through HOMILUX_GEMINI_API_BASE."""
    server = GeminiServer()
    yield server
    server.stop()


@pytest.fixture(scope="module")
def models():
    """A loopback speech-model repository; a module's app reaches it through HOMILUX_MODEL_BASE."""
    server = ModelServer()
    yield server
    server.stop()


def stand_in_env(tools=None, models=None, gemini=None):
    """The environment that points an app at stand-ins: whisper.cpp looked for only in the
    folder `tools` (ffmpeg and the rest from /usr/bin and /bin), the speech models from the
    `models` server, Gemini at the `gemini` server."""
    env = {}
    if tools is not None:
        env["PATH"] = f"{tools}:/usr/bin:/bin"
    if models is not None:
        env["HOMILUX_MODEL_BASE"] = models.base
        # The stand-in repository's models are whole when a catalogue megabyte is a kilobyte.
        env["HOMILUX_MODEL_MEGABYTE"] = "1000"
    if gemini is not None:
        env["HOMILUX_GEMINI_API_BASE"] = gemini.base
    return env


@pytest.fixture(scope="module")
def file_manager():
    """A stand-in file manager on the session bus; answers what it was asked to show."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        pytest.skip("no D-Bus session")
    fm = FileManager()
    if not fm.up:
        fm.stop()
        pytest.skip("the stand-in file manager did not start")
    yield fm
    fm.stop()


# ---- generated media ----

_MEDIA = Path(tempfile.mkdtemp(prefix="homilux-media-"))


def make_video(name="sermon.mp4", seconds=60, size="640x360", rate=25, audio=True, tone=440):
    """An H.264/AAC video made by ffmpeg's test sources (cached for the session)."""
    path = _MEDIA / name
    if path.exists():
        return path
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}:duration={seconds}"]
    if audio:
        cmd += ["-f", "lavfi", "-i", f"sine=frequency={tone}:duration={seconds}:sample_rate=48000"]
    cmd += ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", str(rate)]
    if audio:
        cmd += ["-c:a", "aac", "-b:a", "96k", "-shortest"]
    cmd += ["-movflags", "+faststart", str(path)]
    subprocess.run(cmd, check=True)
    return path


def make_audio(name="music.mp3", seconds=20, tone=660):
    path = _MEDIA / name
    if path.exists():
        return path
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency={tone}:duration={seconds}",
                    "-c:a", "libmp3lame", "-b:a", "128k", str(path)], check=True)
    return path


def uri(path):
    from urllib.parse import quote
    return "file://" + quote(str(path))


def streams(info, kind):
    return [s for s in info["streams"] if s["codec_type"] == kind]


def png_size(path):
    """The width and height of a PNG file."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", data[16:24])


def luma_mean(path, at, box):
    """Mean brightness of a box (x0, y0, x1, y1) of the frame at a time of a video file."""
    info = streams(ffprobe(path), "video")[0]
    w, h = info["width"], info["height"]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(at), "-i", str(path), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    x0, y0, x1, y1 = box
    values = [raw[y * w + x] for y in range(int(y0 * h), int(y1 * h)) for x in range(int(x0 * w), int(x1 * w))]
    return sum(values) / len(values)


def ffprobe(path):
    """ffprobe's streams and format of a file, as JSON."""
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(_MEDIA, ignore_errors=True)
