"""Speed of the overlay renderer in the real web view: one preview repaint on a 1920×1080 canvas
for each theme (an overlay under the playhead, the canvas flushed by reading one pixel back),
the same repaint with a whole chapter (Psalm 119, from the bundled KJV) as the overlay's text
(the slowest of the eight themes, at 1920×1080 and 1080×1920), the export images of 40
overlays at 1920×1080, and with 5,000 overlays the open and the longest frame gap of each
gesture beside the same on the video with three, the list redraw and a Seek press.

    HOMILUX_BUILD_DIR=build python3 bench/page_bench.py overlay

bench/page_bench.py picks up ROWS; each measure takes a conftest-style App and the run count.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from page_bench import Row, page_time  # noqa: E402
from large_edit import frame_gap, playhead_drag, many_overlays, open_timed, paired_measure, write_project  # noqa: E402

THEMES = ["frosted-lower-third", "full-card", "centered-vignette", "top-badge", "gold-banner", "light-card",
          "midnight-gradient", "gold-frame"]

VERSE = ("For I am persuaded, that neither death, nor life, nor angels, nor principalities, nor powers, nor things "
         "present, nor things to come, Nor height, nor depth, nor any other creature, shall be able to separate us "
         "from the love of God, which is in Christ Jesus our Lord.")

# Empties the overlay list through its Delete buttons, then places overlays of the given themes
# from 0 s (the playhead of a page without a video) through the AI panel's hook.
PLACE = """
  while (document.querySelector('#activeOverlaysList .overlay-delete'))
    document.querySelector('#activeOverlaysList .overlay-delete').click();
  const themes = arguments[0], count = arguments[1], verse = arguments[2];
  for (let i = 0; i < count; i++) {
    document.querySelector(`#themeCards [data-theme='${themes[i % themes.length]}']`).click();
    HomilEditor.addOverlay('Romans 8:38-39', 'KJV', verse, 0, 10 + i);
  }
  const c = document.getElementById('overlayCanvas');
  c.width = 1920; c.height = 1080;
"""


def place(app, themes, count, verse=VERSE):
    app.js(PLACE, themes, count, verse)


def preview_repaint(theme):
    def measure(app, runs):
        place(app, [theme], 1)
        return page_time(app, "HomilEditor.renderLiveOverlay();"
                              "document.getElementById('overlayCanvas').getContext('2d').getImageData(0, 0, 1, 1);",
                         runs=max(runs, 15), warmup=3)
    return measure


# Psalm 119 from the app's own bible lookup, verse by verse (a missing verse ends the chapter).
CHAPTER = """
  const verses = [];
  for (let v = 1; v <= 200; v++) {
    try {
      verses.push((await HomilBackend.bibleLookup('Psalm 119:' + v, 'KJV')).text);
    } catch (_) {
      break;
    }
  }
  return verses.join(' ');
