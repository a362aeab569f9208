"""Export from the page: the request built from the edit (times on the output timeline), the
export dialog's three states with real renders, clip renders, the MP3, the Publish Pack, the
chapter list, and reveals answered by a stand-in file manager on the session bus."""

import json
import subprocess
import time
from pathlib import Path
from urllib.parse import unquote

import pytest

from conftest import SHOTS, ffprobe, luma_mean, make_audio, make_video, png_size, streams, uri

PAYLOAD_KEYS = [
    "sourcePath", "segments", "overlays", "resolution", "normalizeAudio", "format", "mobileFraming",
    "outputName", "videoVolume", "musicTrack", "extraClips", "overlayAnimation", "videoCodec",
    "videoBitrateKbps", "frameRate", "container", "muteAudio", "audioCodec", "audioBitrateKbps",
]

def system_clipboard():
    """The text on the display's clipboard, read as another application would paste it."""
    script = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk;"
              "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")
    return subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=20).stdout


# ---- driving the editor ----

def set_overlays(app, *items):
    """Replaces the overlay list through its own controls: items (reference, start, end[, theme])."""
    app.js("""
      for (const b of [...document.querySelectorAll('#activeOverlaysList .overlay-delete')]) b.click();
      for (const [reference, start, end, theme] of arguments[0]) {
        document.querySelector(`#themeCards [data-theme="${theme}"]`).click();
        HomilEditor.addOverlay(reference, 'KJV', 'In the beginning was the Word.', start, end);
      }
      document.querySelector('#themeCards [data-theme="frosted-lower-third"]').click();
    """, [[r[0], r[1], r[2], r[3] if len(r) > 3 else "frosted-lower-third"] for r in items])


def set_format(app, value):
    app.js("""const f = document.getElementById('exportFormatSelect');
              if (f.value !== arguments[0]) { f.value = arguments[0]; f.dispatchEvent(new Event('change', {bubbles: true})); }""",
           value)


def set_music_times(app, start, end):
    app.js("""
      const s = document.getElementById('musicStartInput'), e = document.getElementById('musicEndInput');
      s.value = arguments[0]; e.value = arguments[1];
      s.dispatchEvent(new Event('change')); e.dispatchEvent(new Event('change'));
    """, start, end)


def choose_export_folder(app, home, folder):
    if folder is None:
        app.press_control("btnUseDefaultFolder")
    else:
        home.answer_dialogs(str(folder))
        app.press_control("btnChooseExportFolder")
        app.wait_for("return HomilEditor.settings().exportFolder === arguments[0]".replace("arguments[0]", json.dumps(str(folder))))


def reset_edit(app):
    """Back to one kept segment, no overlays, no music, default dialog choices."""
    app.click("btnResetCuts")
    set_overlays(app)
    set_format(app, "widescreen")
    app.js("document.getElementById('exportFilenameInput').value = 'Church_Sermon_Edited'")
    if app.js("return !!HomilEditor.audioState().music"):
        app.press_control("btnRemoveMusic")
    app.watch_dialogs()


def payload(app, overrides=None):
    # As JSON text, so the key order survives the trip.
    return json.loads(app.js_async("return JSON.stringify(await HomilEditor.buildExportPayload(args[0]))", overrides))


def modal_open(app):
    return app.js("return document.getElementById('exportModal').classList.contains('active')")


def duration(info):
    return float(info["format"]["duration"])


def times(overlays):
    return [(round(o["startTime"], 3), round(o["endTime"], 3)) for o in overlays]


SERMON_SECONDS = 64


@pytest.fixture(scope="module")
def sermon():
    return make_video("export-sermon.mp4", seconds=SERMON_SECONDS, size="320x180")


@pytest.fixture(scope="module")
def loaded(app, home, sermon):
    """The sermon loaded; answers what the export controls said before it was."""
    app.watch_dialogs()
    app.click("btnExport")
    app.press_control("btnExportAudio")
    app.press_control("btnPublishPack")
    before = [a[1] for a in app.alerts()]
    app.load_video(sermon)
    return before


# ---- the request ----

def test_without_a_video_every_export_says_so(loaded, app):
    assert loaded == [
        "Please load a video first before exporting.",
        "Load a sermon video first.",
        "Load a sermon video first.",
    ]
    assert not modal_open(app)


def test_request_without_cuts(loaded, app, sermon):
    reset_edit(app)
    set_overlays(app, ("John 3:16", 5, 9), ("Psalm 23:1", 12, 20, "full-card"))
    p = payload(app)
    assert list(p.keys()) == PAYLOAD_KEYS
    assert p["sourcePath"] == str(sermon)
    assert p["segments"] == [{"start": 0, "end": pytest.approx(SERMON_SECONDS, abs=0.05)}]
    assert times(p["overlays"]) == [(5, 9), (12, 20)]
    assert [o["isFullCard"] for o in p["overlays"]] == [False, True]
    assert all(o["pngBase64"].startswith("data:image/png;base64,") for o in p["overlays"])
    assert (p["resolution"], p["format"], p["mobileFraming"]) == ("source", "widescreen", "follow")
    assert p["normalizeAudio"] is True and p["videoVolume"] == 1 and p["musicTrack"] is None
    assert p["extraClips"] == [] and p["overlayAnimation"] == "fade"
    assert [p[k] for k in PAYLOAD_KEYS[12:]] == ["h264", None, None, "mp4", False, "aac", 192]
    assert p["outputName"] == "Church_Sermon_Edited"


def test_request_times_follow_the_cut(loaded, app, home):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(10, 20)")
    set_overlays(app, ("John 1:1", 5, 25), ("John 1:2", 12, 18), ("John 1:3", 22, 24))
    p = payload(app)
    assert p["segments"] == [{"start": 0, "end": 10}, {"start": 20, "end": pytest.approx(SERMON_SECONDS, abs=0.05)}]
    # Across the cut: one continuous range; wholly inside it: not sent.
    assert times(p["overlays"]) == [(5, 15), (12, 14)]
    music = make_audio("export-music.mp3", seconds=10)
    home.answer_dialogs(str(music))
    app.press_control("btnSelectMusic")
    app.wait_for("return !!HomilEditor.audioState().music")
    cases = [("00:12.00", "00:18.00", None), ("00:05.00", "00:25.00", (5, 15)),
             ("00:00.00", "00:00.00", (0, SERMON_SECONDS - 10))]
    for start, end, expected in cases:
        set_music_times(app, start, end)
        track = payload(app)["musicTrack"]
        if expected is None:
            assert track is None, (start, end)
            continue
        assert (track["startTime"], round(track["endTime"])) == expected, (start, end)
        assert track["sourcePath"] == str(music) and track["volume"] == pytest.approx(0.3)
    app.press_control("btnRemoveMusic")


