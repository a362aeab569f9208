"""The window keeps to the editor: addresses set by a script, links, forms, frames, redirects and
things dropped on the window never replace the page, run, download or reach the network; a dropped
video opens as Open Video would, any other local file is named in the badge, and anything that is
no local file is refused.

Drops are made for real: a small GTK window offers an address as a drag source and xdotool drags
it onto the editor, as a person would from a file manager. A loopback server stands for the
network and counts what reaches it."""

import http.server
import json
import os
import queue
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import MIN_WAIT, make_video

# A drag source holding one address. It says "ready" once its window is on the screen, "began"
# once the drag has started, "accepted" once the window under the pointer takes the drag, and
# "ended dropped" or "ended refused" once the drag is over.
DRAG_SOURCE = r'''
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk
uri, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
w = Gtk.Window(title="homilux-drag-source")
w.set_decorated(False)
w.move(x, y)
w.set_default_size(120, 80)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
w.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda widget, ctx, data, info, t: data.set_uris([uri]))
def mapped(*_):
    print("ready", flush=True)
def began(widget, ctx):
    print("began", flush=True)
    ctx.connect("action-changed", lambda c, action: action and print("accepted", flush=True))
def ended(widget, ctx):
    print("ended dropped" if Gdk.drag_drop_succeeded(ctx) else "ended refused", flush=True)
w.connect("map-event", mapped)
box.connect("drag-begin", began)
box.connect("drag-end", ended)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
'''

MARK = "window.__stillHere = 'yes'; return true"
STILL_HERE = "return window.__stillHere === 'yes' && document.documentElement.dataset.editorReady === 'true'"


def stays(app, *_):
    """True when the editor's page (with the mark set before) is still there once the window has
    decided every navigation, new window and download the page asked for so far (see
    App.round_trip): by then one let through has been handed on to be loaded. A length of time
    given (as this once took) is not needed."""
    try:
        app.round_trip()
        return bool(app.js(STILL_HERE))
    except Exception:
        return False


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=60)


