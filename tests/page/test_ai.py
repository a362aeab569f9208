"""The AI panel in the real window: engine settings and the Gemini key through the real native
commands (the key in the throw-away keyring), the speech-model download from a loopback server,
local transcription, cloud transcription against a loopback Gemini stand-in, the transcript view
with corrections and quotes, detection on the bundled KJV text, and cached transcripts.

Local transcription runs a stand-in whisper.cpp executable (a shell script on the app's PATH):
these tests need exact words and times, which the real whisper-cli cannot be made to produce from
generated audio. The real tool is exercised by the native whisper tests.
"""

import json
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import MIN_WAIT, App, make_video, stand_in_env
from stand_ins import GeminiServer, install_stand_in_whisper

NO_WHISPER = ("whisper.cpp is not installed — build whisper-cli from the whisper.cpp sources and put it in "
              "/usr/local/bin or on your PATH.")


# ---- the sermon the stand-in whisper.cpp "hears" ----

PHRASES = [
    "Good morning church",
    "John 3:16 For God so loved the world, that he gave his only begotten Son, that whosoever "
    "believeth in him should not perish, but have everlasting life.",
    "Amen and amen",
    "Genesis 1:1 In the beginning God created the heaven and the earth.",
    "Now hear this",
    "Romans 8:28 is my favourite passage to read with you all",
    "God bless you",
]


def sermon_words():
    """One word every 0.5 s, 0.4 s long; the very last word ends at 0 (a word whisper.cpp could
    not place)."""
    words = []
    for phrase in PHRASES:
        for text in phrase.split():
            start = len(words) * 0.5
            words.append({"text": text, "start": start, "end": round(start + 0.4, 3)})
    words[-1]["end"] = 0
    return words


# ---- fixtures ----

@pytest.fixture(scope="module")
def tools(home):
    """The folder on the app's PATH where whisper.cpp is looked for; empty at first."""
    d = home.root / "tools"
    d.mkdir()
    return d


@pytest.fixture(scope="module")
def app(home, models, gemini, tools):
    a = App(home, env_extra=stand_in_env(tools, models, gemini))
    yield a
    a.quit()


@pytest.fixture(scope="module")
def videos():
    return make_video("ai-sermon.mp4", seconds=40), make_video("ai-other.mp4", seconds=20, tone=330)


# ---- driving the page ----

def watch_status(app):
    """Records every text and look of the AI panel's status lines from now on."""
    app.js("""
      window.__aiStatus = [];
      const line = document.getElementById('aiStatus');
      if (window.__aiObserver) window.__aiObserver.disconnect();
      window.__aiObserver = new MutationObserver(() => {
        const last = window.__aiStatus[window.__aiStatus.length - 1];
        const now = [line.textContent, line.dataset.look];
        if (!last || last[0] !== now[0] || last[1] !== now[1]) window.__aiStatus.push(now);
      });
      window.__aiObserver.observe(line, {childList: true, characterData: true, subtree: true, attributes: true});
    """)


def statuses(app):
    return [tuple(s) for s in app.js("return window.__aiStatus || []")]


def transcript_words(app):
    return app.js("const t = HomilEditor.transcriptPanel().transcript(); return t ? t.words : null;")


def overlays(app):
    return app.js("return HomilEditor.serialiseProject().overlays")


def settings_file(home):
    found = list(home.config.glob("*/settings.json"))
    return json.loads(found[0].read_text()) if found else None


def wait_setting(home, key, value):
    """Waits until the settings file holds `value` under `key` (the page saves each change)."""
    deadline = time.monotonic() + MIN_WAIT
    while (settings_file(home) or {}).get(key) != value:
        assert time.monotonic() < deadline, f"the settings never held {key} = {value!r}: {settings_file(home)!r}"
        time.sleep(0.05)


def wait_error(app, timeout=60):
    """Waits for an error look recorded since watch_status."""
    app.wait_for("return (window.__aiStatus || []).some(s => s[1] === 'error')", timeout=timeout,
                 message=f"no error was shown (last {app.status('aiStatus')!r})")