def test_name_folder_and_overrides(loaded, app, home):
    reset_edit(app)
    app.js("document.getElementById('exportFilenameInput').value = '   '")
    p = payload(app)
    assert p["outputName"] == "" and "outputDir" not in p
    folder = home.root / "Exports"
    folder.mkdir(exist_ok=True)
    choose_export_folder(app, home, folder)
    try:
        p = payload(app)
        assert list(p.keys()) == PAYLOAD_KEYS + ["outputDir"] and p["outputDir"] == str(folder)
        p = payload(app, {"outputDir": "/elsewhere", "outputName": "Pack"})
        assert (p["outputDir"], p["outputName"]) == ("/elsewhere", "Pack")
        assert list(p.keys()) == PAYLOAD_KEYS + ["outputDir"]
    finally:
        choose_export_folder(app, home, None)


# ---- chapters ----

CHAPTER_CASES = [
    # (overlays, deleted range, list)
    ([("A 1:1", 5, 8), ("B 1:1", 30, 33), ("C 1:1", 60, 63)], None, "0:00 Welcome\n0:30 B 1:1\n1:00 C 1:1"),
    ([("B 1:1", 50, 52), ("A 1:1", 20, 22)], None, "0:00 Welcome\n0:20 A 1:1\n0:50 B 1:1"),
    ([("A 1:1", 30, 33)], None, ""),
    # Equal starts keep their list order; the 10-second rule compares unrounded times.
    ([("Q 1:1", 40, 42), ("P 1:1", 40, 41), ("R 1:1", 52, 54)], None, "0:00 Welcome\n0:40 Q 1:1\n0:52 R 1:1"),
    ([("A 1:1", 10, 11), ("B 1:1", 19.5, 20), ("C 1:1", 20.2, 21)], None, "0:00 Welcome\n0:10 A 1:1\n0:20 C 1:1"),
    ([("A 1:1", 9.99, 11), ("B 1:1", 30, 31)], None, ""),
    # Kept 0..10 and 20..: 22 s is marked at 12 s; one wholly in the cut gives no mark.
    ([("Late 1:1", 35, 36), ("Gone 1:1", 12, 18), ("Mid 1:1", 22, 24)], (10, 20), "0:00 Welcome\n0:12 Mid 1:1\n0:25 Late 1:1"),
]


def test_chapter_list(loaded, app):
    for overlays, cut, expected in CHAPTER_CASES:
        reset_edit(app)
        if cut:
            app.js("HomilEditor.deleteSourceRange(arguments[0], arguments[1])", *cut)
        set_overlays(app, *overlays)
        assert app.js("return HomilEditor.buildChapterList()") == expected, overlays
    # With every segment deleted there is no list.
    reset_edit(app)
    set_overlays(app, *CHAPTER_CASES[0][0])
    app.js("HomilEditor.deleteSourceRange(0, arguments[0])", SERMON_SECONDS)
    assert app.js("return HomilEditor.buildChapterList()") == ""


def test_chapters_button(loaded, app):
    reset_edit(app)
    app.js("HomilEditor.pushNavScreen('aiSuggestSection', 'AI Suggestions')")
    try:
        assert app.text("btnChapters") == "Copy YouTube Chapters"
        app.click("btnChapters")
        assert app.text("btnChapters") == "Needs three or more overlays"
        app.wait_for("return document.getElementById('btnChapters').textContent === 'Copy YouTube Chapters'", timeout=5)
        set_overlays(app, ("John 3:16", 12, 15), ("Romans 8:28", 24, 27))
        app.click("btnChapters")
        label = app.wait_for("const t = document.getElementById('btnChapters').textContent;"
                             "return t !== 'Copy YouTube Chapters' ? t : null", timeout=5)
        assert label == "Copied — paste into the description"
        assert system_clipboard() == "0:00 Welcome\n0:12 John 3:16\n0:24 Romans 8:28"
    finally:
        app.js("HomilEditor.popNavScreen()")


# ---- real renders ----

def save_frame(path, at, name):
    shot = SHOTS / f"{name}.png"
    SHOTS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", str(at), "-i", str(path), "-frames:v", "1", str(shot)],
                   check=True)
    return shot


