"""The window keeps to the editor: addresses set by a script and files dropped on the window never
replace the page; a dropped video opens as Open Video would, anything else is named in the badge.

Files are dropped for real: a small GTK window offers the file as a drag source and xdotool drags
it onto the editor, as a person would from a file manager."""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import make_video

# A drag source holding one file URI; it says "ready" once its window is on the screen and
# "ended" once its drag is over.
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
w.connect("map-event", mapped)
box.connect("drag-end", lambda *_: print("ended", flush=True))
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
'''

MARK = "window.__stillHere = 'yes'; return true"
STILL_HERE = "return window.__stillHere === 'yes' && document.documentElement.dataset.editorReady === 'true'"


def stays(app, seconds=4.0):
    """True when the editor's page (with the mark set before) is still there throughout."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if not app.js(STILL_HERE):
                return False
        except Exception:
            return False
        time.sleep(0.1)
    return True


def drop_file(app, path, tmp_path):
    """Drags `path` from a GTK drag source onto the middle of the editor's stage."""
    rect = app.driver.get_window_rect()
    source_x, source_y = rect["x"] + 20, rect["y"] + rect["height"] - 120
    script = tmp_path / "drag_source.py"
    script.write_text(DRAG_SOURCE)
    proc = subprocess.Popen(["/usr/bin/python3", str(script), Path(path).as_uri(), str(source_x), str(source_y)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready", "the drag source did not start"
        target_x, target_y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 3
        start_x, start_y = source_x + 60, source_y + 40
        # A drag needs the pointer pressed, moved past GTK's threshold, carried over and let go,
        # with time for each step to reach both windows.
        subprocess.run(["xdotool", "mousemove", str(start_x), str(start_y), "sleep", "0.3", "mousedown", "1",
                        "sleep", "0.3"], check=True, timeout=20)
        steps = 12
        for i in range(1, steps + 1):
            x = start_x + (target_x - start_x) * i // steps
            y = start_y + (target_y - start_y) * i // steps
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1"], check=True, timeout=20)
        # A few small moves over the target, so the page has answered the drag before the drop.
        for dx in (2, 0, 2, 0):
            subprocess.run(["xdotool", "mousemove", str(target_x + dx), str(target_y), "sleep", "0.25"], check=True,
                           timeout=20)
        subprocess.run(["xdotool", "sleep", "0.5", "mouseup", "1"], check=True, timeout=20)
        assert proc.stdout.readline().strip() == "ended", "the drag did not end"
    finally:
        proc.terminate()
        proc.wait(timeout=10)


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
    "http://127.0.0.1:9/elsewhere.html",
    "about:blank",
    "data:text/html,<title>Elsewhere</title>",
    "blob",
])
def test_addresses_set_by_a_script_leave_the_editor(marked, tmp_path, address):
    html = tmp_path / "dropped.html"
    html.write_text("<!DOCTYPE html><title>Elsewhere</title><script>document.title = 'ran'</script>")
    target = address.format(html=html)
    if address == "blob":
        target = marked.js("return URL.createObjectURL(new Blob(['<title>Elsewhere</title>'], {type: 'text/html'}))")
    marked.js("setTimeout(() => { location.href = arguments[0]; }, 0); return true", target)
    assert stays(marked), target
    # No window of its own either.
    marked.js("window.open(arguments[0]); return true", target)
    assert stays(marked, 2.0), target
    assert marked.driver.window_handles == [marked.driver.current_window_handle]


@pytest.mark.skipif(not os.path.exists("/usr/bin/xdotool"), reason="xdotool is needed to drag")
def test_a_dropped_video_opens_and_anything_else_is_named(marked, tmp_path):
    video = make_video("dropped sermon.mp4", seconds=4, size="320x180")
    drop_file(marked, video, tmp_path)
    marked.wait_for("return HomilEditor.videoState().path === %s && HomilEditor.videoState().duration > 0"
                    % json.dumps(str(video)), timeout=30, message="the dropped video was not opened")
    assert marked.js(STILL_HERE)

    html = tmp_path / "page.html"
    html.write_text("<!DOCTYPE html><title>Elsewhere</title><script>document.title = 'ran'</script>")
    marked.watch_dialogs()
    drop_file(marked, html, tmp_path)
    told = marked.wait_for("return (window.__dialogs || []).length && window.__dialogs", timeout=20,
                           message="the dropped page was not named")
    assert told == [["alert", "page.html is not a video \u2014 drop an MP4, MOV, M4V, MKV, WebM or AVI file"]]
    assert stays(marked, 2.0)
    assert marked.js("return document.title") != "ran"
    # The video stays open.
    assert marked.js("return HomilEditor.videoState().path") == str(video)
