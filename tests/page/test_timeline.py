"""The timeline editor in the real window with a real generated sermon: segment edits by keys,
buttons and edge drags, undo, the output timeline and its badge, the ruler, zoom, the overlay
row and skipping deleted ranges while playing."""

import json
import math
import random

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from conftest import make_video

SERMON_SECONDS = 60


@pytest.fixture(scope="module")
def sermon():
    return make_video("timeline-sermon.mp4", seconds=SERMON_SECONDS, size="320x180")


def segs(app):
    return [(round(s["start"], 3), round(s["end"], 3), s["isDeleted"]) for s in app.js("return HomilEditor.segments()")]


def drag_to(app, element, fraction, via=None):
    """Presses on an element and releases over the timeline content at that fraction of its width."""
    content = app.el("timelineContent")
    width = app.js("return HomilEditor.contentWidth()")
    chain = ActionChains(app.driver).click_and_hold(element).move_by_offset(3, 0)
    if via is not None:
        chain.move_to_element_with_offset(content, int((via - 0.5) * width), 0)
    chain.move_to_element_with_offset(content, int((fraction - 0.5) * width), 0).release().perform()


def reset_cuts(app):
    app.click("btnResetCuts")
    assert segs(app) == [(0, SERMON_SECONDS, False)]


def test_edits_do_nothing_before_a_video(app):
    app.watch_dialogs()
    for key in ("s", "i", "o", Keys.DELETE):
        app.send_keys(key)
    for button in ("btnSplit", "btnDeleteSegment", "btnRestoreSegment", "btnResetCuts"):
        app.click(button)
    assert app.js("return HomilEditor.segments()") == []
    assert app.js("return HomilEditor.undoDepth()") == 0
    assert not app.js("return HomilEditor.isDirty()")
    assert app.text("importFileLabelText") == "Open Video"
    assert app.el("importFileLabel").get_attribute("title") == "Open a video from your computer"


def test_new_video_is_one_selected_segment(app, home, sermon):
    app.load_video(sermon, via="dialog")
    assert segs(app) == [(0, SERMON_SECONDS, False)]
    assert app.js("return HomilEditor.segments()[0].id") == "seg_1"
    assert app.js("return HomilEditor.selectedSegmentId()") == "seg_1"
    assert app.text("totalDurationDisplay") == "01:00.00"
    assert not app.visible("outputTimeBadge")
    app.send_keys("z", hold=[Keys.CONTROL])
    assert segs(app) == [(0, SERMON_SECONDS, False)]
    # The filmstrip stands behind the clip; the preview plays the proxy.
    assert app.js("return document.querySelectorAll('#timelineSegments .clip img').length") >= 10
    assert "proxy_" in app.js("return document.getElementById('mainVideo').currentSrc")
    assert app.text("timelineSegments").strip() == "Clip 1 (60.0s)"