def test_dialog_renders_and_reveals(loaded, app, home, file_manager):
    reset_edit(app)
    app.watch_requests()
    app.js("HomilEditor.deleteSourceRange(10, 20); HomilEditor.deleteSourceRange(30, 60)")
    set_overlays(app, ("John 3:16", 2, 8), ("Psalm 23:1", 8, 25, "gold-banner"))
    app.press_control("btnToggleLogo")
    app.js("document.getElementById('exportFilenameInput').value = 'Wide Cut'")
    try:
        app.open_export()
        assert modal_open(app)
        source = app.js("return HomilEditor.videoState().duration")
        assert app.text("exportFinalLength") == (
            "Final video: 00:24.00 — " + app.js("return HomilEditor.formatTime(arguments[0])", source - 24)
            + " of deleted sections will be removed.")
        assert not app.visible("exportProgressSection") and not app.visible("exportResultSection")
        assert not app.visible("burnCaptionsRow")
        assert app.visible("btnStartRender") and app.text("btnStartRender") == "Start Render"
        app.screenshot("export-dialog-choices")
        app.click("btnStartRender")
        assert app.visible("exportProgressSection") and not app.visible("btnStartRender")
        app.wait_for("return parseInt(document.getElementById('progressPercentText').textContent) > 0", timeout=60)
        app.screenshot("export-dialog-progress")
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=120)
        assert not app.visible("exportProgressSection")
        out = home.videos / "Homilux" / "Wide_Cut.mp4"
        assert app.js("return document.getElementById('exportOutputPath').value") == str(out)
        assert app.el("exportOutputPath").get_attribute("title") == "Click to select the whole path"
        app.click("exportOutputPath")
        assert app.js("const e = document.getElementById('exportOutputPath');"
                      "return e.selectionStart === 0 && e.selectionEnd === e.value.length")
        assert app.text("btnDownloadVideoText") == "Show in Files"
        app.screenshot("export-dialog-done")
        info = ffprobe(out)
        video = streams(info, "video")[0]
        assert float(streams(info, "audio")[0]["duration"]) == pytest.approx(24, abs=0.1)
        # The render keeps an image that lasts to the very end 0.5 s longer than the cut, so
        # the picture may run on by that much after the sound.
        assert 23.9 <= float(video["duration"]) <= 24.6
        assert (video["width"], video["height"]) == (320, 180)
        assert len(streams(info, "audio")) == 1
        sent = app.last_request()
        # Two cards on the output timeline, then the logo over the whole video.
        assert times(sent["overlays"])[:2] == [(2, 8), (8, 15)] and len(sent["overlays"]) == 3
        # The card's dark bar lies over the lower part of the picture at 4 s; at 20 s (no card)
        # the test picture shows there.
        bar = (0.2, 0.8, 0.8, 0.92)
        assert luma_mean(out, 4, bar) < luma_mean(out, 20, bar) - 20
        save_frame(out, 4, "export-frame-wide")
        shown = len(file_manager.items())
        app.click("btnDownloadVideo")
        assert file_manager.wait_for(shown + 1)[-1] == uri(out)
        app.click("btnCancelExport")
        assert not modal_open(app)

        # Mobile: 1080×1920, and the dialog starts over at its choices.
        app.click("btnResetCuts")
        app.js("HomilEditor.deleteSourceRange(10, arguments[0])", SERMON_SECONDS)
        set_format(app, "mobile")
        app.js("document.getElementById('exportFilenameInput').value = 'Tall Cut'")
        app.open_export()
        assert app.visible("btnStartRender") and not app.visible("exportResultSection")
        app.click("btnStartRender")
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=240)
        tall = home.videos / "Homilux" / "Tall_Cut.mp4"
        info = ffprobe(tall)
        video = streams(info, "video")[0]
        assert (video["width"], video["height"]) == (1080, 1920)
        assert float(streams(info, "audio")[0]["duration"]) == pytest.approx(10, abs=0.1)
        assert 9.9 <= float(video["duration"]) <= 10.6
        assert app.last_request()["format"] == "mobile"
        save_frame(tall, 4, "export-frame-mobile")
        app.click("btnCancelExport")
    finally:
        app.press_control("btnToggleLogo")
        set_format(app, "widescreen")


def test_final_length_counts_appended_clips(loaded, app, home):
    """The export dialog's final length and the FINAL badge count an appended clip, as the
    rendered file does."""
    reset_edit(app)
    outro = make_video("export-outro.mp4", seconds=5, size="320x180")
    app.js("HomilEditor.pushNavScreen('videoClipsSection', 'Video Clips & Sequence')")
    home.answer_dialogs(str(outro))
    app.click("btnAddClip")
    app.wait_for("return HomilEditor.audioState().clips.length === 1 && HomilEditor.audioState().clips[0].duration > 0")
    fmt = lambda t: app.js("return HomilEditor.formatTime(arguments[0])", t)
    source = app.js("return HomilEditor.videoState().duration")
    clip = app.js("return HomilEditor.audioState().clips[0].duration")
    try:
        app.open_export()
        assert app.text("exportFinalLength") == "Final video: " + fmt(source + clip)
        app.click("btnCancelExport")
        app.js("HomilEditor.deleteSourceRange(10, 20)")
        app.wait_for("return !document.getElementById('outputTimeBadge').hidden")
        assert app.text("outputTimeBadge").endswith(" / " + fmt(source - 10 + clip))
        app.js("document.getElementById('exportFilenameInput').value = 'With Outro'")
        app.open_export()
        assert app.text("exportFinalLength") == (
            "Final video: " + fmt(source - 10 + clip) + " — 00:10.00 of deleted sections will be removed.")
        app.click("btnStartRender")
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=180)
        out = Path(app.js("return document.getElementById('exportOutputPath').value"))
        app.click("btnCancelExport")
        assert duration(ffprobe(out)) == pytest.approx(source - 10 + clip, abs=0.3)
    finally:
        app.driver.find_element("css selector", "#clipList [data-clip-id]").click()
        app.wait_for("return HomilEditor.audioState().clips.length === 0")
        app.js("HomilEditor.popNavScreen()")
        reset_edit(app)
    # Without the clip the badge counts the kept footage alone again.
    app.js("HomilEditor.deleteSourceRange(10, 20)")
    app.wait_for("return document.getElementById('outputTimeBadge').textContent.endsWith(' / ' + arguments[0])"
                 .replace("arguments[0]", json.dumps(fmt(source - 10))))
    reset_edit(app)


def test_failed_render_alerts_and_closes(loaded, app, home):
    reset_edit(app)
    gone = make_audio("export-gone.mp3", seconds=5, tone=330)
    home.answer_dialogs(str(gone))
    app.press_control("btnSelectMusic")
    app.wait_for("return !!HomilEditor.audioState().music")
    moved = gone.with_name("export-gone-moved.mp3")
    gone.rename(moved)
    try:
        app.open_export()
        app.click("btnStartRender")
        message = app.last_alert()
        assert message.startswith("Video rendering failed: ") and len(message) > len("Video rendering failed: ")
        assert not modal_open(app)
        app.open_export()
        assert app.visible("btnStartRender") and not app.visible("exportProgressSection")
        app.click("btnCancelExport")
    finally:
        moved.rename(gone)
        app.press_control("btnRemoveMusic")