# ---- tests ----

def test_settings_engine_key_and_missing_whisper(app, home):
    app.open_screen("navItemAi")
    app.wait_for("return document.getElementById('aiModelSelect').options.length === 4")
    # Engine "local" (the default) with whisper.cpp missing warns at start.
    assert app.status("aiStatus") == [NO_WHISPER, "warn"]
    labels = app.js("return [...document.getElementById('aiModelSelect').options].map(o => o.textContent)")
    assert labels == ["Tiny — fastest, roughest — 75 MB download", "Base — quick draft quality — 142 MB download",
                      "Small — recommended balance — 466 MB download",
                      "Medium — best accuracy, slowest — 1533 MB download"]
    assert app.js("return document.getElementById('aiModelSelect').value") == "small.en"
    assert app.text("aiEngineNote") == "Runs entirely on this computer. The recording is never uploaded."
    assert app.visible("aiModelSelect") and not app.visible("aiGeminiKey")
    # Without a video, step 1 warns and step 2 is disabled.
    app.click("btnTranscribe")
    assert app.status("aiStatus") == ["Load a sermon video first.", "warn"]
    assert app.js("return document.getElementById('btnDetectScriptures').disabled")

    # Every change saves; "gemini" swaps the rows and the note.
    Select(app.el("aiEngineSelect")).select_by_value("gemini")
    app.wait_text("aiEngineNote", "This uploads the sermon audio to Google and is billed to your API key.")
    assert app.visible("aiGeminiKey") and app.visible("aiGeminiModel") and not app.visible("aiModelSelect")
    assert app.el("aiGeminiKey").get_attribute("type") == "password"
    wait_setting(home, "engine", "gemini")
    assert settings_file(home) == {"engine": "gemini", "whisperModel": "small.en", "geminiModel": "gemini-2.5-flash"}
    box = app.el("aiGeminiModel")
    box.clear()
    box.send_keys("   ")
    app.track_calls()
    app.click("aiEngineNote")  # blur: the change event
    app.wait_answered()
    assert settings_file(home)["geminiModel"] == "gemini-2.5-flash"

    # With engine "gemini" a missing whisper.cpp is no concern: no warning at start.
    app.reload()
    app.open_screen("navItemAi")
    # The menu is filled in the same step that would warn: once it is full, the status is settled.
    app.wait_for("return document.getElementById('aiModelSelect').options.length === 4")
    assert app.js("return document.getElementById('aiEngineSelect').value") == "gemini"
    assert app.status("aiStatus") == ["Load a sermon video to begin.", "plain"]
    assert app.el("aiGeminiKey").get_attribute("placeholder") == "Paste your Gemini API key"

    # The key: sent trimmed, the box emptied at once, never read back.
    app.el("aiGeminiKey").send_keys("  test-key-0123  ")
    app.click("btnSaveGeminiKey")
    app.wait_text("aiStatus", "Gemini key saved.")
    assert app.status("aiStatus")[1] == "ok"
    assert app.js("return document.getElementById('aiGeminiKey').value") == ""
    assert app.el("aiGeminiKey").get_attribute("placeholder") == "A key is saved — type a new one to replace it"
    app.reload()
    app.wait_for("return document.getElementById('aiGeminiKey').placeholder.startsWith('A key is saved')")
    assert app.js("return document.getElementById('aiGeminiKey').value") == ""
    # An empty box removes it.
    app.open_screen("navItemAi")
    app.click("btnSaveGeminiKey")
    app.wait_text("aiStatus", "Gemini key removed.")
    assert app.el("aiGeminiKey").get_attribute("placeholder") == "Paste your Gemini API key"
    app.screenshot("ai-settings-gemini-dark")


