"""Speed of the timeline in the real web view, on a real two-hour video (tiny, one frame a second,
opened through the dialog and its real proxy build, so the filmstrip holds 20 real pictures):
a full timeline redraw with 300 segments and 100 overlays (as it is, and after an edit that
renumbers every clip), one time update of playback, and with 100,000 clips the open and the
longest frame gap of each gesture, beside the same on the video as one clip.

    HOMILUX_BUILD_DIR=build python3 bench/page_bench.py timeline

bench/page_bench.py picks up ROWS; each measure takes a conftest-style App and the run count.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from page_bench import Row, median, page_time  # noqa: E402
from large_edit import frame_gap, playhead_drag, many_segments, paired_measure, write_project  # noqa: E402

TWO_HOURS = 7200


def two_hour_edit(app):
    """Opens the two-hour video once per app and lays 300 segments and 100 overlays on it."""
    from conftest import make_video
    if app.js("return HomilEditor.videoState().duration > 7000 && HomilEditor.segments().length >= 300"):
        return
    video = make_video("bench-two-hours.mp4", seconds=TWO_HOURS, size="160x90", rate=1, audio=False)
    # Over the unsaved work of the rows before, opening a video asks first: "Discard".
    if app.js("return HomilEditor.isDirty()"):
        app.home.answer_dialogs(True)
    app.home.answer_dialogs(str(video))
    app.click("importFileLabel")
    app.wait_for("return HomilEditor.videoState().duration > 7000", timeout=120)
    app.wait_for("return HomilEditor.videoState().filmstrip.length === 20", timeout=600, interval=0.5)
    app.js(
        # 150 deleted ranges split the one segment into 301.
        "for (let k = 0; k < 150; k++) HomilEditor.deleteSourceRange(10 + k * 47, 30 + k * 47);"
        "if (typeof HomilEditor.addOverlay === 'function') {"
        "  for (let k = 0; k < 100; k++) HomilEditor.addOverlay('John 3:' + (k + 1), 'KJV', 'For God so loved the world',"
        "    20 + k * 70, 28 + k * 70);"
        "}")


def full_redraw(app, runs):
    two_hour_edit(app)
    # The redraw and the layout it causes: the rows are read back once after each.
    return page_time(app, "HomilEditor.renderTimeline(); document.getElementById('timelineContent').offsetHeight;",
                     runs=max(runs, 9))


def redraw_after_edit(app, runs):
    two_hour_edit(app)
    # A cut near the start renumbers every clip after it; undo puts it back: two edits, two
    # redraws, halved.
    return page_time(app, "HomilEditor.deleteSourceRange(2, 4); HomilEditor.undoLastEdit();"
                     " document.getElementById('timelineContent').offsetHeight;", runs=max(runs, 9)) / 2


def time_update(app, runs):
    two_hour_edit(app)
    samples = []
    # Each sample at a new position, so the texts, the playhead and the badge all change.
    for k in range(max(runs, 9) * 3):
        t = 60 + k * 173.3
        ms = app.js_async(
            "const v = document.getElementById('mainVideo');"
            "await new Promise((ok) => { v.addEventListener('seeked', ok, {once: true}); v.currentTime = args[0]; });"
            "await new Promise((ok) => requestAnimationFrame(() => ok()));"
            "const t0 = performance.now(); v.dispatchEvent(new Event('timeupdate'));"
            "return performance.now() - t0;", t)
        samples.append(ms)
    return median(samples)


# ---- 100,000 segments: the longest frame gap (a freeze as the user sees it) ----

BIG = 100_000


def zoom_gesture(app):
    # 1x to 10x and back, one step a frame.
    return frame_gap(app, "const z = document.getElementById('zoomSlider');"
                          "z.value = 100 + 10 * (k < 90 ? k : 180 - k); z.dispatchEvent(new Event('input'));", 181)


def scroll_gesture(app):
    app.js("const z = document.getElementById('zoomSlider'); z.value = 1000; z.dispatchEvent(new Event('input'));")
    try:
        # Across the whole 10x track in 120 frames.
        return frame_gap(app, "const c = document.getElementById('timelineTrackContainer');"
                              "c.scrollLeft = (c.scrollWidth - c.clientWidth) * k / 119;", 120)
    finally:
        app.js("const c = document.getElementById('timelineTrackContainer'); c.scrollLeft = 0;"
               "const z = document.getElementById('zoomSlider'); z.value = 100; z.dispatchEvent(new Event('input'));")


def play_gesture(app):
    app.js_async("const v = document.getElementById('mainVideo'); v.muted = true;"
                 "await new Promise((ok) => { v.addEventListener('seeked', ok, {once: true}); v.currentTime = 600; });")
    try:
        # Three seconds of playback (the cut clips are jumped over).
        return frame_gap(app, "if (k === 0) document.getElementById('mainVideo').play();", 180)
    finally:
        app.js("document.getElementById('mainVideo').pause()")


def split_gesture(app):
    worst = 0.0
    for k in range(5):
        t = 900 + k * 611.3
        app.js_async("const v = document.getElementById('mainVideo');"
                     "await new Promise((ok) => { v.addEventListener('seeked', ok, {once: true}); v.currentTime = args[0]; });",
                     t)
        # One S press (a split at the playhead) and the frames after it; then undone.
        worst = max(worst, frame_gap(app, "if (k === 0) document.dispatchEvent(new KeyboardEvent('keydown',"
                                          " { key: 's', bubbles: true }));", 3))
        app.js("HomilEditor.undoLastEdit()")
    return worst


GESTURES = [("zoom", zoom_gesture), ("scroll", scroll_gesture), ("play", play_gesture),
            ("playhead drag", playhead_drag), ("split", split_gesture)]


def big_edits():
    """The gestures are timed on 100,000 clips (every third one cut) and on the same video as
    one clip."""
    return [("work", write_project("segments-100k", segments=many_segments(BIG))),
            ("reference", write_project("segments-one"))]


ROWS = [
    Row("timeline full redraw: 2 h, 300 segments, 100 overlays, 20 pictures", full_redraw, goal_ms=8),
    Row("timeline redraw after an edit that renumbers every clip", redraw_after_edit, goal_ms=8),
    Row("one playback time update", time_update, goal_ms=1),
]
# (what is measured, its name in the paired session, the goal in ms)
BIG_ROWS = [
    ("Open Project answer to the edit drawn", "open", None),
    ("opening the project, longest frame gap", "open gap", 100),
    ("zooming 1x-10x-1x, longest frame gap", "zoom", 50),
    ("scrolling the 10x track, longest frame gap", "scroll", 50),
    ("playing 3 s, longest frame gap", "play", 50),
    ("dragging the playhead, longest frame gap", "playhead drag", 50),
    ("a split at the playhead, longest frame gap", "split", 50),
]
ROWS += [Row(f"100,000 segments: {label}", paired_measure("segments", big_edits, GESTURES, name), goal_ms=goal,
             baseline_name="one clip", cpu=True)
         for label, name, goal in BIG_ROWS]
