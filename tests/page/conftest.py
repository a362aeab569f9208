"""Fixtures of the page tests: the real Homilux window under WebKitWebDriver, one app per test
module, each with its own home and per-user folders; generated media; dialog answers.

Run with tools/page-test.sh (it starts a virtual display and a D-Bus session when needed).
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.common.exceptions import JavascriptException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options

from stand_ins import GeminiServer, ModelServer

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("HOMILUX_BUILD_DIR", ROOT / "build")).resolve()
APP = BUILD / "homilux"
DRIVER = "/usr/bin/WebKitWebDriver"
# Screenshots taken by the tests, for a person to look at.
SHOTS = Path(os.environ.get("HOMILUX_SHOTS", BUILD / "shots"))
# The shortest deadline of any wait for the page (see App.wait_for).
MIN_WAIT = 60.0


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

    def answer_dialogs(self, *answers):
        """Queues answers for the next native dialogs: a path, None to dismiss, True/False for a
        question, {"error": text} for a failing dialog."""
        queued = json.loads(self.answers_file.read_text() or "[]")
        queued.extend(str(a) if isinstance(a, Path) else a for a in answers)
        self.answers_file.write_text(json.dumps(queued))

    def pending_answers(self):
        return json.loads(self.answers_file.read_text() or "[]")

    def wait_answers_taken(self, timeout=60.0):
        """Waits until the app has taken every queued dialog answer."""
        deadline = time.monotonic() + timeout
        while self.pending_answers() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert self.pending_answers() == [], "the app did not take its dialog answers"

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
        take far longer than a quiet one over media, renders and start-up."""
        deadline = time.monotonic() + max(timeout, MIN_WAIT)
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.js(predicate_js)
            except JavascriptException:
                last = None
            if last:
                return last
            time.sleep(interval)
        raise AssertionError(message or f"timed out waiting for: {predicate_js} (last {last!r})")

    def wait_ready(self, timeout=60.0):
        self.wait_for("return document.documentElement.dataset.editorReady === 'true'", timeout=timeout,
                      message="the editor did not finish starting")

    def reload(self, local_storage=None):
        """Reloads the page (a fresh start of the editor with the same stored preferences)."""
        if local_storage is not None:
            self.set_local_storage(local_storage)
        self.driver.refresh()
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
        self.el(element_id).click()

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
        """Before a video or project is opened: over unsaved work the app first asks the close
        guard's question natively; this queues "Close Anyway" for it when the page's own confirm
        is the one that asks (not the recording one of watch_dialogs)."""
        if self.js("return HomilEditor.isDirty() && (!window.__pageConfirm || window.confirm === window.__pageConfirm)"):
            self.home.answer_dialogs(True)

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
        try:
            self.driver.quit()
        except WebDriverException:
            pass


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


def ffprobe(path):
    """ffprobe's streams and format of a file, as JSON."""
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(_MEDIA, ignore_errors=True)