def drop_file(app, address, tmp_path):
    """Drags `address` (a path, or an address as text) from a GTK drag source onto the middle of
    the editor's stage; answers whether the window took the drop. Each step waits for the drag
    source to report the one before, so a busy machine only makes the drag slower."""
    rect = app.driver.get_window_rect()
    source_x, source_y = rect["x"] + 20, rect["y"] + rect["height"] - 120
    script = tmp_path / "drag_source.py"
    script.write_text(DRAG_SOURCE)
    uri = Path(address).as_uri() if isinstance(address, Path) else address
    proc = subprocess.Popen(["/usr/bin/python3", str(script), uri, str(source_x), str(source_y)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    said = queue.Queue()
    threading.Thread(target=lambda: [said.put(line.strip()) for line in proc.stdout], daemon=True).start()

    def until(word, step=None):
        """Waits for the source to say `word`, repeating `step` (a pointer move) meanwhile."""
        deadline = time.monotonic() + MIN_WAIT
        while time.monotonic() < deadline:
            try:
                line = said.get(timeout=0.3)
            except queue.Empty:
                if step:
                    step()
                continue
            if line.startswith(word):
                return line
        raise AssertionError(f"the drag source never said {word!r}")

    try:
        until("ready")
        target_x, target_y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 3
        start_x, start_y = source_x + 60, source_y + 40
        xdotool("mousemove", start_x, start_y, "mousedown", 1)
        # Past GTK's drag threshold, until the drag has begun.
        nudge = iter(range(10**6))
        until("began", lambda: xdotool("mousemove", start_x + 10 + next(nudge) % 20, start_y))
        steps = 12
        for i in range(1, steps + 1):
            xdotool("mousemove", start_x + (target_x - start_x) * i // steps, start_y + (target_y - start_y) * i // steps)
        # Over the target until it takes the drag (a window that refuses it never does).
        moves = iter(range(10**6))
        try:
            until("accepted", lambda: xdotool("mousemove", target_x + next(moves) % 3, target_y))
        finally:
            xdotool("mouseup", 1)
        return until("ended") == "ended dropped"
    finally:
        proc.terminate()
        proc.wait(timeout=10)


class LinkServer:
    """The network, on loopback: /page answers a page, /to-file a redirect to a local file, and
    every request is written down."""

    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                if self.path.startswith("/to-file"):
                    self.send_response(302)
                    self.send_header("Location", "file:///etc/hostname")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = b"<!DOCTYPE html><title>Elsewhere</title>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.server.shutdown()


@pytest.fixture(scope="module")
def links():
    server = LinkServer()
    yield server
    server.stop()


@pytest.fixture
def marked(app):
    app.wait_ready()
    app.js(MARK)
    yield app
    # A test that lost the page brings it back for the next one.
    if not app.js("return window.__stillHere === 'yes'"):
        app.driver.get("homilux://app/index.html")
        app.wait_ready()


@pytest.mark.parametrize("address", [
    "file:///etc/hostname",
    "file://{html}",
    "{links}/page",
    "{links}/to-file",
    "https://127.0.0.1:{port}/page",
    "http://homilux-nowhere.invalid/page",
    "ftp://127.0.0.1:{port}/page",
    "homilux://app/other.html",
    "index.html?x",
    "about:srcdoc",
    "about:blank",
    "data:text/html,<title>Elsewhere</title>",
    "blob",
])
def test_addresses_set_by_a_script_leave_the_editor(marked, links, tmp_path, address):
    html = tmp_path / "dropped.html"
    html.write_text("<!DOCTYPE html><title>Elsewhere</title><script>document.title = 'ran'</script>")
    target = address.format(html=html, links=links.base, port=links.base.rsplit(":", 1)[1])
    if address == "blob":
        target = marked.js("return URL.createObjectURL(new Blob(['<title>Elsewhere</title>'], {type: 'text/html'}))")
    links.requests.clear()
    marked.js("setTimeout(() => { location.href = arguments[0]; }, 0); return true", target)
    assert stays(marked), target
    # No window of its own either.
    marked.js("window.open(arguments[0]); return true", target)
    assert stays(marked), target
    assert marked.driver.window_handles == [marked.driver.current_window_handle]
    # Refused before anything was asked of the network.
    assert links.requests == [], target


def test_forms_refreshes_and_frames_reach_nothing(marked, links):
    links.requests.clear()
    marked.js("""
      const base = arguments[0];
      const form = document.createElement('form');
      form.action = base + '/form'; form.method = 'post';
      document.body.appendChild(form); form.submit();
      const refresh = document.createElement('meta');
      refresh.httpEquiv = 'refresh'; refresh.content = '0;url=' + base + '/refresh';
      document.head.appendChild(refresh);
      for (const src of [base + '/frame', base + '/to-file']) {
        const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);
      }
      const own = document.createElement('iframe'); document.body.appendChild(own);
      own.contentWindow.top.location = base + '/top';
      return true""", links.base)
    assert stays(marked)
    assert links.requests == []
    marked.js("document.querySelectorAll('meta[http-equiv=refresh], form, iframe').forEach(e => e.remove())")


def test_javascript_addresses_never_run(marked):
    # Each refusal is reported to the page as a policy violation.
    marked.js("""
      window.__refused = 0; window.__ran = [];
      document.addEventListener('securitypolicyviolation', () => { window.__refused += 1; });
      location.href = 'javascript:window.__ran.push("script")';
      const a = document.createElement('a'); a.href = 'javascript:window.__ran.push("link")';
      document.body.appendChild(a); a.click(); a.remove();
      return true""")
    marked.wait_for("return window.__refused >= 2", message="the javascript: addresses were not refused")
    assert marked.js("return window.__ran") == []
    assert marked.js(STILL_HERE)


def test_downloads_are_refused(marked, home):
    notes = home.root / "notes.txt"
    notes.write_text("the volunteer's own notes")
    before = sorted(p.relative_to(home.root) for p in home.root.rglob("*"))
    marked.js("""
      const save = (href, name) => {
        const a = document.createElement('a'); a.href = href; a.download = name;
        document.body.appendChild(a); a.click(); a.remove();
      };
      save(URL.createObjectURL(new Blob(['replaced'])), 'notes.txt');
      save('data:text/plain,written', 'evil.desktop');
      const f = document.createElement('iframe');
      f.src = 'data:text/html,' + encodeURIComponent('<a id=d href="data:text/plain,x" download="evil.desktop">d</a>'
        + '<script>document.getElementById("d").click()<' + '/script>');
      document.body.appendChild(f);
      return true""")
    assert stays(marked)
    marked.js("document.querySelectorAll('iframe').forEach(e => e.remove())")
    assert notes.read_text() == "the volunteer's own notes"
    after = sorted(p.relative_to(home.root) for p in home.root.rglob("*") if "webview" not in p.parts)
    assert [p for p in after if p not in before] == []


def test_the_close_question_is_asked_only_for_the_page_itself(marked, home):
    question = "Your cuts, overlays and branding have not been saved."
    home.drop_answers()
    home.answer_dialogs(True)
    # Frames of their own documents ask the same question; only the page's own is answered
    # natively (the frames never get to ask).
    marked.js("""
      const script = '<script>parent.postMessage({asked: confirm(' + JSON.stringify(arguments[0]) + ')}, "*")<' + '/script>';
      window.__frameAnswers = [];
      addEventListener('message', (e) => { if (e.data && 'asked' in e.data) window.__frameAnswers.push(e.data.asked); });
      for (const [key, value] of [['srcdoc', script], ['src', 'data:text/html,' + encodeURIComponent(script)]]) {
        const f = document.createElement('iframe'); f[key] = value; document.body.appendChild(f);
      }
      return true""", question)
    assert stays(marked)
    assert home.pending_answers() == [True]
    marked.js("setTimeout(() => { window.__mainAnswer = confirm(arguments[0]); }, 0)", question)
    assert marked.wait_for("return window.__mainAnswer !== undefined && [window.__mainAnswer]") == [True]
    assert home.pending_answers() == [] and marked.js("return window.__frameAnswers") == []
    marked.js("document.querySelectorAll('iframe').forEach(e => e.remove())")


@pytest.mark.skipif(not os.path.exists("/usr/bin/xdotool"), reason="xdotool is needed to drag")
def test_a_dropped_video_opens_and_anything_else_is_named(marked, tmp_path):
    video = make_video("dropped sermon.mp4", seconds=4, size="320x180")
    assert drop_file(marked, video, tmp_path)
    marked.wait_for("return HomilEditor.videoState().path === %s && HomilEditor.videoState().duration > 0"
                    % json.dumps(str(video)), timeout=30, message="the dropped video was not opened")
    assert marked.js(STILL_HERE)

    html = tmp_path / "page.html"
    html.write_text("<!DOCTYPE html><title>Elsewhere</title><script>document.title = 'ran'</script>")
    marked.watch_dialogs()
    assert drop_file(marked, html, tmp_path)
    told = marked.wait_for("return (window.__dialogs || []).length && window.__dialogs", timeout=20,
                           message="the dropped page was not named")
    assert told == [["alert", "page.html is not a video \u2014 drop an MP4, MOV, M4V, MKV, WebM or AVI file"]]
    assert stays(marked)
    assert marked.js("return document.title") != "ran"
    # The video stays open.
    assert marked.js("return HomilEditor.videoState().path") == str(video)


@pytest.mark.skipif(not os.path.exists("/usr/bin/xdotool"), reason="xdotool is needed to drag")
def test_a_drop_of_no_local_file_is_refused(marked, links, tmp_path):
    video = make_video("elsewhere sermon.mp4", seconds=4, size="320x180")
    marked.js("window.__ran = []; return true")
    opened = marked.js("return HomilEditor.videoState().path")
    links.requests.clear()
    for address in ["javascript:window.__ran.push('drop');void 0", links.base + "/to-file", links.base + "/page",
                    "ftp://127.0.0.1/page", "file://otherhost" + str(video)]:
        assert not drop_file(marked, address, tmp_path), address
        assert marked.js(STILL_HERE), address
    assert stays(marked)
    assert marked.js("return window.__ran") == []
    assert marked.js("return HomilEditor.videoState().path") == opened
    assert links.requests == []