def test_split_trim_and_delete_table(app):
    reset_cuts(app)
    # Split at the very start and at the very end does nothing; twice at one time splits once.
    for t in (0, SERMON_SECONDS):
        app.seek(t)
        app.send_keys("s")
        assert segs(app) == [(0, SERMON_SECONDS, False)], t
    app.seek(30)
    app.send_keys("s")
    app.click("btnSplit")
    assert segs(app) == [(0, 30, False), (30, SERMON_SECONDS, False)]
    ids = [s["id"] for s in app.js("return HomilEditor.segments()")]
    assert ids[0].startswith("seg_") and ids[0].endswith("_1") and ids[1].endswith("_2")
    assert app.js("return HomilEditor.selectedSegmentId()") == ids[1]
    assert app.js("return HomilEditor.undoDepth()") == 2  # reset + one split
    assert app.text("timelineSegments").replace(" ", "") == "Clip1(30.0s)Clip2(30.0s)"

    # Delete (key) and Restore (button) act on the selected clip.
    app.send_keys(Keys.DELETE)
    assert segs(app)[1] == (30, SERMON_SECONDS, True)
    assert app.js("return document.querySelector('#timelineSegments .clip.deleted.selected') !== null")
    app.click("btnRestoreSegment")
    assert segs(app)[1] == (30, SERMON_SECONDS, False)
    app.send_keys(Keys.BACKSPACE)
    assert segs(app)[1][2] is True
    # Three undos go back to the split, a fourth to before it (Shift makes no difference).
    app.send_keys("z", hold=[Keys.CONTROL])
    app.send_keys("z", hold=[Keys.CONTROL, Keys.SHIFT])
    app.send_keys("z", hold=[Keys.CONTROL])
    assert segs(app) == [(0, 30, False), (30, SERMON_SECONDS, False)]
    app.send_keys("z", hold=[Keys.CONTROL])
    assert segs(app) == [(0, SERMON_SECONDS, False)]

    # I within 0.1 s of a clip's start does nothing; 0.2 s after it cuts a 0.2 s piece.
    app.seek(0.05)
    app.send_keys("i")
    assert segs(app) == [(0, SERMON_SECONDS, False)]
    app.seek(0.2)
    depth = app.js("return HomilEditor.undoDepth()")
    app.send_keys("i")
    assert segs(app) == [(0, 0.2, True), (0.2, SERMON_SECONDS, False)]
    assert app.js("return HomilEditor.selectedSegmentId()").endswith("_kept")
    assert app.js("return HomilEditor.segments()[0].id").endswith("_cut")
    app.send_keys("z", hold=[Keys.CONTROL])
    assert segs(app) == [(0, SERMON_SECONDS, False)]
    assert app.js("return HomilEditor.undoDepth()") == depth
    # Shift-I trims like I; O trims the trailing side; over a deleted clip nothing happens.
    app.seek(50)
    app.send_keys("I")
    assert segs(app) == [(0, 50, True), (50, SERMON_SECONDS, False)]
    app.seek(20)
    app.send_keys("o")
    assert segs(app) == [(0, 50, True), (50, SERMON_SECONDS, False)]
    app.seek(55)
    app.send_keys("o")
    assert segs(app) == [(0, 50, True), (50, 55, False), (55, SERMON_SECONDS, True)]

    # The native menu's shortcuts never trim or mute (their dialogs are dismissed).
    reset_cuts(app)
    app.home.answer_dialogs(None, None)
    app.seek(20)
    for mods, key in (([Keys.CONTROL], "o"), ([Keys.CONTROL, Keys.SHIFT], "o"), ([Keys.CONTROL], "m"), ([Keys.ALT], "i")):
        app.send_keys(key, hold=mods)
    assert segs(app) == [(0, SERMON_SECONDS, False)]
    assert app.js("return document.getElementById('mainVideo').muted") is False
    app.send_keys("m")
    assert app.js("return document.getElementById('mainVideo').muted") is True
    app.send_keys("m")
    app.home.drop_answers()

    # Deleting a range splits at both ends; a range under 0.05 s is ignored.
    app.js("HomilEditor.deleteSourceRange(20, 10)")
    assert segs(app) == [(0, 10, False), (10, 20, True), (20, SERMON_SECONDS, False)]
    depth = app.js("return HomilEditor.undoDepth()")
    app.js("HomilEditor.deleteSourceRange(30.00, 30.04)")
    assert app.js("return HomilEditor.undoDepth()") == depth
    assert len(segs(app)) == 3
    # Keys typed into a text field belong to the field.
    box = app.el("projectTitleInput")
    box.click()
    ActionChains(app.driver).send_keys("s").send_keys(Keys.BACKSPACE).perform()
    assert len(segs(app)) == 3


def test_edge_drag_stops_at_neighbour_and_minimum(app):
    reset_cuts(app)
    app.js("HomilEditor.deleteSourceRange(20, 40)")
    assert segs(app) == [(0, 20, False), (20, 40, True), (40, SERMON_SECONDS, False)]
    third = app.js("return document.querySelectorAll('#timelineSegments .clip')[2].dataset.id")
    handle = app.driver.find_element("css selector", f'.clip[data-id="{third}"] .trim-start')
    assert handle.get_attribute("title") == "Drag to trim the start"
    depth = app.js("return HomilEditor.undoDepth()")
    # Far to the left: stops at the previous clip's end.
    drag_to(app, handle, 0.1)
    assert segs(app)[2] == (40, SERMON_SECONDS, False)
    assert app.js("return HomilEditor.selectedSegmentId()") == third
    # Far to the right: stops 0.2 s before its own end.
    handle = app.driver.find_element("css selector", f'.clip[data-id="{third}"] .trim-start')
    drag_to(app, handle, 0.999)
    assert segs(app)[2] == (round(SERMON_SECONDS - 0.2, 3), SERMON_SECONDS, False)
    assert app.js("return HomilEditor.undoDepth()") == depth + 2
    # One undo per drag.
    app.send_keys("z", hold=[Keys.CONTROL])
    assert segs(app)[2] == (40, SERMON_SECONDS, False)
    # An end edge dragged right stops at the next segment's start; dragged left it leaves a gap.
    first = app.js("return document.querySelectorAll('#timelineSegments .clip')[0].dataset.id")
    handle = app.driver.find_element("css selector", f'.clip[data-id="{first}"] .trim-end')
    assert handle.get_attribute("title") == "Drag to trim the end"
    drag_to(app, handle, 0.6)
    assert segs(app)[0] == (0, 20, False)
    handle = app.driver.find_element("css selector", f'.clip[data-id="{first}"] .trim-end')
    drag_to(app, handle, 1 / 6)
    start, end, deleted = segs(app)[0]
    assert start == 0 and 9 < end < 11 and not deleted
    # The gap left behind is not a clip and not in the output.
    assert app.js("return HomilEditor.outputDuration()") == pytest.approx(end + 20, abs=0.01)


