"""One Sunday in the real window, end to end, through the real native commands: a one-minute
sermon recording is opened, transcribed, its reading found, captioned, cut, given a second
overlay and a logo, a thumbnail and a title, suggestions with a silence cut and one rendered
clip, then exported widescreen, mobile and as an MP3, published as a pack, saved and reopened.
Every file written is read back.

Transcription runs a stand-in whisper.cpp executable (a shell script on the app's PATH) that
"hears" the words below: the real whisper-cli cannot be made to produce exact words and times
from generated audio. Gemini is a loopback stand-in on 127.0.0.1; the speech model comes from a
loopback stand-in of the model repository.
"""

import json
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import _MEDIA, App, ffprobe, luma_mean, png_size, stand_in_env, streams, uri
from stand_ins import GeminiServer, install_stand_in_whisper

SECONDS = 60.0
RATE = 25
WIDTH, HEIGHT = 640, 360
FRAME = 1.0 / RATE

# ---- the sermon ----

INTRO = ("Good morning church and welcome this Sunday morning it is so good to be together again "
         "Please open your Bibles with me to one of the best loved verses")
READING = ("John three sixteen For God so loved the world, that he gave his only begotten Son, that whosoever "
           "believeth in him should not perish, but have everlasting life.")
CLOSING = ("Amen This is the good news we carry with us every day of the week Grace is not earned "
           "it is given freely to every one of us Go and live it God bless you")
# Where the recording speaks: the intro, the reading, six seconds of dead air, the closing.
SPANS = [(6.0, INTRO), (6.0 + 0.5 * len(INTRO.split()), READING), (42.0, CLOSING)]


def sermon_words():
    """One word every 0.5 s, 0.4 s long, from each span's start."""
    words = []
    for start, phrase in SPANS:
        for i, text in enumerate(phrase.split()):
            t = start + 0.5 * i
            words.append({"text": text, "start": round(t, 3), "end": round(t + 0.4, 3)})
    return words


WORDS = sermon_words()
READING_START = SPANS[1][0]
READING_END = WORDS[len(INTRO.split()) + len(READING.split()) - 1]["end"]
assert READING_END + 4 < SPANS[2][0] and WORDS[-1]["end"] < SECONDS


def make_sermon():
    """A minute of test picture whose sound is a tone where the words are spoken, silence
    elsewhere."""
    path = _MEDIA / "journey-sermon.mp4"
    if not path.exists():
        speaking = "+".join(f"between(t\\,{a}\\,{b})" for a, b in
                            ((WORDS[0]["start"], READING_END), (SPANS[2][0], WORDS[-1]["end"])))
        subprocess.run([
            "ffmpeg", "-v", "error", "-y",
            "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={RATE}:duration={SECONDS}",
            "-f", "lavfi", "-i", f"aevalsrc=0.4*sin(2*PI*440*t)*({speaking}):s=48000:d={SECONDS}",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", str(RATE),
            "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart", str(path)], check=True)
    return path


def make_logo():
    path = _MEDIA / "journey-logo.png"
    if not path.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xC0392B:s=96x96:d=1",
                        "-frames:v", "1", str(path)], check=True)
    return path


# Gemini's answers, in the order the journey asks.
TITLE = "Loved Beyond Measure"
SUGGESTIONS = [{"kind": "clip", "start": "00:42", "end": "00:50", "title": "Grace Freely Given",
                "reason": "A complete thought on grace."}]
BLOG = "## Loved Beyond Measure\n\nFor God so loved the world.\n\n## Grace Freely Given\n\nGrace is given freely."

# The edit: two ranges cut by hand, the silence before the sermon cut from its suggestion.
HAND_CUTS = [(12.0, 16.0), (52.0, 56.0)]
SILENCE_CUT = (0.0, round(WORDS[0]["start"] - 0.3, 3))
KEPT = [(SILENCE_CUT[1], 12.0), (16.0, 52.0), (56.0, SECONDS)]
KEPT_SECONDS = sum(b - a for a, b in KEPT)
HAND_OVERLAY = ("Psalm 23:1", 46.0, 5.0)