def test_failed_key_save_keeps_the_typed_key(app):
    app.open_screen("navItemAi")
    Select(app.el("aiEngineSelect")).select_by_value("gemini")
    app.js("const real = HomilBackend.setGeminiKey; window.__restoreKey = () => { HomilBackend.setGeminiKey = real; };"
           "HomilBackend.setGeminiKey = () => Promise.reject(new Error('The keyring is locked'));")
    try:
        app.el("aiGeminiKey").send_keys("typed-key-42")
        app.click("btnSaveGeminiKey")
        app.wait_text("aiStatus", "The keyring is locked")
        assert app.status("aiStatus")[1] == "error"
        assert app.js("return document.getElementById('aiGeminiKey').value") == "typed-key-42"
    finally:
        app.js("window.__restoreKey(); document.getElementById('aiGeminiKey').value = ''")


def test_cloud_transcription_and_failure_keeps_transcript(app, gemini, videos):
    app.open_screen("navItemAi")
    app.el("aiGeminiKey").send_keys("test-key-0123")
    app.click("btnSaveGeminiKey")
    app.wait_text("aiStatus", "Gemini key saved.")
    app.load_video(videos[0])
    segments = [{"start": "00:01", "end": "00:04", "text": "In the beginning was the Word"},
                {"start": "00:05", "end": "00:06", "text": "Amen"}]
    gemini.script((200, GeminiServer.answer_text(json.dumps(segments))))
    watch_status(app)
    app.click("btnTranscribe")
    assert app.js("return document.getElementById('btnTranscribe').textContent") == "Transcribing Sermon..."
    assert app.js("return document.getElementById('btnTranscribe').disabled")
    assert app.js("return document.getElementById('aiEngineSelect').disabled")
    app.wait_text("aiStatus", "Transcript ready — 7 words. Now find the scriptures.")
    seen = statuses(app)
    assert seen[-1][1] == "ok"
    assert ("Starting transcription…", "plain") in seen
    # Progress events arrive as "{stage} — {percent}%".
    assert any(" — " in text and text.endswith("%") for text, _ in seen), seen
    assert len(gemini.requests) == 1 and gemini.requests[0]["path"].endswith(":generateContent")
    assert app.text("btnTranscribe") == "1. Transcribe Sermon"
    assert not app.js("return document.getElementById('btnTranscribe').disabled")
    assert not app.js("return document.getElementById('btnDetectScriptures').disabled")
    assert [w["text"] for w in transcript_words(app)] == "In the beginning was the Word Amen".split()

    # A Gemini failure shows its message and keeps the earlier transcript.
    gemini.script((500, json.dumps({"error": {"message": "quota exhausted"}})))
    watch_status(app)
    app.click("btnTranscribe")
    wait_error(app)
    assert app.text("btnTranscribe") == "1. Transcribe Sermon"
    assert len(transcript_words(app)) == 7
    assert not app.js("return document.getElementById('btnDetectScriptures').disabled")


def test_missing_whisper_is_told_before_any_download(app, home, models, videos):
    app.open_screen("navItemAi")
    Select(app.el("aiEngineSelect")).select_by_value("local")
    wait_setting(home, "engine", "local")
    assert app.js("return document.getElementById('aiModelSelect').selectedOptions[0].textContent").endswith("download")
    asked = len(models.requests)
    watch_status(app)
    app.click("btnTranscribe")
    app.wait_for("return document.getElementById('btnTranscribe').textContent === '1. Transcribe Sermon'"
                 " && (window.__aiStatus || []).length > 0")
    app.wait_text("aiStatus", NO_WHISPER)
    assert app.status("aiStatus")[1] == "warn"
    assert not [t for t, _ in statuses(app) if t.startswith("Downloading")], statuses(app)
    assert len(models.requests) == asked