def test_undo_keeps_fifty_snapshots(app):
    reset_cuts(app)
    # 51 edits: delete and restore in turn.
    app.js("for (let i = 0; i < 51; i++) document.getElementById(i % 2 ? 'btnRestoreSegment' : 'btnDeleteSegment').click();")
    assert app.js("return HomilEditor.undoDepth()") == 50
    assert segs(app) == [(0, SERMON_SECONDS, True)]
    for _ in range(51):
        app.send_keys("z", hold=[Keys.CONTROL])
    assert app.js("return HomilEditor.undoDepth()") == 0
    # The oldest snapshot (before the reset) was dropped: the state after the first edit stays.
    assert segs(app) == [(0, SERMON_SECONDS, True)]
    assert app.js("return HomilEditor.isDirty()")


def test_output_timeline_badge_and_remapper(app):
    reset_cuts(app)
    app.js("HomilEditor.deleteSourceRange(10, 20)")
    app.seek(30)
    app.send_keys("o")
    assert segs(app) == [(0, 10, False), (10, 20, True), (20, 30, False), (30, SERMON_SECONDS, True)]
    assert app.js("return HomilEditor.outputDuration()") == pytest.approx(20)
    assert app.js("return HomilEditor.outputTimeAt(25)") == pytest.approx(15)
    app.seek(25)
    assert app.visible("outputTimeBadge")
    assert app.text("outputTimeBadge") == "FINAL 00:15.00 / 00:20.00"


def test_playing_skips_deleted_clips_and_stops_at_a_deleted_end(app):
    # Left from the previous test: 0..10 kept, 10..20 deleted, 20..30 kept, 30..60 deleted.
    assert segs(app) == [(0, 10, False), (10, 20, True), (20, 30, False), (30, SERMON_SECONDS, True)]
    app.js("const v = document.getElementById('mainVideo'); v.muted = true; window.__seeks = [];"
           "v.addEventListener('seeking', () => window.__seeks.push(v.currentTime));")
    app.seek(9.9)
    app.js("window.__seeks = [];")
    app.send_keys(Keys.SPACE)
    app.wait_for("return document.getElementById('mainVideo').currentTime >= 20.0", timeout=10,
                 message=lambda: f"the deleted clip was not played over: {app.video_state()}, seeks {app.js('return window.__seeks')}")
    assert app.js("return document.getElementById('btnPlayPause').classList.contains('playing')")
    assert app.js("return window.__seeks")[0] == pytest.approx(20, abs=0.05)
    app.seek(29.7)
    app.wait_for("return document.getElementById('mainVideo').paused", timeout=10)
    assert app.js("return document.getElementById('mainVideo').currentTime") == pytest.approx(30, abs=0.05)
    assert not app.js("return document.getElementById('btnPlayPause').classList.contains('playing')")