def output_time(t):
    """A source time on the output timeline of the final edit."""
    out = 0.0
    for a, b in KEPT:
        if t >= b:
            out += b - a
        elif t > a:
            out += t - a
    return out


# ---- fixtures ----

@pytest.fixture(scope="module")
def app(home, models, gemini, file_manager):
    tools = home.root / "tools"
    tools.mkdir()
    install_stand_in_whisper(tools, WORDS)
    a = App(home, env_extra=stand_in_env(tools, models, gemini))
    yield a
    a.quit()


# ---- driving the page as a user ----

def type_into(app, element_id, text):
    """Clicks a text box, selects what it holds and types over it."""
    box = app.el(element_id)
    box.click()
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.BACKSPACE)
    if text:
        box.send_keys(text)


def segments(app):
    return [(round(s["start"], 3), round(s["end"], 3), s["isDeleted"]) for s in app.js("return HomilEditor.segments()")]


def clip_at(app, t):
    return app.driver.find_element(By.CSS_SELECTOR, '#timelineSegments .clip[data-id="%s"]' % app.js(
        "return HomilEditor.segments().find(s => s.start <= arguments[0] && arguments[0] < s.end).id", t))


def cut_range(app, a, b):
    """Splits at both ends with the S key, selects the piece between and presses Delete."""
    for t in (a, b):
        app.seek(t, via="box", within=0.05)
        app.send_keys("s")
    clip_at(app, (a + b) / 2).click()
    app.send_keys(Keys.DELETE)


def overlays(app):
    return app.js("return HomilEditor.overlays()")


def suggest_button(app, title, which):
    app.at_rest()
    return app.driver.find_element(
        By.XPATH, "//div[@id='suggestionList']//*[contains(@class,'suggest-card')]"
                  "[.//*[contains(@class,'suggest-title') and text()=%s]]"
                  "//button[contains(concat(' ', @class, ' '), ' suggest-%s ')]"
        % (json.dumps(title), which))


def render(app, name, fmt, timeout=240):
    """Renders the edit from the export dialog; answers the written file."""
    app.open_export()
    Select(app.el("exportFormatSelect")).select_by_value(fmt)
    type_into(app, "exportFilenameInput", name)
    box = app.el("chkBurnCaptions")
    assert app.visible("burnCaptionsRow")
    if not box.is_selected():
        box.click()
    app.click("btnStartRender")
    app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=timeout)
    out = app.js("return document.getElementById('exportOutputPath').value")
    app.click("btnCancelExport")
    return out


def check_video(path, seconds, size):
    info = ffprobe(path)
    video, audio = streams(info, "video"), streams(info, "audio")
    assert len(video) == 1 and len(audio) == 1, path
    assert (video[0]["width"], video[0]["height"]) == size, path
    # Kept footage to within two frames, picture and sound.
    for stream in (video[0], audio[0]):
        assert float(stream["duration"]) == pytest.approx(seconds, abs=2 * FRAME), (path, stream["codec_type"])


def shot(app, name, scheme):
    if app.js("return document.documentElement.getAttribute('data-theme') || 'dark'") != scheme:
        app.click("btnTheme")
    return app.screenshot(name)


# ---- the journey ----