def test_clip_render_sorted_and_not_revealed(loaded, app, home, file_manager):
    reset_edit(app)
    app.watch_requests()
    set_overlays(app, ("Inside 1:1", 41, 43), ("Outside 1:1", 25, 30))
    shown = len(file_manager.items())
    app.track_calls()
    result = app.js_async("""
      return await new Promise((resolve) => {
        HomilEditor.exportClip({ranges: [{start: 40, end: 50}, {start: 10, end: 20}], title: 'Grace',
          deliver: false, onProgress: () => {}, onDone: (r) => resolve({done: r.outputPath}),
          onFailed: (m) => resolve({failed: m})});
      });
    """)
    assert "done" in result, result
    sent = app.last_request()
    assert sent["segments"] == [{"start": 10, "end": 20}, {"start": 40, "end": 50}]
    assert sent["outputName"] == "Clip_Grace"
    for key in ("captionsAss", "musicTrack", "extraClips", "outputDir"):
        assert key not in sent
    assert times(sent["overlays"]) == [(11, 13)]
    full = payload(app)
    for key in PAYLOAD_KEYS[12:] + ["resolution", "format", "mobileFraming", "videoVolume", "overlayAnimation"]:
        assert sent[key] == full[key], key
    out = Path(result["done"])
    assert out == home.videos / "Homilux" / "Clip_Grace.mp4"
    assert duration(ffprobe(out)) == pytest.approx(20, abs=0.3)
    # A reveal is answered once the file manager has been asked: every call the page made is
    # answered, and the file manager was asked nothing.
    app.wait_answered()
    assert len(file_manager.items()) == shown


def test_audio_only(loaded, app, home, file_manager):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(0, 12); HomilEditor.deleteSourceRange(30, arguments[0])", SERMON_SECONDS)
    app.js("document.getElementById('exportFilenameInput').value = 'Podcast'")
    shown = len(file_manager.items())
    app.open_export()
    app.click("btnExportAudio")
    assert app.text("btnExportAudio") == "Writing MP3…"
    assert app.js("return document.getElementById('btnExportAudio').disabled")
    mp3 = home.videos / "Homilux" / "Podcast.mp3"
    assert app.last_alert() == f"MP3 saved to {mp3}"
    assert app.text("btnExportAudio") == "Export Audio Only (MP3)"
    assert not app.js("return document.getElementById('btnExportAudio').disabled")
    info = ffprobe(mp3)
    assert duration(info) == pytest.approx(18, abs=0.3)
    assert streams(info, "audio")[0]["codec_name"] == "mp3" and not streams(info, "video")
    assert file_manager.wait_for(shown + 1)[-1] == uri(mp3)
    app.click("btnCancelExport")


def test_publish_pack(loaded, app, home, file_manager):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(30, arguments[0])", SERMON_SECONDS)
    app.js("document.getElementById('exportFilenameInput').value = 'Easter Sunday.mp4'")
    shown = len(file_manager.items())
    app.press_control("btnPublishPack")
    labels = set()
    deadline = time.monotonic() + 180
    while not app.alerts() and time.monotonic() < deadline:
        labels.add(app.text("btnPublishPack"))
        time.sleep(0.02)
    folder = home.videos / "Homilux" / "Easter_Sunday"
    assert app.alerts()[-1][1] == (f"Published to {folder}\n\nSkipped: thumbnail (none composed), "
                                   "chapters (fewer than three overlays), blog post (no transcript)")
    assert any(label.startswith("Rendering the video") for label in labels), labels
    assert app.text("btnPublishPack") == "Published"
    assert not app.js("return document.getElementById('btnPublishPack').disabled")
    app.wait_for("return document.getElementById('btnPublishPack').textContent"
                 " === 'Publish Pack — Video, Audio, Thumbnail & Blog'", timeout=5)
    assert sorted(p.name for p in folder.iterdir()) == ["Easter_Sunday.mp3", "Easter_Sunday.mp4"]
    assert duration(ffprobe(folder / "Easter_Sunday.mp4")) == pytest.approx(30, abs=0.3)
    assert duration(ffprobe(folder / "Easter_Sunday.mp3")) == pytest.approx(30, abs=0.3)
    assert file_manager.wait_for(shown + 1)[-1] == uri(folder)

    # Published again, with three chapters: a folder of its own, so nothing of the earlier pack
    # or of the user's own files in its folder is replaced.
    (folder / "Easter_Sunday_blog.md").write_text("my own notes")
    earlier = {p.name: p.read_bytes() for p in folder.iterdir()}
    set_overlays(app, ("John 3:16", 12, 14), ("Romans 8:28", 24, 26))
    app.watch_dialogs()
    app.press_control("btnPublishPack")
    message = app.last_alert(timeout=180)
    again = folder.with_name("Easter_Sunday (2)")
    assert message == f"Published to {again}\n\nSkipped: thumbnail (none composed), blog post (no transcript)"
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == earlier
    assert sorted(p.name for p in again.iterdir()) == ["Easter_Sunday.mp3", "Easter_Sunday.mp4",
                                                      "Easter_Sunday_chapters.txt"]
    # Every file of the pack carries the one cleaned name.
    assert (again / "Easter_Sunday_chapters.txt").read_text() == "0:00 Welcome\n0:12 John 3:16\n0:24 Romans 8:28"
    assert unquote(file_manager.wait_for(shown + 2)[-1]) == f"file://{again}"


def open_project_over(app, home, project, video):
    """Opens a project file through Open Project (its dialog answered), over unsaved work."""
    home.answer_dialogs(str(project))
    app.press_control("btnOpenProject")
    app.wait_for("const s = HomilEditor.videoState(); return s.path === %s && s.duration > 0" % json.dumps(str(video)),
                 message=f"{project.name} was not opened")