def test_ruler_steps_and_zoom(app):
    steps = app.js("return HomilEditor.rulerSteps(45 * 60, 1100)")
    assert (steps["count"], steps["raw"], steps["major"], steps["minor"]) == (10, 270, 300, 150)
    assert app.js("return HomilEditor.rulerSteps(100000, 440)")["major"] == 3600
    # On the 60-second sermon the labels stand at every major step up to the end.
    width = app.js("return HomilEditor.contentWidth()")
    expected = app.js("return HomilEditor.rulerSteps(60, arguments[0])", width)
    labels = app.js("return [...document.querySelectorAll('#timelineRuler .tick-major span')].map(e => e.textContent)")
    major = expected["major"]
    assert labels == [app.js("return HomilEditor.formatTime(arguments[0])", k * major) for k in range(int(60 // major) + 1)]
    visible = app.js("return document.getElementById('timelineTrackContainer').clientWidth")
    assert width == visible
    app.js("const z = document.getElementById('zoomSlider'); z.value = 1000; z.dispatchEvent(new Event('input'));")
    assert app.js("return HomilEditor.contentWidth()") == visible * 10
    assert app.js("return document.getElementById('timelineContent').getBoundingClientRect().width") == visible * 10
    app.js("const z = document.getElementById('zoomSlider'); z.value = 100; z.dispatchEvent(new Event('input'));")
    assert app.js("return HomilEditor.contentWidth()") == visible


def test_ruler_labels_never_touch(app):
    # At every zoom the labels keep apart, the end's label (left of its tick) included.
    def spans():
        return app.js("return [...document.querySelectorAll('#timelineRuler .tick span')]"
                      ".map(e => { const r = e.getBoundingClientRect(); return [r.left, r.right, e.textContent]; })"
                      ".sort((a, b) => a[0] - b[0])")
    try:
        for zoom in (100, 135, 200, 300, 450, 1000):
            app.js("const z = document.getElementById('zoomSlider'); z.value = arguments[0];"
                   "z.dispatchEvent(new Event('input'));", zoom)
            labels = spans()
            assert labels[-1][2] == "01:00.00", zoom
            for (_, right, a), (left, _, b) in zip(labels, labels[1:]):
                assert right <= left, (zoom, a, b)
    finally:
        app.js("const z = document.getElementById('zoomSlider'); z.value = 100; z.dispatchEvent(new Event('input'));")


def test_timeline_click_moves_playhead_by_transform(app):
    rect = app.js("return document.getElementById('timelineRuler').getBoundingClientRect().toJSON()")
    ruler = app.el("timelineRuler")
    ActionChains(app.driver).move_to_element_with_offset(ruler, 0, 0).perform()
    # Clicking the ruler three quarters along sets the video there directly.
    ActionChains(app.driver).move_to_element_with_offset(ruler, int(rect["width"] * 0.25), 0).click().perform()
    t = app.js("return document.getElementById('mainVideo').currentTime")
    assert t == pytest.approx(45, abs=0.5)
    assert app.visible("timelineHoverTooltip")
    transform = app.js("return document.getElementById('playhead').style.transform")
    assert transform.startswith("translate3d(")
    x = float(transform[len("translate3d("):].split("px")[0])
    assert x == pytest.approx(rect["width"] * 0.75, abs=8)
    # Dragging the playhead seeks once per frame through the seek queue.
    playhead = app.el("playhead")
    ActionChains(app.driver).click_and_hold(playhead).move_by_offset(-int(rect["width"] * 0.5), 0).pause(0.2).release().perform()
    app.wait_for("return !HomilEditor.videoState().seekInFlight", timeout=5)
    t = app.js("return document.getElementById('mainVideo').currentTime")
    assert t == pytest.approx(15, abs=1)
    assert app.js("return document.getElementById('timecodeInput').value") == app.js(
        "return HomilEditor.formatTime(document.getElementById('mainVideo').currentTime)")


def test_overlay_marker_drag_stops_at_the_end(app):
    if not app.js("return typeof HomilEditor.addOverlayForTest === 'function' || !!document.getElementById('btnAddOverlay')"):
        pytest.skip("the overlay designer is not on this page yet")
    app.seek(40)
    app.click("btnAddOverlay")
    marker = app.wait_for("return document.querySelector('#timelineOverlayTrack .overlay-marker')")
    drag_to(app, marker, 0.999, via=0.8)
    left = app.js("const m = document.querySelector('#timelineOverlayTrack .overlay-marker'); return [m.style.left, m.style.width]")
    start = float(left[0].rstrip("%")) * SERMON_SECONDS / 100
    length = float(left[1].rstrip("%")) * SERMON_SECONDS / 100
    assert start + length == pytest.approx(SERMON_SECONDS, abs=0.01)


MARKERS_JS = ("return [...document.querySelectorAll('#timelineOverlayTrack .overlay-marker')].map((m) => {"
              " const r = m.getBoundingClientRect(); const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;"
              " const hit = document.elementFromPoint(x, y);"
              " return {ref: m.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom,"
              " grabbed: !!hit && hit.closest('.overlay-marker') === m}; })")


def test_overlapping_markers_stand_in_lanes(app, home, sermon, tmp_path):
    def overlay(reference, start, end):
        return {"reference": reference, "translation": "KJV", "text": "x", "theme": "full-card",
                "startTime": start, "endTime": end}
    open_project_doc(app, home, tmp_path, sermon, "lanes", overlays=[
        overlay("John 3:16-17", 10, 20), overlay("John 3:16", 10, 15), overlay("Romans 8:28", 12, 14),
        overlay("Psalm 23", 30, 35)])
    markers = {m["ref"]: m for m in app.js(MARKERS_JS)}
    # Each marker can be seen whole and pressed: none lies over another.
    assert all(m["grabbed"] for m in markers.values()), markers
    first, second, third = markers["John 3:16-17"], markers["John 3:16"], markers["Romans 8:28"]
    for a, b in [(first, second), (first, third), (second, third)]:
        assert a["bottom"] <= b["top"] or b["bottom"] <= a["top"], (a, b)
    # The row has grown to hold the three lanes; the audio row under it is still in the panel.
    row = app.js("return document.getElementById('timelineOverlayTrack').getBoundingClientRect().toJSON()")
    panel = app.js("return document.getElementById('timelineTrackContainer').getBoundingClientRect().toJSON()")
    audio = app.js("return document.getElementById('timelineAudioTrack').getBoundingClientRect().toJSON()")
    assert row["height"] > 32 and audio["bottom"] <= panel["bottom"]
    assert all(row["top"] <= m["top"] and m["bottom"] <= row["bottom"] for m in markers.values())
    # The one that was hidden is grabbed and moved by its body; the others stay.
    content = app.js("return HomilEditor.contentWidth()")
    target = app.js("const m = [...document.querySelectorAll('#timelineOverlayTrack .overlay-marker')]"
                    ".find((e) => e.textContent === 'John 3:16'); return m.dataset.id")
    element = app.driver.find_element("css selector", f"#timelineOverlayTrack .overlay-marker[data-id='{target}']")
    ActionChains(app.driver).click_and_hold(element).move_by_offset(4, 0).move_by_offset(int(content * 10 / 60), 0) \
        .release().perform()
    times = {o["reference"]: (o["startTime"], o["endTime"]) for o in app.js("return HomilEditor.overlays()")}
    assert times["John 3:16"][0] == pytest.approx(20, abs=0.6)
    assert times["John 3:16-17"] == (10, 20) and times["Romans 8:28"] == (12, 14)
    # Moved clear of the others it shares a lane again; with nothing overlapping the row is as it was.
    markers = {m["ref"]: m for m in app.js(MARKERS_JS)}
    assert all(m["grabbed"] for m in markers.values())
    open_project_doc(app, home, tmp_path, sermon, "one-lane", overlays=[overlay("John 3:16", 10, 15), overlay("Psalm 23", 15, 20)])
    assert app.js("return document.getElementById('timelineOverlayTrack').getBoundingClientRect().height") == 32
    open_project_doc(app, home, tmp_path, sermon, "no-overlays-left", overlays=[])


def test_the_playhead_grip_leaves_the_ruler_labels_readable(app):
    grip = ("const p = document.getElementById('playhead'); const r = p.getBoundingClientRect();"
            "const s = getComputedStyle(p, '::after');"
            "const left = r.left + parseFloat(s.left), top = r.top + parseFloat(s.top);"
            "const content = document.getElementById('timelineContent').getBoundingClientRect();"
            "return {left: Math.max(left, content.left), right: left + parseFloat(s.width),"
            " top, bottom: top + parseFloat(s.height)};")
    labels = ("return [...document.querySelectorAll('#timelineRuler .tick span')].map((e) => {"
              " const r = e.getBoundingClientRect(); return {text: e.textContent, left: r.left, right: r.right,"
              " top: r.top, bottom: r.bottom}; })")
    for t in (0, 10, 30):
        app.seek(t)
        g = app.js(grip)
        for label in app.js(labels):
            apart = (g["right"] <= label["left"] or label["right"] <= g["left"]
                     or g["bottom"] <= label["top"] or label["bottom"] <= g["top"])
            assert apart, (t, g, label)
    assert app.js(labels)[0]["text"] == "00:00.00"


def test_a_long_edit_draws_the_clips_near_the_view(app, home, sermon, tmp_path):
    # 1,000 clips of 0.06 s, every third one cut, opened as a project.
    count = 1000
    step = SERMON_SECONDS / count
    doc = {"format": "homilux-project", "version": 1, "source": {"path": str(sermon)},
           "segments": [{"id": f"seg_{k}", "start": round(k * step, 4), "end": round((k + 1) * step, 4),
                         "isDeleted": k % 3 == 2} for k in range(count)]}
    project = tmp_path / "long.homilux"
    project.write_text(json.dumps(doc))
    app.watch_dialogs()
    home.answer_dialogs(str(project))
    app.click("btnOpenProject")
    app.wait_for("return HomilEditor.segments().length === 1000", timeout=60)
    zoom = "const z = document.getElementById('zoomSlider'); z.value = arguments[0]; z.dispatchEvent(new Event('input'));"
    count_of = "return document.querySelectorAll(arguments[0]).length"
    try:
        # Clips a pixel wide are thin marks; the row holds a mark per few pixels, not a block per clip.
        width = app.js("return HomilEditor.contentWidth()")
        assert app.js(count_of, "#timelineSegments .clip") == 0
        assert 0 < app.js(count_of, "#timelineSegments .clip-fold") <= width / 4 + 1
        # At 10x the clips near the view are blocks with their numbers; those far off are not drawn.
        app.js(zoom, 1000)
        first = app.js("const b = document.querySelector('#timelineSegments .clip[data-id=\"seg_0\"]');"
                       "return b && [b.textContent, b.style.left, b.classList.contains('deleted')]")
        assert first == ["Clip 1 (0.1s)", "0%", False]
        assert app.js("return document.querySelector('#timelineSegments .clip.deleted').textContent") == "Clip 3 (0.1s)"
        assert 0 < app.js(count_of, "#timelineSegments .clip") < 500
        assert app.js(count_of, '#timelineSegments .clip[data-id="seg_999"]') == 0
        # Scrolled to the end, the last clips come into view and take a click.
        app.js("const c = document.getElementById('timelineTrackContainer'); c.scrollLeft = c.scrollWidth;")
        last = app.wait_for("const b = document.querySelector('#timelineSegments .clip[data-id=\"seg_998\"]');"
                            "return b && b.textContent")
        assert last == "Clip 999 (0.1s)"
        app.js("document.querySelector('#timelineSegments .clip[data-id=\"seg_998\"]').click()")
        assert app.js("return HomilEditor.selectedSegmentId()") == "seg_998"
        assert app.js(count_of, '#timelineSegments .clip[data-id="seg_0"]') == 0
        # The badge's output time, on a clip, on a cut and on a clip's very end.
        for t in (30.01, 30.15, 0.12, 59.99):
            app.seek(t)
            want = app.js("return 'FINAL ' + HomilEditor.formatTime(HomilEditor.outputTimeAt(arguments[0])) + ' / '"
                          " + HomilEditor.formatTime(HomilEditor.outputDuration())",
                          app.js("return document.getElementById('mainVideo').currentTime"))
            assert app.text("outputTimeBadge") == want, t
    finally:
        app.js("document.getElementById('timelineTrackContainer').scrollLeft = 0")
        app.js(zoom, 100)
    # One clip again: one block and no marks.
    app.click("btnResetCuts")
    assert app.js(count_of, "#timelineSegments .clip") == 1
    assert app.js(count_of, "#timelineSegments .clip-fold") == 0


def open_project_doc(app, home, tmp_path, sermon, title, **fields):
    doc = {"format": "homilux-project", "version": 1, "title": title, "source": {"path": str(sermon)}, **fields}
    project = tmp_path / f"{title}.homilux"
    project.write_text(json.dumps(doc))
    app.watch_dialogs()
    home.answer_dialogs(str(project))
    app.click("btnOpenProject")
    app.wait_for(f"return document.getElementById('projectTitleInput').value === {json.dumps(title)}", timeout=60)
    app.wait_proxy(sermon.name)


def expected_clip_row(segments, duration, width, visible, scroll_left):
    """The clip row of a long edit in time order, worked out clip by clip: the ids of the blocks
    and the marks (class, left %, width %) for the part of the content near the view."""
    left = min(max(scroll_left, 0), max(0, width - visible))
    lo, hi = max(0, left - visible), min(width, left + 2 * visible)
    scale = width / duration
    blocks, cells = set(), []
    first = next((i for i, s in enumerate(segments) if s["end"] > lo / scale), len(segments))
    for s in segments[first:]:
        x0, x1 = s["start"] * scale, s["end"] * scale
        if x0 > hi:
            break
        if x1 < lo:
            continue
        if x1 - x0 >= 8:
            blocks.add(s["id"])
            # A block parts the marks on either side of it.
            cells.append(None)
            continue
        key = math.floor(x0 / 4)
        if not cells or cells[-1] is None or cells[-1]["key"] != key:
            cells.append({"key": key, "from": key * 4, "to": key * 4 + 1, "kept": False, "cut": False})
        m = cells[-1]
        m["to"] = max(m["to"], min(x1, hi))
        m["cut" if s["isDeleted"] else "kept"] = True
    # Marks of the same look that touch are one.
    shown, last = [], None
    for m in cells:
        if m is None:
            last = None
            continue
        cls = "clip-fold" + ((" mixed" if m["cut"] else "") if m["kept"] else " deleted")
        if last and last[0] == cls and m["from"] <= last[2]:
            last[2] = max(last[2], m["to"])
            continue
        last = [cls, m["from"], m["to"]]
        shown.append(last)
    return blocks, sorted(((c, a / width * 100, (b - a) / width * 100) for c, a, b in shown), key=lambda m: m[1])


def test_a_long_edit_folds_exactly_the_narrow_clips(app, home, sermon, tmp_path):
    # 1,400 clips of very different lengths, some with gaps between them, about a third cut.
    rng = random.Random(7)
    segments, t = [], 0.0
    while len(segments) < 1400 and t < SERMON_SECONDS - 3:
        roll = rng.random()
        length = rng.uniform(0.3, 2.0) if roll < 0.04 else rng.uniform(0.02, 0.2) if roll < 0.15 else rng.uniform(0.002, 0.02)
        if rng.random() < 0.05:
            t += rng.uniform(0.005, 0.1)
        segments.append({"id": f"seg_{len(segments)}", "start": round(t, 4), "end": round(t + length, 4),
                         "isDeleted": rng.random() < 0.35})
        t = round(t + length, 4)
    assert len(segments) > 600
    open_project_doc(app, home, tmp_path, sermon, "folds", segments=segments)
    zoom = "const z = document.getElementById('zoomSlider'); z.value = arguments[0]; z.dispatchEvent(new Event('input'));"
    read_row = ("const c = document.getElementById('timelineTrackContainer');"
                "return { width: HomilEditor.contentWidth(), visible: c.clientWidth, scroll: c.scrollLeft,"
                " duration: HomilEditor.videoState().duration,"
                " blocks: [...document.querySelectorAll('#timelineSegments .clip')].map((b) => b.dataset.id),"
                " marks: [...document.querySelectorAll('#timelineSegments .clip-fold')]"
                "   .map((m) => [m.className, parseFloat(m.style.left), parseFloat(m.style.width)]) };")
    try:
        for z in (100, 250, 1000):
            app.js(zoom, z)
            for where in (0, 0.5, 1):
                app.js_async("const c = document.getElementById('timelineTrackContainer');"
                             "c.scrollLeft = (c.scrollWidth - c.clientWidth) * args[0];"
                             "for (let k = 0; k < 3; k++) await new Promise((ok) => requestAnimationFrame(() => ok()));",
                             where)
                row = app.js(read_row)
                blocks, marks = expected_clip_row(segments, row["duration"], row["width"], row["visible"], row["scroll"])
                assert set(row["blocks"]) == blocks, (z, where)
                got = sorted(row["marks"], key=lambda m: m[1])
                assert [m[0] for m in got] == [m[0] for m in marks], (z, where)
                for (_, left, width), (_, want_left, want_width) in zip(got, marks):
                    assert left == pytest.approx(want_left, abs=1e-6) and width == pytest.approx(want_width, abs=1e-6)
    finally:
        app.js("document.getElementById('timelineTrackContainer').scrollLeft = 0")
        app.js(zoom, 100)
    app.click("btnResetCuts")


def test_crowded_overlays_in_a_long_row_fold_into_marks(app, home, sermon, tmp_path):
    # 350 overlays a tenth of a second apart, then 10 two seconds apart.
    crowded = [{"reference": f"C {k}", "translation": "KJV", "text": "x", "theme": "full-card",
                "startTime": round(k * 0.1, 3), "endTime": round(k * 0.1 + 0.05, 3)} for k in range(350)]
    spread = [{"reference": f"S {k}", "translation": "KJV", "text": "x", "theme": "full-card",
               "startTime": 40 + 2 * k, "endTime": 41 + 2 * k} for k in range(10)]
    open_project_doc(app, home, tmp_path, sermon, "crowded", overlays=crowded + spread)
    zoom = "const z = document.getElementById('zoomSlider'); z.value = arguments[0]; z.dispatchEvent(new Event('input'));"
    markers = "return [...document.querySelectorAll('#timelineOverlayTrack .overlay-marker')].map((m) => m.textContent)"
    folds = ("return [...document.querySelectorAll('#timelineOverlayTrack .overlay-fold')]"
             ".map((m) => [parseFloat(m.style.left), parseFloat(m.style.width)])")
    try:
        # At 1x the crowded ones are one mark under the last of them; the spread ones are markers.
        assert sorted(app.js(markers)) == sorted(["C 349"] + [f"S {k}" for k in range(10)])
        (left, width), = app.js(folds)
        assert left == pytest.approx(0, abs=0.01)
        assert (left + width) * SERMON_SECONDS / 100 == pytest.approx(34.9, abs=0.5)
        # A press on the mark is a press on the timeline: the playhead goes there.
        row = app.js("return document.getElementById('timelineOverlayTrack').getBoundingClientRect().toJSON()")
        ActionChains(app.driver).move_to_element_with_offset(app.el("timelineOverlayTrack"),
                                                             int(row["width"] * (10 / 60 - 0.5)), 0).click().perform()
        assert app.js("return document.getElementById('mainVideo').currentTime") == pytest.approx(10, abs=0.5)
        # At 10x they stand apart: markers near the view, nothing folded, nothing far off drawn.
        app.js(zoom, 1000)
        drawn = app.js(markers)
        assert app.js(folds) == []
        assert "C 0" in drawn and "S 9" not in drawn and 50 < len(drawn) < 350
    finally:
        app.js(zoom, 100)
    open_project_doc(app, home, tmp_path, sermon, "no-overlays", overlays=[])


def test_a_playhead_drag_shows_the_resize_cursor_over_the_page(app):
    app.seek(30)
    ActionChains(app.driver).click_and_hold(app.el("playhead")).move_by_offset(-120, 0).perform()
    under = ("const e = document.elementFromPoint(200, 20);"
             "return e && [e.className, getComputedStyle(e).cursor]")
    try:
        assert app.js(under) == ["drag-cursor-cover", "ew-resize"]
        # The time under the pointer keeps following it, as the playhead does.
        app.wait_for("const tip = document.getElementById('timelineHoverTooltip');"
                     "return !tip.hidden && tip.textContent === document.getElementById('timecodeInput').value")
    finally:
        ActionChains(app.driver).release().perform()
    assert app.js(under)[0] != "drag-cursor-cover"
    app.wait_for("return !HomilEditor.videoState().seekInFlight", timeout=5)


def test_the_badge_follows_a_trim_drag_and_stays_through_a_zoom(app):
    reset_cuts(app)
    app.js("HomilEditor.deleteSourceRange(20, 40)")
    app.seek(50)
    assert app.text("outputTimeBadge") == "FINAL 00:30.00 / 00:40.00"
    # The first clip's end dragged back to about 10 s leaves a gap that is not in the output.
    handle = app.driver.find_element("css selector", '#timelineSegments .clip[data-id] .trim-end')
    drag_to(app, handle, 1 / 6)
    want = app.js("return 'FINAL ' + HomilEditor.formatTime(HomilEditor.outputTimeAt(50)) + ' / '"
                  " + HomilEditor.formatTime(HomilEditor.outputDuration())")
    assert want != "FINAL 00:30.00 / 00:40.00"
    app.seek(50)
    assert app.text("outputTimeBadge") == want
    zoom = "const z = document.getElementById('zoomSlider'); z.value = arguments[0]; z.dispatchEvent(new Event('input'));"
    for z in (500, 100):
        app.js(zoom, z)
        assert app.text("outputTimeBadge") == want
    reset_cuts(app)