def test_local_transcription_downloads_the_model_first(app, home, models, tools, videos):
    app.open_screen("navItemAi")
    install_stand_in_whisper(tools, sermon_words())
    Select(app.el("aiEngineSelect")).select_by_value("local")
    Select(app.el("aiModelSelect")).select_by_value("tiny.en")
    wait_setting(home, "whisperModel", "tiny.en")
    assert settings_file(home)["engine"] == "local"

    # A failing download fails the transcription and keeps the transcript there is.
    models.missing = {"ggml-tiny.en.bin"}
    watch_status(app)
    app.click("btnTranscribe")
    wait_error(app)
    assert app.status("aiStatus")[0] == "the model download exited with code 22"
    assert statuses(app)[0] == ("Downloading the tiny.en speech model (75 MB)…", "plain")
    assert len(transcript_words(app)) == 7

    models.missing = set()
    watch_status(app)
    app.click("btnTranscribe")
    app.wait_text("aiStatus", "Transcript ready — %d words. Now find the scriptures." % len(sermon_words()))
    seen = [text for text, _ in statuses(app)]
    first_download = seen.index("Downloading the tiny.en speech model (75 MB)…")
    percents = [t for t in seen if t.startswith("Downloading the tiny.en speech model — ")]
    start = seen.index("Starting transcription…")
    stages = [t for t in seen[start:] if t.startswith(("Extracting audio — ", "Transcribing — "))]
    assert first_download == 0 and percents and seen.index(percents[-1]) < start
    assert "Transcribing — 100%" in stages and "Transcribing — 50%" in stages
    # The menu keeps the download size until the settings are read again.
    assert app.js("return document.getElementById('aiModelSelect').selectedOptions[0].textContent") == \
        "Tiny — fastest, roughest — 75 MB download"
    assert [w["text"] for w in transcript_words(app)] == [w["text"] for w in sermon_words()]


def choose_model(app, home, name):
    Select(app.el("aiModelSelect")).select_by_value(name)
    wait_setting(home, "whisperModel", name)
    assert settings_file(home)["whisperModel"] == name


def test_a_broken_model_is_never_kept(app, home, models, tools):
    """A download that is no model is not installed, and a broken model the (stand-in)
    whisper.cpp cannot load is removed; either way the next Transcribe downloads it again. A
    whole model it cannot load (short of memory) is kept, and the user hears why."""
    app.open_screen("navItemAi")
    model_file = lambda name: list(home.config.glob(f"*/models/ggml-{name}.bin"))
    words = sermon_words()
    try:
        # The repository answers junk with success.
        models.junk = {"ggml-base.en.bin"}
        choose_model(app, home, "base.en")
        watch_status(app)
        app.click("btnTranscribe")
        wait_error(app)
        assert app.status("aiStatus")[0] == ("The downloaded Base model was not a whole model file and was not "
                                             "kept — press Transcribe to download it again.")
        assert model_file("base.en") == [] and not list(home.config.glob("*/models/ggml-base.en.part"))

        # The downloaded Tiny model is whole, but whisper.cpp cannot load it: it stays.
        choose_model(app, home, "tiny.en")
        assert model_file("tiny.en")
        install_stand_in_whisper(
            tools, words,
            refuse_model="ggml_backend_cpu_buffer_type_alloc_buffer: failed to allocate buffer of size 80000000")
        watch_status(app)
        app.click("btnTranscribe")
        wait_error(app)
        assert app.status("aiStatus")[0] == ("The Tiny model could not be loaded: failed to allocate buffer of "
                                             "size 80000000")
        assert model_file("tiny.en")

        # Broken on disk since (cut short), it cannot be loaded: it goes.
        model_file("tiny.en")[0].write_bytes(b"lmgg")
        install_stand_in_whisper(tools, words, refuse_model=True)
        watch_status(app)
        app.click("btnTranscribe")
        wait_error(app)
        assert app.status("aiStatus")[0] == ("The Tiny model could not be loaded and was removed — press "
                                             "Transcribe to download it again.")
        assert model_file("tiny.en") == []
        app.screenshot("ai-model-removed")

        # Transcribe again: the model is downloaded anew and used.
        install_stand_in_whisper(tools, words)
        asked = len(models.requests)
        watch_status(app)
        app.click("btnTranscribe")
        app.wait_text("aiStatus", "Transcript ready — %d words. Now find the scriptures." % len(words))
        assert models.requests[asked:] == ["/models/ggml-tiny.en.bin"]
        assert model_file("tiny.en")
    finally:
        models.junk = set()
        install_stand_in_whisper(tools, words)
        choose_model(app, home, "tiny.en")