def test_a_pack_is_the_edit_publish_was_pressed_on(loaded, app, home, sermon, file_manager):
    """Each step of a pack after the video (the MP3, the picture, the chapters) is made from what
    the editor held when Publish was pressed, whatever is done while the video renders."""
    other = make_video("export-other.mp4", seconds=12, size="320x180", tone=880)
    project = home.root / "other-week.homilux"
    project.write_text(json.dumps({"format": "homilux-project", "version": 1, "title": "Other Week",
                                   "source": {"path": str(other)}}))
    meanwhile = [
        # (the pack's name, what is done while its video renders)
        ("Snap_Cut", lambda: app.js("HomilEditor.deleteSourceRange(12, 24)")),
        ("Snap_Video", lambda: app.load_video(other, wait="adopted")),
        ("Snap_Project", lambda: open_project_over(app, home, project, other)),
    ]
    try:
        for name, act in meanwhile:
            if app.js("return HomilEditor.videoState().path") != str(sermon):
                app.load_video(sermon)
            reset_edit(app)
            app.js("HomilEditor.deleteSourceRange(24, arguments[0])", SERMON_SECONDS)
            set_overlays(app, ("John 3:16", 10, 12), ("Romans 8:28", 21, 23))
            app.js("document.getElementById('exportFilenameInput').value = arguments[0]", name)
            app.press_control("btnThumbGrab")
            app.wait_for("return !!HomilEditor.thumbnailImageData()", timeout=30)
            app.hold_next_render_end()
            app.press_control("btnPublishPack")
            app.wait_render_end_held()
            assert app.text("btnPublishPack").startswith("Rendering the video"), name
            act()
            app.release_render_end()
            folder = home.videos / "Homilux" / name
            message = app.last_alert("alert", timeout=180)
            # The MP3 is the pack's 24 s of the sermon, beside its video (neither the 12 s left
            # by the later cut nor the other video's 12 s).
            assert duration(ffprobe(folder / f"{name}.mp3")) == pytest.approx(24, abs=0.3), name
            assert duration(ffprobe(folder / f"{name}.mp4")) == pytest.approx(24, abs=0.6), name
            assert message == f"Published to {folder}\n\nSkipped: blog post (no transcript)", name
            assert sorted(p.name for p in folder.iterdir()) == sorted(
                f"{name}{suffix}" for suffix in (".mp4", ".mp3", "_chapters.txt", "_thumbnail.png")), name
            assert (folder / f"{name}_chapters.txt").read_text() == "0:00 Welcome\n0:10 John 3:16\n0:21 Romans 8:28"
            assert png_size(folder / f"{name}_thumbnail.png") == (1280, 720)
    finally:
        app.release_render_end()
        if app.js("return HomilEditor.videoState().path") != str(sermon):
            app.load_video(sermon)


def test_the_dialog_renders_the_edit_start_render_found(loaded, app, home):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(20, arguments[0])", SERMON_SECONDS)
    app.js("document.getElementById('exportFilenameInput').value = 'Snap Dialog'")
    set_overlays(app, ("John 3:16", 2, 6))
    app.open_export()
    # Start Render, and at once (while its overlay images are still being made) more is cut and
    # the name and size are changed: the render is the edit as the press found it.
    app.js("document.getElementById('btnStartRender').click();"
           "HomilEditor.deleteSourceRange(5, 20);"
           "document.getElementById('exportFilenameInput').value = 'Snap Later';"
           "const f = document.getElementById('exportResSelect'); f.value = '480p';"
           "f.dispatchEvent(new Event('change', {bubbles: true}));")
    try:
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=180)
        out = home.videos / "Homilux" / "Snap_Dialog.mp4"
        assert app.js("return document.getElementById('exportOutputPath').value") == str(out)
        info = ffprobe(out)
        assert duration(info) == pytest.approx(20, abs=0.6)
        assert (streams(info, "video")[0]["width"], streams(info, "video")[0]["height"]) == (320, 180)
        app.click("btnCancelExport")
    finally:
        app.js("const f = document.getElementById('exportResSelect'); f.value = 'source';"
               "f.dispatchEvent(new Event('change', {bubbles: true}));")


# Each request's overlay images: their PNG size, and whether each is byte for byte the image of
# its overlay built alone at the given size afterwards.
REQUEST_IMAGES = """
  const pngSize = (url) => {
    const head = atob(url.slice('data:image/png;base64,'.length, 'data:image/png;base64,'.length + 44));
    const word = (at) => [0, 1, 2, 3].reduce((n, i) => n * 256 + head.charCodeAt(at + i), 0);
    return [word(16), word(20)];
  };
  const out = {};
  for (const request of window.__requests) {
    const [w, h] = arguments[0][request.format];
    const alone = new Map((await HomilEditor.buildOverlayPngPayload(w, h)).map((o) => [o.startTime, o.pngBase64]));
    out[request.format] = request.overlays.map((o) => ({size: pngSize(o.pngBase64),
                                                         alone: alone.get(o.startTime) === o.pngBase64}));
  }
  return out;
""".replace("arguments[0]", "args[0]")


def test_exports_side_by_side_each_get_images_of_their_own_size(loaded, app, home, file_manager):
    """A vertical Publish Pack and a widescreen render pressed together, while the pack's images
    are still being encoded: every image each one sends is its own size, drawn for it."""
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(4, arguments[0])", SERMON_SECONDS)
    # More images than the encoders take at once, so the pack's encoding waits part way.
    count = 16
    set_overlays(app, *[(f"John 1:{i + 1}", i * 0.25, i * 0.25 + 0.5) for i in range(count)])
    app.js("document.getElementById('exportFilenameInput').value = 'Side_Sizes'")
    app.watch_requests()
    app.open_export()
    try:
        app.js("""const f = document.getElementById('exportFormatSelect');
                  const choose = (v) => { f.value = v; f.dispatchEvent(new Event('change', {bubbles: true})); };
                  choose('mobile');
                  document.getElementById('btnPublishPack').click();
                  choose('widescreen');
                  document.getElementById('btnStartRender').click();""")
        folder = home.videos / "Homilux" / "Side_Sizes"
        assert app.last_alert("alert", timeout=240).startswith(f"Published to {folder}\n\nSkipped: ")
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=240)
        assert app.js("return window.__requests.map((r) => r.format).sort()") == ["mobile", "widescreen"]
        sizes = {"mobile": [1080, 1920], "widescreen": [320, 180]}
        images = app.js_async(REQUEST_IMAGES, sizes)
        for fmt, size in sizes.items():
            assert images[fmt] == [{"size": size, "alone": True}] * count, fmt
        assert streams(ffprobe(folder / "Side_Sizes.mp4"), "video")[0]["height"] == 1920
        app.click("btnCancelExport")
    finally:
        set_format(app, "widescreen")
        if modal_open(app):
            app.click("btnCancelExport")