"""


def chapter_repaint(app, runs):
    text = app.js_async(CHAPTER)
    if not isinstance(text, str) or len(text.split()) < 2000:
        raise RuntimeError("Psalm 119 could not be read from the bundled KJV")
    slowest = 0.0
    for w, h in [(1920, 1080), (1080, 1920)]:
        for theme in THEMES:
            place(app, [theme], 1, text)
            ms = page_time(app, "HomilEditor.renderLiveOverlay();"
                                "document.getElementById('overlayCanvas').getContext('2d').getImageData(0, 0, 1, 1);",
                           setup=f"const c = document.getElementById('overlayCanvas'); c.width = {w}; c.height = {h};",
                           runs=max(runs, 15), warmup=3)
            slowest = max(slowest, ms)
    place(app, THEMES, 0)
    return slowest


def export_images_40(app, runs):
    place(app, THEMES, 40)
    ms = page_time(app, "return HomilEditor.buildOverlayPngPayload(1920, 1080).then((list) => {"
                        "  if (list.length !== 40) throw new Error('expected 40 images, got ' + list.length);"
                        "});",
                   runs=max(1, min(runs, 3)), warmup=0)
    place(app, THEMES, 0)
    return ms


# ---- 5,000 overlays on the two-hour video, opened as a project ----

MANY = 5000


def marker_drag(app):
    # An overlay in the middle of the markers drawn, moved by its marker, one pointer move a frame.
    return frame_gap(app, "const r = document.getElementById('timelineContent').getBoundingClientRect();"
                          "const x = r.left + r.width * (0.5 + k / 1000);"
                          "const opts = { clientX: x, clientY: r.top + 4, bubbles: true, button: 0 };"
                          "if (k === 0) {"
                          "  const all = document.querySelectorAll('#timelineOverlayTrack .overlay-marker');"
                          "  all[all.length >> 1].dispatchEvent(new PointerEvent('pointerdown', opts));"
                          "} else window.dispatchEvent(new PointerEvent(k === 59 ? 'pointerup' : 'pointermove', opts));",
                     60)


def list_scroll(app):
    # The Placed Scriptures list on its screen, scrolled from its first card to its last in 120
    # frames, and back to the top.
    app.open_screen("navItemScripture")
    try:
        return frame_gap(app, "const l = document.getElementById('activeOverlaysList');"
                              "l.scrollTop = (l.scrollHeight - l.clientHeight) * (k < 120 ? k / 119 : 0);", 121)
    finally:
        while app.js("return HomilEditor.navHistory().length") > 0:
            app.press_control("btnNavBack")
            app.at_rest()


GESTURES = [("playhead drag", playhead_drag), ("marker drag", marker_drag), ("list scroll", list_scroll)]


def many_edits():
    """The gestures are timed on 5,000 overlays and on the same video with three."""
    return [("work", write_project("overlays-5k", overlays=many_overlays(MANY))),
            ("reference", write_project("overlays-3", overlays=many_overlays(3)))]


def many_open(app):
    """Opens the project of 5,000 overlays unless it is open."""
    if app.js("return document.getElementById('projectTitleInput').value") != "overlays-5k" or \
            app.js("return HomilEditor.overlays().length") != MANY:
        open_timed(app, write_project("overlays-5k", overlays=many_overlays(MANY)))


def leave_many(app):
    # The rows after these start from an edit without overlays.
    open_timed(app, write_project("overlays-none"))


def many_list_redraw(app, runs):
    many_open(app)
    # The last card made deleted from the list and its overlay added back: two edits, two
    # redraws of the list, the track and the stage, read back by one layout each, halved.
    try:
        return page_time(app, "const cards = document.querySelectorAll('#activeOverlaysList .overlay-delete');"
                              "const last = cards[cards.length - 1];"
                              "const id = last.closest('.overlay-item').dataset.overlayId;"
                              "const ov = HomilEditor.overlays().find((o) => o.id === id);"
                              "last.click();"
                              "document.getElementById('activeOverlaysList').offsetHeight;"
                              "HomilEditor.addOverlay(ov.reference, ov.translation, ov.text, ov.startTime, ov.endTime);"
                              "document.getElementById('activeOverlaysList').offsetHeight;",
                         runs=max(runs, 5)) / 2
    finally:
        leave_many(app)


def many_seek(app, runs):
    many_open(app)
    # A Seek press on the cards of the list, and the time update that follows it.
    try:
        return page_time(app, "const seeks = document.querySelectorAll('#activeOverlaysList .overlay-seek');"
                              "seeks[(args[0].k = (args[0].k + 997) % seeks.length)].click();"
                              "document.getElementById('mainVideo').dispatchEvent(new Event('timeupdate'));"
                              "document.getElementById('timelineContent').offsetHeight;",
                         setup="return { k: 0 };", runs=max(runs, 9))
    finally:
        leave_many(app)


ROWS = [Row(f"overlay preview repaint 1920x1080: {t}", preview_repaint(t), goal_ms=8) for t in THEMES]
ROWS.append(Row("overlay redraw, Psalm 119 on the stage (slowest theme, 16:9 and 9:16)", chapter_repaint, goal_ms=8))
ROWS.append(Row("overlay export images: 40 at 1920x1080", export_images_40, goal_ms=2000))
# (what is measured, its name in the paired session, the goal in ms)
MANY_ROWS = [
    ("Open Project answer to the edit drawn", "open", 1000),
    ("opening the project, longest frame gap", "open gap", 100),
    ("dragging the playhead, longest frame gap", "playhead drag", 50),
    ("dragging an overlay marker, longest frame gap", "marker drag", 50),
    ("scrolling the list end to end, longest frame gap", "list scroll", 50),
]
ROWS += [Row(f"5,000 overlays: {label}", paired_measure("overlays", many_edits, GESTURES, name), goal_ms=goal,
             baseline_name="three overlays", cpu=True)
         for label, name, goal in MANY_ROWS]
ROWS += [
    Row("5,000 overlays: list redraw after a delete or an add", many_list_redraw, goal_ms=16),
    Row("5,000 overlays: a Seek press and its time update", many_seek, goal_ms=8),
]