def test_transcript_view_seek_edit_and_quote(app, home):
    words = sermon_words()
    app.open_screen("navItemAi", "navItemTranscript")
    rows = app.js("""return [...document.querySelectorAll('#transcriptView .transcript-row')].map(r => [
        r.querySelector('.transcript-time').textContent,
        [...r.querySelectorAll('.transcript-word')].map(w => w.textContent).join(' ')])""")
    expected = []
    for first in range(0, len(words), 12):
        part = words[first:first + 12]
        t = int(part[0]["start"])
        expected.append(["%d:%02d" % (t // 60, t % 60), " ".join(w["text"] for w in part)])
    assert rows == expected
    tips = app.js("const w = document.querySelectorAll('.transcript-word'); return [w[0].title, w[30].title];")
    assert tips == ["0:00 — click to seek (double-click to edit)", "0:15 — click to seek (double-click to edit)"]
    app.screenshot("ai-transcript-dark")

    # Pressing a word or a row's time seeks there.
    app.js("document.querySelectorAll('.transcript-word')[30].click()")
    app.wait_for("return Math.abs(document.getElementById('mainVideo').currentTime - 15) < 0.05")
    app.js("document.querySelectorAll('.transcript-time')[1].click()")
    app.wait_for("return Math.abs(document.getElementById('mainVideo').currentTime - 6) < 0.05")

    # Edit mode.
    app.click("btnEditTranscript")
    assert app.text("btnEditTranscript") == "Done Editing"
    assert "btn-tonal" in app.el("btnEditTranscript").get_attribute("class")
    assert app.status("aiStatus") == ["Edit mode enabled — click any word to edit text.", "ok"]
    assert app.js("return document.querySelectorAll('.transcript-word')[0].title") == "Click to edit word"
    app.screenshot("ai-transcript-edit-dark")

    saves = "window.__saves = []; const o = HomilBackend.saveTranscript;" \
            "HomilBackend.saveTranscript = function (t) { window.__saves.push(JSON.parse(JSON.stringify(t))); " \
            "return o.call(this, t); };"
    app.js(saves)
    app.track_calls()
    word = lambda i: app.driver.find_elements(By.CSS_SELECTOR, ".transcript-word")[i]
    cases = [  # (keys typed over the selected word, text afterwards, saved)
        ("   " + Keys.ENTER, "morning", False),
        ("Evening" + Keys.ESCAPE, "morning", False),
        ("morning" + Keys.ENTER, "morning", False),
        ("  evening  " + Keys.ENTER, "evening", True),
    ]
    for keys, after, saved in cases:
        before = len(app.js("return window.__saves"))
        word(1).click()
        assert app.js("return document.activeElement === document.querySelectorAll('.transcript-word')[1]")
        ActionChains(app.driver).send_keys(keys).perform()
        app.wait_for("return document.activeElement !== document.querySelectorAll('.transcript-word')[1]")
        app.wait_answered()
        assert word(1).text == after, keys
        assert len(app.js("return window.__saves")) == before + (1 if saved else 0), keys
    app.wait_text("aiStatus", 'Updated "evening" — saved to this video\'s transcript.')
    # The correction is in the cache: a later open of the video finds it.
    cached = app.js_async("return await HomilBackend.cachedTranscript(HomilEditor.videoState().path)")
    assert cached["words"][1] == {"text": "evening", "start": 0.5, "end": 0.9}
    app.click("btnEditTranscript")
    assert app.status("aiStatus") == ["Edit mode closed.", "ok"]
    assert app.text("btnEditTranscript") == "Edit Mode"

    # "+ Quote" on the last row, whose last word ends at 0: a 3-second quote.
    before = len(overlays(app))
    app.js("const q = document.querySelectorAll('.transcript-quote'); q[q.length - 1].click()")
    assert app.status("aiStatus") == ["Added quote overlay from transcript.", "ok"]
    added = overlays(app)[before:]
    last_row = words[(len(words) - 1) // 12 * 12:]
    assert len(added) == 1
    assert added[0]["reference"] == "SERMON QUOTE" and added[0]["translation"] == "SPEAKER"
    assert added[0]["text"] == " ".join(w["text"] for w in last_row)
    assert added[0]["startTime"] == last_row[0]["start"]
    assert added[0]["endTime"] == pytest.approx(last_row[-1]["start"] + 3.0)


# Adopts a transcript as if the cache had it for the loaded video (the answer comes at once).
ADOPT = """
  const transcript = arguments[0];
  const original = HomilBackend.cachedTranscript;
  HomilBackend.cachedTranscript = () => ({ then(ok) { ok(transcript); } });
  try { HomilEditor.transcriptPanel().videoChanged(); } finally { HomilBackend.cachedTranscript = original; }
"""


def test_edit_mode_keeps_the_reader_in_place_in_a_long_transcript(app):
    kept = app.js("return HomilEditor.transcriptPanel().transcript()")
    app.open_screen("navItemAi", "navItemTranscript")
    long = [{"text": "word%d" % i, "start": i * 0.4, "end": i * 0.4 + 0.3} for i in range(6000)]
    try:
        app.js(ADOPT, {"sourcePath": kept["sourcePath"], "engine": kept["engine"], "duration": 2400, "words": long})
        app.wait_for("return document.querySelectorAll('#transcriptView .transcript-row').length === 500")
        view = "document.getElementById('transcriptView')"
        app.js(view + ".scrollTop = " + view + ".scrollHeight / 2")
        where = app.js("return " + view + ".scrollTop")
        assert where > 1000
        last_tip = "const w = document.querySelectorAll('.transcript-word'); return w[w.length - 1].title;"
        for label, tip in [("Done Editing", "Click to edit word"),
                           ("Edit Mode", "39:59 — click to seek (double-click to edit)")]:
            app.click("btnEditTranscript")
            assert app.text("btnEditTranscript") == label
            # Every row is there at once in the new mode, and the view has not moved.
            assert app.js("return document.querySelectorAll('#transcriptView .transcript-row').length") == 500
            assert app.js(last_tip) == tip
            assert app.js("return " + view + ".scrollTop") == pytest.approx(where, abs=1)
    finally:
        app.js(ADOPT, kept)


def test_find_readings_confirmed_and_review_list(app):
    before = len(overlays(app))
    app.open_screen("navItemAi")
    watch_status(app)
    app.click("btnDetectScriptures")
    app.wait_text("aiStatus", "2 scriptures added to the timeline automatically. 1 uncertain mention below needs review.")
    assert ("Searching the transcript for scripture readings…", "plain") in statuses(app)
    assert app.status("aiStatus")[1] == "ok"
    # The review screen opened through the navigation stack.
    assert app.text("sidebarHeading") == "Detected Readings"
    got = overlays(app)[before:]
    # The confirmed readings, exactly as detect_scriptures answers them, became the overlays.
    detections = app.js_async("return await HomilBackend.detectScriptures("
                              "HomilEditor.transcriptPanel().transcript(), 'KJV')")
    confirmed = [d for d in detections if d["readingFound"]]
    assert [d["reference"].split(":")[0] for d in confirmed] == ["John 3", "Genesis 1"]
    duration = app.js("return HomilEditor.videoState().duration")
    assert [(o["reference"], o["translation"], o["text"], o["startTime"], o["endTime"]) for o in got] == \
        [(d["reference"], d["translation"], d["text"], d["start"], min(d["end"], duration)) for d in confirmed]
    assert got[0]["text"].startswith("For God so loved the world") and got[0]["startTime"] == 1.5
    cards = app.js("""return [...document.querySelectorAll('#aiDetectionsList .detection-card')].map(c => [
        c.querySelector('.detection-ref').textContent, c.querySelector('.badge').textContent,
        c.querySelector('.detection-time').textContent, c.querySelector('.detection-spoken').textContent])""")
    assert len(cards) == 1
    ref, badge, span, spoken = cards[0]
    assert ref == "Romans 8:28 (KJV)" and badge == "reading not found"
    assert span.startswith("0:") and " – " in span
    assert spoken.startswith("“Romans 8:28 is my") and spoken.endswith("…”")
    assert app.visible("btnAddAllDetections")
    app.screenshot("ai-review-dark")
    app.js("document.getElementById('btnTheme').click()")
    app.screenshot("ai-review-light")
    app.js("document.getElementById('btnTheme').click()")
    # The menu row counts what waits.
    assert app.text("aiDetectionCount") == "1 to review"

    # Play seeks to its start; Add Overlay accepts it.
    app.driver.find_element(By.XPATH, "//div[@id='aiDetectionsList']//button[text()='Play']").click()
    app.driver.find_element(By.XPATH, "//div[@id='aiDetectionsList']//button[text()='Add Overlay']").click()
    assert app.status("aiStatus") == ["Overlay added at the detected timecode.", "ok"]
    assert [o["reference"] for o in overlays(app)][-1] == "Romans 8:28"
    assert app.text("aiDetectionsList") == \
        "Nothing waiting for review — confident readings go straight onto the timeline."
    assert not app.visible("btnAddAllDetections")
    assert app.text("aiDetectionCount") == "None yet — run the two steps above"


def test_find_readings_again_adds_no_overlay_twice(app):
    before = overlays(app)
    app.open_screen("navItemAi")
    app.click("btnDetectScriptures")
    # Both confirmed readings are on the timeline already: the count is of what was added.
    app.wait_text("aiStatus", "0 scriptures added to the timeline automatically. 1 uncertain mention below needs review.")
    assert overlays(app) == before
    # The uncertain mention added once already is not added again either.
    app.js("document.getElementById('btnAddAllDetections').click()")
    assert overlays(app) == before

    # One of the two deleted: the next search puts back that one and counts it alone.
    app.js("""[...document.querySelectorAll('#activeOverlaysList .overlay-item')]
      .find((c) => c.querySelector('.overlay-item-title').textContent.startsWith('Genesis 1'))
      .querySelector('.overlay-delete').click();""")
    assert len(overlays(app)) == len(before) - 1
    app.open_screen("navItemAi")
    app.click("btnDetectScriptures")
    app.wait_text("aiStatus", "1 scripture added to the timeline automatically. 1 uncertain mention below needs review.")
    assert sorted(o["reference"] for o in overlays(app)) == sorted(o["reference"] for o in before)


def test_cached_transcript_appears_and_not_after_another_video(app, videos):
    sermon, other = videos
    # The sermon's transcript is cached (the local run above); the other video has none.
    app.load_video(other)
    app.wait_for("return HomilEditor.transcriptPanel().transcript() === null")
    assert app.js("return document.getElementById('btnDetectScriptures').disabled")
    watch_status(app)
    app.load_video(sermon)
    app.wait_text("aiStatus", "Found an earlier transcript for this video.", timeout=20)
    assert app.status("aiStatus")[1] == "ok"
    assert len(transcript_words(app)) == len(sermon_words())
    assert not app.js("return document.getElementById('btnDetectScriptures').disabled")

    # An answer that arrives after another video was loaded is ignored.
    app.js("""
      const original = HomilBackend.cachedTranscript;
      window.__restoreCache = () => { HomilBackend.cachedTranscript = original; };
      window.__asked = [];
      window.__answered = 0;
      HomilBackend.cachedTranscript = function (path) {
        window.__asked.push(path);
        const answer = new Promise((resolve, reject) => setTimeout(() => original.call(this, path).then(resolve, reject), 800));
        // Counted a task after the page's own continuation has run.
        const counted = () => setTimeout(() => { window.__answered++; }, 0);
        answer.then(counted, counted);
        return answer;
      };
    """)
    app.will_replace_work()
    app.js("document.getElementById('localPathInput').value = arguments[0]", str(sermon))
    app.click("btnLoadPath")
    app.wait_for("return window.__asked.length === 1")
    app.load_video(other)
    app.wait_for("return window.__answered === 2", message="the delayed transcript answers never came")
    assert app.js("return window.__asked") == [str(sermon), str(other)]
    app.js("window.__restoreCache()")
    assert transcript_words(app) is None
    assert app.js("return document.querySelectorAll('#transcriptView .transcript-row').length") == 0


def test_status_follows_the_video_on_screen(app, tools, videos):
    sermon, other = videos
    app.load_video(sermon)
    app.wait_text("aiStatus", "Found an earlier transcript for this video.", timeout=20)
    app.load_video(other)
    app.wait_for("return HomilEditor.transcriptPanel().transcript() === null")
    assert app.status("aiStatus")[0] != "Found an earlier transcript for this video."

    # A transcription dropped by a new video: its progress and its answer stay off the new
    # video's status. The stand-in waits before it reports.
    app.load_video(sermon)
    app.wait_text("aiStatus", "Found an earlier transcript for this video.", timeout=20)
    script = tools / "whisper-cli"
    quick = script.read_text()
    script.write_text(quick.replace("echo 'whisper_print_progress_callback", "sleep 2; echo 'whisper_print_progress_callback", 1))
    app.open_screen("navItemAi")
    try:
        app.js("document.getElementById('btnTranscribe').click()")
        app.wait_for("return document.getElementById('btnTranscribe').textContent !== '1. Transcribe Sermon'")
        # Watched from the moment it is adopted: its proxy is not waited for.
        app.load_video(other, wait="adopted")
        watch_status(app)
        app.wait_for("return document.getElementById('btnTranscribe').textContent === '1. Transcribe Sermon'",
                     timeout=60)
        assert [s for s in statuses(app) if "%" in s[0] or s[0].startswith("Transcript ready")] == []
    finally:
        script.write_text(quick)

    # A suggestion scan dropped by a new video: its failure is not shown over the new video.
    app.load_video(sermon)
    app.wait_text("aiStatus", "Found an earlier transcript for this video.", timeout=20)
    app.js("const real = HomilBackend.suggestEdits; window.__restoreScan = () => { HomilBackend.suggestEdits = real; };"
           "HomilBackend.suggestEdits = () => new Promise((_, bad) => setTimeout(() => bad(new Error('scan failed')), 800));")
    try:
        app.js("document.getElementById('btnSuggestEdits').click()")
        app.wait_for("return document.getElementById('btnSuggestEdits').classList.contains('working')")
        app.load_video(other, wait="adopted")
        watch_status(app)
        app.wait_for("return !document.getElementById('btnSuggestEdits').classList.contains('working')", timeout=10)
        assert [s for s in statuses(app) if s[0] == "scan failed"] == []
    finally:
        app.js("window.__restoreScan()")


def test_screens_in_a_small_window_both_schemes(app):
    app.resize(1100, 700)
    try:
        for scheme in ("dark", "light"):
            if app.js("return document.documentElement.getAttribute('data-theme') || 'dark'") != scheme:
                app.click("btnTheme")
            for rows, name in ((("navItemAi",), "ai"), (("navItemAi", "navItemTranscript"), "transcript"),
                               (("navItemAi", "navItemDetections"), "review")):
                app.open_screen(*rows)
                app.screenshot(f"ai-small-{name}-{scheme}")
                # Nothing of the screen spills out of the sidebar sideways.
                assert app.js("const c = document.querySelector('.sidebar-content');"
                              "return c.scrollWidth <= c.clientWidth")
        app.click("btnTheme")
    finally:
        app.resize(1440, 900)