def test_a_pack_that_cannot_be_written_writes_nothing(loaded, app, home):
    reset_edit(app)
    app.watch_requests()
    # A name the folder takes but the thumbnail's name is too long for: refused before the render.
    name = "A" * 245
    (home.videos / "Homilux").mkdir(parents=True, exist_ok=True)
    app.js("document.getElementById('exportFilenameInput').value = arguments[0]", name)
    before = sorted(p.name for p in (home.videos / "Homilux").iterdir())
    app.press_control("btnPublishPack")
    folder = home.videos / "Homilux" / name
    assert app.last_alert(timeout=60) == (
        f"Publish failed: Could not write {folder}/{name}_thumbnail.png: File name too long")
    assert sorted(p.name for p in (home.videos / "Homilux").iterdir()) == before
    assert app.js("return window.__requests") == []


PACK_NAMES = [
    # (Output Filename, project title, the name every file of the pack carries)
    ("John 3.16", "", "John_3_16"),
    ("Rev. Smith on Grace", "", "Rev__Smith_on_Grace"),
    ("Easter Sunday.MP4", "", "Easter_Sunday"),
    ("Faith/Works", "", "Faith_Works"),
    ("  ", "../Escape", "___Escape"),
    ("", "a\\b\u0000c", "a_b_c"),
    ("..", "", "Homilux_export"),
    ("", "", "Sermon"),
    # Titles in other scripts keep their letters, so each pack has a name of its own.
    ("Ψαλμοί 23", "", "Ψαλμοί_23"),
    ("", "Псалом 23", "Псалом_23"),
]


def test_pack_names_are_plain_file_names(loaded, app):
    for filename, title, expected in PACK_NAMES:
        app.js("document.getElementById('exportFilenameInput').value = arguments[0];"
               "document.getElementById('projectTitleInput').value = arguments[1];", filename, title)
        assert app.js("return HomilEditor.publishName()") == expected, (filename, title)
    app.js("document.getElementById('projectTitleInput').value = ''")


def test_a_hostile_project_publishes_inside_its_folder(loaded, app, home, sermon):
    reset_edit(app)
    packs = home.root / "Packs"
    packs.mkdir(exist_ok=True)
    choose_export_folder(app, home, packs)
    card = {"translation": "KJV", "text": "Grace.", "theme": "frosted-lower-third"}
    doc = {
        "format": "homilux-project", "version": 1, "title": "../Escape", "source": {"path": str(sermon)},
        "segments": [{"id": "a", "start": 0, "end": 22, "isDeleted": False},
                     {"id": "b", "start": 22, "end": SERMON_SECONDS, "isDeleted": True}],
        "overlays": [dict(card, reference="John 1:1", startTime=11, endTime=12),
                     dict(card, reference="John 1:2", startTime=21, endTime=22)],
        "exportSettings": {"filename": "../../escaped/evil"},
    }
    project = home.root / "hostile.homilux"
    project.write_text(json.dumps(doc))
    try:
        home.answer_dialogs(str(project))
        app.click("btnOpenProject")
        app.wait_for("return HomilEditor.segments().length === 2", timeout=30)
        # A thumbnail picture, so the page writes every file it names itself.
        app.press_control("btnThumbGrab")
        app.wait_for("return !!HomilEditor.thumbnailImageData()", timeout=30)
        app.watch_dialogs()
        app.press_control("btnPublishPack")
        message = app.last_alert(timeout=180)
        name = "______escaped_evil"
        folder = packs / name
        assert message == f"Published to {folder}\n\nSkipped: blog post (no transcript)"
        written = sorted(str(p.relative_to(home.root)) for p in home.root.rglob("*") if p.is_file() and "evil" in str(p))
        assert written == [f"Packs/{name}/{name}{suffix}" for suffix in
                           (".mp3", ".mp4", "_chapters.txt", "_thumbnail.png")]
        assert not (home.root / "escaped").exists()
        assert duration(ffprobe(folder / f"{name}.mp4")) == pytest.approx(22, abs=0.6)
    finally:
        choose_export_folder(app, home, None)


def test_a_pack_in_another_script_never_writes_through_a_link(loaded, app, home, file_manager):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(30, arguments[0])", SERMON_SECONDS)
    set_overlays(app, ("John 3:16", 12, 14), ("Romans 8:28", 24, 26))
    packs = home.root / "Scripts"
    packs.mkdir(exist_ok=True)
    choose_export_folder(app, home, packs)
    elsewhere = home.root / "elsewhere"
    elsewhere.mkdir(exist_ok=True)
    victim = elsewhere / "victim.txt"
    victim.write_text("the user's own file")
    name = "Ψαλμοί_23"
    folder = packs / name
    folder.mkdir()
    chapters = folder / f"{name}_chapters.txt"
    chapters.symlink_to(victim)
    thumbnail = folder / f"{name}_thumbnail.png"
    thumbnail.symlink_to(elsewhere / "made.png")
    try:
        app.js("document.getElementById('exportFilenameInput').value = 'Ψαλμοί 23'")
        app.press_control("btnThumbGrab")
        app.wait_for("return !!HomilEditor.thumbnailImageData()", timeout=30)
        app.watch_dialogs()
        app.press_control("btnPublishPack")
        message = app.last_alert(timeout=180)
        # The folder holding the links is taken, so the pack goes to a fresh one beside it and
        # the links, and what they name, stay as they were.
        fresh = packs / f"{name} (2)"
        assert message == f"Published to {fresh}\n\nSkipped: blog post (no transcript)"
        assert victim.read_text() == "the user's own file"
        assert sorted(p.name for p in elsewhere.iterdir()) == ["victim.txt"]
        assert chapters.is_symlink() and thumbnail.is_symlink()
        assert sorted(p.name for p in folder.iterdir()) == sorted([chapters.name, thumbnail.name])
        assert (fresh / chapters.name).read_text() == "0:00 Welcome\n0:12 John 3:16\n0:24 Romans 8:28"
        assert (fresh / thumbnail.name).read_bytes().startswith(b"\x89PNG")
        assert sorted(p.name for p in fresh.iterdir()) == sorted(
            [f"{name}.mp3", f"{name}.mp4", chapters.name, thumbnail.name])
    finally:
        choose_export_folder(app, home, None)