def test_a_sunday_from_recording_to_reopened_project(app, home, gemini, file_manager):
    sermon = make_sermon()
    app.watch_dialogs()
    out_dir = home.videos / "Homilux"

    # Open the recording from the Open Video button (the file chooser answered).
    app.load_video(sermon, via="dialog")
    assert app.text("totalDurationDisplay") == "01:00.00"
    assert segments(app) == [(0, SECONDS, False)]

    # Transcribe on this computer: the small model comes from the stand-in repository first.
    app.open_screen("navItemAi")
    Select(app.el("aiModelSelect")).select_by_value("tiny.en")
    app.click("btnTranscribe")
    app.wait_text("aiStatus", "Transcript ready — %d words. Now find the scriptures." % len(WORDS), timeout=90)
    assert app.js("return HomilEditor.transcriptPanel().transcript().words.length") == len(WORDS)

    # Find the readings: the spoken John 3:16 is confirmed in the KJV and becomes an overlay.
    app.click("btnDetectScriptures")
    app.wait_text("aiStatus", "1 scripture added to the timeline automatically.", timeout=30)
    assert app.status("aiStatus")[1] == "ok"
    [reading] = overlays(app)
    assert (reading["reference"], reading["translation"]) == ("John 3:16", "KJV")
    assert reading["text"].startswith("For God so loved the world")
    assert reading["startTime"] == pytest.approx(READING_START, abs=0.01)
    assert READING_START < reading["endTime"] <= READING_END + 3.01

    # Captions on, shown above a scripture rather than hidden by it.
    app.open_screen("navItemAi", "navItemCaptions")
    app.click("btnToggleCaptions")
    assert app.text("btnToggleCaptions") == "Captions: On"
    Select(app.el("captionYieldSelect")).select_by_value("above")

    # Two ranges cut on the timeline with the keyboard.
    for a, b in HAND_CUTS:
        cut_range(app, a, b)
    assert segments(app) == [(0, 12, False), (12, 16, True), (16, 52, False), (52, 56, True), (56, SECONDS, False)]

    # A second overlay by hand: the verse looked up, five seconds from the playhead.
    reference, at, length = HAND_OVERLAY
    app.open_screen("navItemScripture")
    type_into(app, "quickRefInput", "Ps 23:1")
    app.wait_text("quickLookupStatus", "Loaded Psalm 23:1 (KJV)", timeout=10)
    type_into(app, "overlayDurationInput", str(int(length)))
    app.seek(at, via="box", within=0.05)
    app.click("btnAddOverlay")
    assert [(o["reference"], o["startTime"], o["endTime"]) for o in overlays(app)][1:] == [(reference, at, at + length)]
    assert overlays(app)[1]["text"].startswith("The LORD is my shepherd")

    # The logo: a picture and the church's name, switched on.
    app.open_screen("navItemLogo")
    app.el("logoFileInput").send_keys(str(make_logo()))
    app.wait_for("return HomilEditor.logoState().hasImage")
    type_into(app, "logoTextInput", "Grace Chapel")
    app.click("btnToggleLogo")
    assert app.text("btnToggleLogo") == "Logo Overlay: On"

    # The Gemini key, typed into its box (the engine menu shows it for Gemini only).
    app.open_screen("navItemAi")
    Select(app.el("aiEngineSelect")).select_by_value("gemini")
    app.el("aiGeminiKey").send_keys("journey-test-key")
    app.click("btnSaveGeminiKey")
    app.wait_text("aiStatus", "Gemini key saved.", timeout=10)
    Select(app.el("aiEngineSelect")).select_by_value("local")

    # A thumbnail: the frame at the playhead, a title written from the sermon, saved.
    app.open_screen("navItemThumbnail")
    app.seek(30, via="box", within=0.05)
    app.click("btnThumbGrab")
    app.wait_text("thumbnailStatus", "Frame taken from the sermon.", timeout=30)
    gemini.script((200, GeminiServer.answer_text(TITLE)))
    app.click("btnThumbSuggestTitle")
    app.wait_text("thumbnailStatus", "Title written — edit it if it misses the mark.", timeout=30)
    assert app.js("return document.getElementById('thumbTitleInput').value") == TITLE
    assert "begotten" in gemini.requests[-1]["body"].decode()  # the transcript was sent
    type_into(app, "thumbSubtitleInput", "Pastor Ann Lee")
    thumb = home.root / "Sunday thumbnail"
    home.answer_dialogs(str(thumb))
    app.click("btnThumbSave")
    app.wait_text("thumbnailStatus", "Thumbnail saved.", timeout=30)
    assert png_size(thumb.with_suffix(".png")) == (1280, 720)

    # Suggestions: the silence rules and Gemini's clip; the silence before the sermon is cut.
    app.open_screen("navItemAi", "navItemSuggest")
    gemini.script((200, GeminiServer.answer_text(json.dumps(SUGGESTIONS))))
    app.click("btnSuggestEdits")
    app.wait_text("#aiSuggestSection [data-ai-status]", "3 suggestions — opened for review.", timeout=60)
    titles = app.js("return [...document.querySelectorAll('#suggestionList .suggest-title')].map(t => t.textContent)")
    assert sorted(titles) == sorted(["Silence before the sermon", "Grace Freely Given", "Dead air"])
    suggest_button(app, "Silence before the sermon", "action").click()
    app.wait_text("#aiSuggestSection [data-ai-status]",
              "Section deleted on the timeline — Restore can bring it back.", timeout=5)
    assert segments(app) == [(0, SILENCE_CUT[1], True), (SILENCE_CUT[1], 12, False), (12, 16, True),
                             (16, 52, False), (52, 56, True), (56, SECONDS, False)]

    # One suggested clip rendered: eight seconds of the source, shown in the file manager.
    shown = len(file_manager.items())
    suggest_button(app, "Grace Freely Given", "action").click()
    clip = out_dir / "Clip_Grace_Freely_Given.mp4"
    app.wait_text("#aiSuggestSection [data-ai-status]", f"Clip rendered: {clip.name} in {out_dir}.", timeout=120)
    assert file_manager.wait_for(shown + 1)[-1] == uri(clip)
    check_video(clip, 8.0, (WIDTH, HEIGHT))

    # Export widescreen and mobile with burned-in captions, then the MP3.
    app.watch_requests()
    wide = render(app, "Sunday Sermon", "widescreen")
    assert wide == str(out_dir / "Sunday_Sermon.mp4")
    check_video(wide, KEPT_SECONDS, (WIDTH, HEIGHT))
    sent = app.last_request()
    assert [(s["start"], s["end"]) for s in sent["segments"]] == [pytest.approx(r, abs=1e-6) for r in KEPT]
    assert sent["captionsAss"].count("Dialogue: ") > 0
    # Two scripture cards on the output timeline, then the logo over the whole video.
    assert [(round(o["startTime"], 3), round(o["endTime"], 3)) for o in sent["overlays"][:2]] == [
        (round(output_time(reading["startTime"]), 3), round(output_time(reading["endTime"]), 3)),
        (round(output_time(at), 3), round(output_time(at + length), 3))]
    assert len(sent["overlays"]) == 3
    # The reading's dark card lies over the lower part of the picture; in the dead air there is none.
    bar = (0.2, 0.8, 0.8, 0.92)
    assert luma_mean(wide, output_time(reading["startTime"]) + 3, bar) < luma_mean(wide, output_time(39.0), bar) - 20

    mobile = render(app, "Sunday Sermon Mobile", "mobile", timeout=400)
    assert mobile == str(out_dir / "Sunday_Sermon_Mobile.mp4")
    check_video(mobile, KEPT_SECONDS, (1080, 1920))

    app.open_export()
    Select(app.el("exportFormatSelect")).select_by_value("widescreen")
    type_into(app, "exportFilenameInput", "Sunday Sermon")
    app.click("btnExportAudio")
    mp3 = out_dir / "Sunday_Sermon.mp3"
    assert app.last_alert() == f"MP3 saved to {mp3}"
    info = ffprobe(mp3)
    assert not streams(info, "video") and streams(info, "audio")[0]["codec_name"] == "mp3"
    assert float(info["format"]["duration"]) == pytest.approx(KEPT_SECONDS, abs=0.1)

    # The Publish Pack: video, audio, thumbnail, chapters and the blog post in one folder.
    gemini.script((200, GeminiServer.answer_text(BLOG)))
    app.js("window.__dialogs.length = 0")
    app.click("btnPublishPack")
    message = app.last_alert(timeout=300)
    # Every file of the pack carries the one file-safe name.
    folder = out_dir / "Sunday_Sermon"
    assert message == f"Published to {folder}"
    pack = {p.name: p for p in folder.iterdir()}
    assert sorted(pack) == ["Sunday_Sermon.mp3", "Sunday_Sermon.mp4", "Sunday_Sermon_blog.md",
                            "Sunday_Sermon_chapters.txt", "Sunday_Sermon_thumbnail.png"]
    check_video(pack["Sunday_Sermon.mp4"], KEPT_SECONDS, (WIDTH, HEIGHT))
    assert float(ffprobe(pack["Sunday_Sermon.mp3"])["format"]["duration"]) == pytest.approx(KEPT_SECONDS, abs=0.1)
    assert png_size(pack["Sunday_Sermon_thumbnail.png"]) == (1280, 720)
    assert pack["Sunday_Sermon_chapters.txt"].read_text() == "0:00 Welcome\n%s John 3:16\n%s Psalm 23:1" % tuple(
        "%d:%02d" % divmod(int(output_time(t)), 60) for t in (reading["startTime"], at))
    assert pack["Sunday_Sermon_blog.md"].read_text() == BLOG
    assert "begotten" in gemini.requests[-1]["body"].decode()
    assert file_manager.wait_for(shown + 3)[-1] == uri(folder)
    app.click("btnCancelExport")

    # Save the project, change the edit, reopen it.
    type_into(app, "projectTitleInput", "Sunday Sermon")
    saved = app.js("return {segments: HomilEditor.segments(), overlays: HomilEditor.overlays(),"
                   " captions: HomilEditor.transcriptPanel().captionPrefs()}")
    target = home.root / "Sunday Sermon.homilux"
    home.answer_dialogs(str(target))
    app.click("btnSaveProject")
    app.wait_text("fileStatusBadge", "Project saved — Sunday Sermon.homilux", timeout=20)
    doc = json.loads(target.read_text())
    assert doc["format"] == "homilux-project" and doc["source"]["path"] == str(sermon)
    assert doc["segments"] == saved["segments"]
    assert [(o["reference"], o["startTime"], o["endTime"]) for o in doc["overlays"]] == \
        [(o["reference"], o["startTime"], o["endTime"]) for o in saved["overlays"]]
    assert doc["captions"] == {"enabled": True, "yield": "above"}
    assert doc["thumbnail"]["title"] == TITLE and doc["logo"]["enabled"] is True

    app.click("btnResetCuts")
    app.open_screen("navItemAi", "navItemCaptions")
    app.click("btnToggleCaptions")
    Select(app.el("captionYieldSelect")).select_by_value("hide")
    assert app.text("btnToggleCaptions") == "Captions: Off"
    home.answer_dialogs(str(target))
    app.click("btnOpenProject")
    app.wait_for("return HomilEditor.segments().length === %d" % len(saved["segments"]), timeout=30)
    assert app.js("return HomilEditor.segments()") == saved["segments"]
    strip = lambda items: [{k: v for k, v in o.items() if k != "id"} for o in items]
    assert strip(overlays(app)) == strip(saved["overlays"])
    assert app.js("return HomilEditor.transcriptPanel().captionPrefs()") == saved["captions"]
    assert app.text("btnToggleCaptions") == "Captions: On"
    assert app.js("return document.getElementById('captionYieldSelect').value") == "above"
    assert app.js("return HomilEditor.logoState().enabled") is True
    assert app.js("return document.getElementById('thumbTitleInput').value") == TITLE
    assert not app.js("return HomilEditor.isDirty()") and app.js("return HomilEditor.undoDepth()") == 0
    # Reopening over the reset cuts asked first (answered "Discard"); nothing else was said.
    assert [a for a in app.alerts() if not a[1].startswith(("MP3 saved", "Published"))] == [
        ["confirm", "Your cuts, overlays and branding have not been saved."]]

    # The editor as a volunteer sees it: the Scripture screen, the reading on the stage, a caption.
    app.open_screen("navItemScripture")
    app.seek(reading["startTime"] + 4, via="box", within=0.05)
    shot(app, "editor", "dark")
    shot(app, "editor-light", "light")
    app.resize(1100, 700)
    shot(app, "editor-light-1100", "light")
    shot(app, "editor-1100", "dark")
    app.resize(1440, 900)