def test_a_video_without_sound(loaded, app, home, sermon, file_manager):
    silent = make_video("export-silent.mp4", seconds=12, size="320x180", audio=False)
    try:
        app.load_video(silent)
        reset_edit(app)
        app.js("document.getElementById('exportFilenameInput').value = 'Quiet'")
        app.press_control("btnExportAudio")
        assert app.last_alert() == "This video has no sound to export"
        assert not (home.videos / "Homilux" / "Quiet.mp3").exists()
        app.watch_dialogs()
        app.press_control("btnPublishPack")
        folder = home.videos / "Homilux" / "Quiet"
        assert app.last_alert(timeout=180) == (
            f"Published to {folder}\n\nSkipped: MP3 (the video has no sound), thumbnail (none composed), "
            "chapters (fewer than three overlays), blog post (no transcript)")
        assert sorted(p.name for p in folder.iterdir()) == ["Quiet.mp4"]
        assert duration(ffprobe(folder / "Quiet.mp4")) == pytest.approx(12, abs=0.3)
    finally:
        app.load_video(sermon)


def test_nothing_kept_nothing_sent(loaded, app):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(0, arguments[0])", SERMON_SECONDS)
    app.js("""window.__sent = []; window.__unsent = {};
      for (const name of ['startExport', 'exportAudio', 'publishDir']) {
        const original = window.__unsent[name] = HomilBackend[name];
        HomilBackend[name] = function (...a) { window.__sent.push(name); return original.apply(this, a); };
      }""")
    try:
        app.click("btnExport")
        app.press_control("btnExportAudio")
        app.press_control("btnPublishPack")
        said = "Every part of the video is deleted — restore a section on the timeline before exporting."
        assert [a[1] for a in app.alerts()] == [said] * 3
        assert not modal_open(app) and app.js("return window.__sent") == []
    finally:
        app.js("Object.assign(HomilBackend, window.__unsent)")


def test_nothing_sent_while_a_video_opens(loaded, app, sermon):
    """From the moment a second video is adopted until its length is read, the edit on the page
    is still the first one's: every export refuses, and nothing reaches the native side."""
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(10, 20)")
    second = make_video("export-second.mp4", seconds=12, size="320x180")
    app.open_export()
    # The second video's metadata is held back (a listener ahead of the page's own), so the
    # opening stays open for as long as the test needs.
    app.js("""window.__held = 0;
      window.__hold = (e) => { window.__held++; e.stopImmediatePropagation(); };
      document.getElementById('mainVideo').addEventListener('loadedmetadata', window.__hold);
      window.__sent = []; window.__unsent = {};
      for (const name of ['startExport', 'exportAudio', 'publishDir']) {
        const original = window.__unsent[name] = HomilBackend[name];
        HomilBackend[name] = function (...a) { window.__sent.push(name); return original.apply(this, a); };
      }""")
    try:
        # Through the path box, pressed in the page: the open dialog stands over it.
        app.js("document.getElementById('localPathInput').value = arguments[0]", str(second))
        app.press_control("btnLoadPath")
        app.wait_for("return HomilEditor.videoState().path === arguments[0] && window.__held > 0"
                     .replace("arguments[0]", json.dumps(str(second))))
        app.press_control("btnStartRender")
        assert app.last_alert() == "Video rendering failed: The video is still opening"
        app.click("btnExport")
        app.press_control("btnExportAudio")
        app.press_control("btnPublishPack")
        clip = app.js_async("""
          return await new Promise((resolve) => {
            HomilEditor.exportClip({ranges: [{start: 1, end: 3}], title: 'Early', deliver: false,
              onProgress: () => {}, onDone: () => resolve('rendered'), onFailed: (m) => resolve(m)});
          });
        """)
        assert clip == "The video is still opening"
        assert [a[1] for a in app.alerts()][-4:] == ["Video rendering failed: The video is still opening"] + \
            ["The video is still opening"] * 3
        assert not modal_open(app) and app.js("return window.__sent") == []
        # Its length in, the edit is the second video's and exports go ahead.
        app.js("const v = document.getElementById('mainVideo');"
               "v.removeEventListener('loadedmetadata', window.__hold); v.dispatchEvent(new Event('loadedmetadata'));")
        app.wait_for("return Math.abs(HomilEditor.videoState().duration - 12) < 0.2")
        assert payload(app)["segments"] == [{"start": 0, "end": pytest.approx(12, abs=0.2)}]
        app.open_export()
        app.click("btnCancelExport")
    finally:
        app.js("Object.assign(HomilBackend, window.__unsent);"
               "document.getElementById('mainVideo').removeEventListener('loadedmetadata', window.__hold)")
        app.load_video(sermon)


def set_resolution(app, value):
    app.js("""const f = document.getElementById('exportResSelect');
              f.value = arguments[0]; f.dispatchEvent(new Event('change', {bubbles: true}));""", value)


def test_each_render_is_followed_by_who_started_it(loaded, app, home, file_manager):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(12, arguments[0])", SERMON_SECONDS)
    app.js("document.getElementById('exportFilenameInput').value = 'Followed'")
    # Upscaled, so each render lasts long enough to be interrupted.
    set_resolution(app, "1080p")
    try:
        app.open_export()
        app.click("btnStartRender")
        app.wait_for("return parseInt(document.getElementById('progressPercentText').textContent) > 0", timeout=60)
        # File › Export… while the render runs leaves the dialog following it.
        app.press_control("btnExport")
        assert app.visible("exportProgressSection") and not app.visible("btnStartRender")
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=180)
        assert app.js("return document.getElementById('exportOutputPath').value") == str(
            home.videos / "Homilux" / "Followed.mp4")

        # A pack from the open dialog leaves the dialog's result where it is. While the pack
        # renders, a render from the dialog and a clip from the AI panel start beside it: each
        # reaches its own end, and the pack writes everything.
        app.press_control("btnPublishPack")
        assert app.visible("exportResultSection")
        app.wait_for("return document.getElementById('btnPublishPack').textContent.startsWith('Rendering the video — ')",
                     timeout=60)
        app.click("btnCancelExport")
        app.js("document.getElementById('exportFilenameInput').value = 'Beside'")
        app.open_export()
        app.click("btnStartRender")
        app.js("""window.__clip = {done: null};
          HomilEditor.exportClip({ranges: [{start: 0, end: 12}], title: 'Followed', deliver: false,
            onProgress: () => {}, onDone: (r) => { window.__clip.done = r.outputPath; },
            onFailed: (m) => { window.__clip.done = 'failed: ' + m; }});""")
        folder = home.videos / "Homilux" / "Followed"
        assert app.last_alert(timeout=180).startswith(f"Published to {folder}\n\nSkipped: ")
        assert {"Followed.mp3", "Followed.mp4"} <= {p.name for p in folder.iterdir()}
        assert duration(ffprobe(folder / "Followed.mp3")) == pytest.approx(12, abs=0.3)
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=180)
        beside = home.videos / "Homilux" / "Beside.mp4"
        assert app.js("return document.getElementById('exportOutputPath').value") == str(beside)
        assert duration(ffprobe(beside)) == pytest.approx(12, abs=0.6)
        done = app.wait_for("return window.__clip.done", timeout=180)
        assert done == str(home.videos / "Homilux" / "Clip_Followed.mp4")
        app.click("btnCancelExport")

        # A clip render: closing the dialog meanwhile leaves its report to the clip's caller.
        app.open_export()
        app.js("""window.__clip = {progress: 0, done: null};
          HomilEditor.exportClip({ranges: [{start: 0, end: 12}], title: 'Closed', deliver: false,
            onProgress: (p) => { window.__clip.progress = p; }, onDone: (r) => { window.__clip.done = r.outputPath; },
            onFailed: (m) => { window.__clip.done = 'failed: ' + m; }});""")
        app.wait_for("return window.__clip.progress > 0 || !!window.__clip.done", timeout=60)
        app.click("btnCancelExport")
        done = app.wait_for("return window.__clip.done", timeout=180)
        assert done == str(home.videos / "Homilux" / "Clip_Closed.mp4")
    finally:
        set_resolution(app, "source")
        if modal_open(app):
            app.click("btnCancelExport")


def test_written_though_it_cannot_be_shown(loaded, app, home):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(10, arguments[0])", SERMON_SECONDS)
    app.js("document.getElementById('exportFilenameInput').value = 'Unshown'")
    unshown = """const original = HomilBackend.deliverExport;
      HomilBackend.deliverExport = function () {
        HomilBackend.deliverExport = original;
        return Promise.reject(new Error('No file manager answered'));
      };"""
    app.js(unshown)
    app.press_control("btnExportAudio")
    mp3 = home.videos / "Homilux" / "Unshown.mp3"
    assert app.last_alert() == f"MP3 saved to {mp3}\n\nIt could not be shown in Files: No file manager answered"
    assert duration(ffprobe(mp3)) == pytest.approx(10, abs=0.3)

    # A pack whose every file is written is published, though its folder cannot be shown.
    app.watch_dialogs()
    app.js(unshown)
    app.press_control("btnPublishPack")
    folder = home.videos / "Homilux" / "Unshown"
    message = app.last_alert(timeout=180)
    assert message.startswith(f"Published to {folder}\n\nSkipped: ")
    assert message.endswith(", blog post (no transcript)\n\nIt could not be shown in Files: No file manager answered")
    assert sorted(p.name for p in folder.iterdir()) == ["Unshown.mp3", "Unshown.mp4"]
    assert app.text("btnPublishPack") == "Published"


def test_asks_before_replacing_a_file(loaded, app, home):
    reset_edit(app)
    app.js("HomilEditor.deleteSourceRange(8, arguments[0])", SERMON_SECONDS)
    app.js("document.getElementById('exportFilenameInput').value = 'Asked'")
    video = home.videos / "Homilux" / "Asked.mp4"
    mp3 = video.with_suffix(".mp3")
    video.parent.mkdir(parents=True, exist_ok=True)
    for path in (video, mp3):
        path.write_text("the user's own file")
    app.open_export()
    # Kept: the dialog goes back to its choices and the file stays; replaced: it renders.
    home.answer_dialogs(False)
    app.click("btnStartRender")
    home.wait_answers_taken()
    app.wait_for("return !document.getElementById('btnStartRender').hidden"
                 " && document.getElementById('exportProgressSection').hidden")
    assert video.read_text() == "the user's own file" and not app.alerts()
    home.answer_dialogs(True)
    app.click("btnStartRender")
    app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=180)
    assert duration(ffprobe(video)) == pytest.approx(8, abs=0.6)
    app.click("btnCancelExport")

    home.answer_dialogs(False)
    app.press_control("btnExportAudio")
    home.wait_answers_taken()
    app.wait_for("return !document.getElementById('btnExportAudio').disabled")
    assert mp3.read_text() == "the user's own file" and not app.alerts()
    home.answer_dialogs(True)
    app.press_control("btnExportAudio")
    assert app.last_alert() == f"MP3 saved to {mp3}"
    assert duration(ffprobe(mp3)) == pytest.approx(8, abs=0.3)


def test_publish_into_a_folder_that_cannot_be_made(loaded, app, home):
    reset_edit(app)
    base = home.root / "Gone"
    base.mkdir(exist_ok=True)
    choose_export_folder(app, home, base)
    base.rmdir()
    base.write_text("a file where the export folder was")
    try:
        app.press_control("btnPublishPack")
        message = app.last_alert(timeout=30)
        assert message.startswith(f"Publish failed: Could not create {base}/")
        assert not app.js("return document.getElementById('btnPublishPack').disabled")
    finally:
        base.unlink()
        choose_export_folder(app, home, None)


def test_dialog_fits_a_small_light_window(loaded, app):
    reset_edit(app)
    app.resize(1100, 700)
    app.click("btnTheme")
    try:
        app.open_export()
        # The card scrolls inside the window rather than running off it.
        card = app.js("const r = document.querySelector('#exportModal .modal-card').getBoundingClientRect();"
                      "return [r.top, r.bottom, window.innerHeight]")
        assert card[0] >= 0 and card[1] <= card[2]
        app.screenshot("export-dialog-light-1100")
        app.click("btnCancelExport")
    finally:
        app.click("btnTheme")
        app.resize(1440, 900)
