"""Suggestions, clip renders and the blog post in the real window: the silence rules on a real
recording with silent stretches, Gemini's answers from a loopback stand-in (the key in the
throw-away keyring), cuts applied to the real timeline, clips rendered by the real export and
read back with ffprobe, and the blog post saved through the real save dialog."""

import json
import subprocess

import pytest

from conftest import _MEDIA, App, ffprobe, stand_in_env, streams
from stand_ins import GeminiServer

DURATION = 30.0


def make_sermon(name="suggest-sermon.mp4"):
    """30 s of picture; the sound is silent except for 6–12 s and 20–30 s."""
    path = _MEDIA / name
    if not path.exists():
        subprocess.run([
            "ffmpeg", "-v", "error", "-y",
            "-f", "lavfi", "-i", f"testsrc2=size=320x180:rate=10:duration={DURATION}",
            "-f", "lavfi", "-i", f"aevalsrc=0.4*sin(2*PI*440*t)*(between(t\\,6\\,12)+between(t\\,20\\,30)):s=48000:d={DURATION}",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10",
            "-c:a", "aac", "-b:a", "64k", "-shortest", str(path)], check=True)
    return path


def sermon_transcript(path, spans=((6.0, 12.0), (20.0, 30.0))):
    """Words every 0.5 s (0.4 s long) where the recording speaks."""
    words = []
    for a, b in spans:
        t = a
        while t < b - 0.01:
            words.append({"text": "word%d" % len(words), "start": round(t, 3), "end": round(t + 0.4, 3)})
            t += 0.5
    return {"sourcePath": str(path), "engine": "gemini", "duration": DURATION, "words": words}


GEMINI_SUGGESTIONS = [
    {"kind": "clip", "start": "00:20", "end": "00:26", "title": "Grace Moment", "reason": "A complete thought."},
    {"kind": "clip", "start": "00:06", "end": "00:11", "title": "Opening Welcome", "reason": "A warm start."},
    {"kind": "delete", "start": "00:26", "end": "00:28", "title": "Housekeeping", "reason": "Announcements."},
    {"kind": "compilation", "start": "00:06", "end": "00:30", "title": "Welcome and Grace", "reason": "Joined.",
     "ranges": [{"start": "00:20", "end": "00:30"}, {"start": "00:06", "end": "00:11"}]},
]


@pytest.fixture(scope="module")
def app(home, gemini):
    a = App(home, env_extra=stand_in_env(gemini=gemini))
    yield a
    a.quit()


@pytest.fixture(scope="module")
def sermon(app):
    path = make_sermon()
    app.js_async("await HomilBackend.saveTranscript(args[0]);", sermon_transcript(path))
    return path


# ---- driving the page ----

def set_key(app, key):
    assert app.js_async("await HomilBackend.setGeminiKey(args[0]);", key) is None


# The suggestions screen's status line.
STATUS = "#aiSuggestSection [data-ai-status]"


def cards(app):
    return app.js("""
      return [...document.querySelectorAll('#suggestionList .suggest-card')].map(c => ({
        badge: c.querySelector('.suggest-badge').textContent,
        time: c.querySelector('.suggest-time').textContent,
        title: c.querySelector('.suggest-title').textContent,
        reason: c.querySelector('.suggest-reason').textContent,
        action: c.querySelector('.suggest-action').textContent,
        playing: c.classList.contains('playing'),
      }));
    """)


def chips(app):
    return app.js("return [...document.querySelectorAll('#suggestFilterRow [data-filter]')].map(c =>"
                  " [c.dataset.filter, c.querySelector('.chip-count').textContent, c.classList.contains('active')])")


def card_button(app, title, which):
    """Presses a button of the card with that title (which: play, action or dismiss)."""
    app.js("""
      const card = [...document.querySelectorAll('#suggestionList .suggest-card')]
        .find(c => c.querySelector('.suggest-title').textContent === arguments[0]);
      card.querySelector('.suggest-' + arguments[1]).click();
    """, title, which)


def scan(app, gemini=None, reply=None, compilations=False):
    if gemini is not None:
        gemini.script((200, GeminiServer.answer_text(json.dumps(reply if reply is not None else GEMINI_SUGGESTIONS))))
    box = app.el("chkCompilations")
    if box.is_selected() != compilations:
        box.click()
    app.click("btnSuggestEdits")


def heading(app):
    return app.text("sidebarHeading")


SILENCE_CARDS = [
    {"badge": "silence", "time": "0:00 – 0:05", "title": "Silence before the sermon", "reason": "6 seconds of silence",
     "action": "Delete Section", "playing": False},
    {"badge": "silence", "time": "0:12 – 0:19", "title": "Dead air", "reason": "8 seconds of silence",
     "action": "Delete Section", "playing": False},
]


# ---- tests ----

def test_scan_without_transcript_then_silence_alone(app, sermon):
    set_key(app, "")
    app.open_screen("navItemAi", "navItemSuggest")
    assert app.text("aiSuggestCount") == "None yet — run a scan above"
    app.click("btnSuggestEdits")
    assert app.status(STATUS) == ["Transcribe the sermon first — suggestions come from the transcript.", "warn"]
    app.click("btnWriteBlog")
    assert app.status(STATUS) == ["Transcribe the sermon first — the blog post comes from the transcript.", "warn"]
    # The label follows the compilations box.
    app.click("chkCompilations")
    assert app.text("btnSuggestEdits") == "Suggest Cuts, Clips & Joined Clips"
    app.click("chkCompilations")
    assert app.text("btnSuggestEdits") == "Suggest Cuts & Short Clips"

    # Without a key the silence rules alone answer, from the word timings of the recording.
    app.load_video(sermon, transcript=True)
    app.open_screen("navItemAi", "navItemSuggest")
    working = app.js("""
      document.getElementById('btnSuggestEdits').click();
      const b = document.getElementById('btnSuggestEdits');
      return [b.textContent, b.disabled, !!b.querySelector('.spinner'), document.getElementById('btnWriteBlog').disabled];
    """)
    assert working == ["Analyzing Sermon Clips...", True, True, True]
    app.wait_text(STATUS, "2 suggestions — opened for review.")
    assert app.status(STATUS)[1] == "ok"
    assert heading(app) == "Suggestions"
    assert app.text("btnSuggestEdits") == "Suggest Cuts & Short Clips"
    assert not app.js("return document.getElementById('btnSuggestEdits').disabled")
    assert app.text("aiSuggestCount") == "2 to review"
    # Which card is lit follows the playhead's time updates, which this test does not drive.
    assert [{k: v for k, v in c.items() if k != "playing"} for c in cards(app)] == [
        {k: v for k, v in c.items() if k != "playing"} for c in SILENCE_CARDS]
    assert chips(app) == [["all", "2", True], ["clips", "0", False], ["silence", "2", False], ["cuts", "0", False]]
    # No clips: no summary row.
    assert not app.visible("suggestClipSummary") and app.visible("suggestFilterRow")

    # A recording without long pauses and no key: nothing, a warning, no screen opened.
    other = make_sermon("suggest-busy.mp4")
    app.js_async("await HomilBackend.saveTranscript(args[0]);", sermon_transcript(other, spans=((0.0, 30.0),)))
    app.load_video(other, transcript=True)
    # A new video dropped the old list.
    assert app.text("aiSuggestCount") == "None yet — run a scan above"
    assert app.js("return document.querySelector('#suggestionList .suggest-empty').textContent") == \
        "Suggested cuts and clips appear here."
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app)
    app.wait_text(STATUS, "Nothing worth cutting or clipping was found.")
    assert app.status(STATUS)[1] == "warn"
    assert heading(app) == "AI Suggestions"
    assert not app.visible("suggestFilterRow")


def test_filters_cards_and_a_new_scan(app, sermon, gemini):
    set_key(app, "test-key")
    app.load_video(sermon, transcript=True)
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app, gemini, compilations=True)
    app.wait_text(STATUS, "6 suggestions — opened for review.")
    body = json.loads(gemini.requests[-1]["body"])
    assert "compilation" in body["generationConfig"]["responseSchema"]["items"]["properties"]["kind"]["enum"]
    assert [c["title"] for c in cards(app)] == ["Silence before the sermon", "Opening Welcome", "Welcome and Grace",
                                                "Dead air", "Grace Moment", "Housekeeping"]
    joined = cards(app)[2]
    assert joined["badge"] == "2 parts joined" and joined["time"] == "0:06–0:11  +  0:20–0:30"
    assert joined["action"] == "Create Joined Clip"
    assert [(c["badge"], c["action"]) for c in cards(app)[3:]] == [
        ("silence", "Delete Section"), ("short clip", "Create Clip"), ("cut", "Delete Section")]
    assert app.text("suggestClipSummaryText") == "3 clips from suggestions" and app.visible("suggestClipSummary")

    table = [
        ("clips", ["Opening Welcome", "Welcome and Grace", "Grace Moment"]),
        ("silence", ["Silence before the sermon", "Dead air"]),
        ("cuts", ["Housekeeping"]),
        ("all", ["Silence before the sermon", "Opening Welcome", "Welcome and Grace", "Dead air", "Grace Moment",
                 "Housekeeping"]),
    ]
    for filter_name, titles in table:
        app.js("document.querySelector('#suggestFilterRow [data-filter=%s]').click()" % filter_name)
        assert [c["title"] for c in cards(app)] == titles, filter_name
        assert [c[0] for c in chips(app) if c[2]] == [filter_name]
    assert [c[1] for c in chips(app)] == ["6", "3", "2", "1"]

    # Dismissing the only cut leaves a filter with nothing to show.
    app.js("document.querySelector('#suggestFilterRow [data-filter=cuts]').click()")
    card_button(app, "Housekeeping", "dismiss")
    assert app.js("return document.querySelector('#suggestionList .suggest-empty').textContent") == \
        "Nothing of this kind — try another filter."
    assert [c[1] for c in chips(app)] == ["5", "3", "2", "0"]
    assert app.text("aiSuggestCount") == "5 to review"

    # A new scan with the filter on "Cuts" shows everything again.
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app, gemini, compilations=False)
    app.wait_text(STATUS, "5 suggestions — opened for review.")
    assert [c[0] for c in chips(app) if c[2]] == ["all"]
    assert len(cards(app)) == 5 and "Welcome and Grace" not in [c["title"] for c in cards(app)]

    # A Gemini failure shows its message and keeps the list.
    app.open_screen("navItemAi", "navItemSuggest")
    gemini.script((200, GeminiServer.answer_text("not json")))
    app.click("btnSuggestEdits")
    app.wait_for("return document.querySelector('#aiSuggestSection [data-ai-status]').dataset.look === 'error'",
                 timeout=30)
    assert app.status(STATUS)[0].startswith("Gemini's suggestions were not valid JSON: ")
    assert app.text("aiSuggestCount") == "5 to review"
    app.click("navItemSuggestResults")
    app.screenshot("suggestions-dark")
    app.click("btnTheme")
    app.resize(1100, 700)
    app.screenshot("suggestions-light-1100")
    app.click("btnTheme")
    app.resize(1440, 900)


def test_play_apply_cut_and_the_playing_card(app, sermon, gemini):
    set_key(app, "test-key")
    app.load_video(sermon, transcript=True)
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app, gemini)
    app.wait_text(STATUS, "5 suggestions — opened for review.")
    card_button(app, "Dead air", "play")
    app.wait_for("return Math.abs(document.getElementById('mainVideo').currentTime - 12.2) < 0.05")
    # The preview's time update lights the card under the playhead.
    app.wait_for("return document.querySelector('#suggestionList .suggest-card.playing .suggest-title')"
                 ".textContent === 'Dead air'")

    # The highlight writes to the cards only when the active card changes.
    app.js("""
      window.__classWrites = 0;
      window.__classObserver = new MutationObserver((records) => { window.__classWrites += records.length; });
      window.__classObserver.observe(document.getElementById('suggestionList'),
        {attributes: true, attributeFilter: ['class'], subtree: true});
    """)
    panel = "HomilEditor.transcriptPanel()"
    steps = [
        # time, card lit afterwards, class writes caused
        (13.0, "Dead air", 0),
        (15.5, "Dead air", 0),
        (0.5, "Silence before the sermon", 2),
        (3.0, "Silence before the sermon", 0),
        (5.9, None, 1),
        (5.95, None, 0),
        (6.0, "Opening Welcome", 1),
        (26.0, "Grace Moment", 2),
        (28.0, "Housekeeping", 2),
    ]
    for t, lit, writes in steps:
        before = app.js_async("await new Promise(r => setTimeout(r, 0)); return window.__classWrites;")
        after = app.js_async("%s.highlightSuggestionAt(args[0]); await new Promise(r => setTimeout(r, 0));"
                             "return window.__classWrites;" % panel, t)
        assert after - before == writes, t
        assert [c["title"] for c in cards(app) if c["playing"]] == ([lit] if lit else []), t
    app.js("window.__classObserver.disconnect()")

    # Applying a cut deletes the range on the timeline, where Restore can bring it back.
    card_button(app, "Dead air", "action")
    assert app.status(STATUS) == ["Section deleted on the timeline — Restore can bring it back.", "ok"]
    assert "Dead air" not in [c["title"] for c in cards(app)]
    segments = app.js("return HomilEditor.segments()")
    deleted = [s for s in segments if s["isDeleted"]]
    assert [(round(s["start"], 3), round(s["end"], 3)) for s in deleted] == [(12.2, 19.7)]
    assert round(segments[0]["start"], 3) == 0 and round(segments[-1]["end"], 3) == DURATION
    app.js("document.querySelector('#timelineSegments .clip[data-id=\"%s\"]').click()" % deleted[0]["id"])
    app.click("btnRestoreSegment")
    assert not [s for s in app.js("return HomilEditor.segments()") if s["isDeleted"]]


def watch_renders(app, fail_at=None):
    """Records each clip render's start and end; the render numbered fail_at gets a source that
    is not on disk, so the real export fails."""
    app.js("""
      window.__renders = [];
      window.__reveals = [];
      const failAt = arguments[0];
      const start = HomilBackend.__origStart || HomilBackend.startExport;
      HomilBackend.__origStart = start;
      HomilBackend.startExport = function (payload, handlers) {
        const n = window.__renders.filter(e => e[0] === 'start').length + 1;
        window.__renders.push(['start', payload.outputName]);
        if (n === failAt) payload = { ...payload, sourcePath: '/nonexistent/sermon.mp4' };
        // A render that cannot start is refused by start_export itself.
        return start.call(this, payload, {
          onProgress: handlers.onProgress,
          onDone: (r) => { window.__renders.push(['done', r.outputPath]); handlers.onDone(r); },
          onFailed: (m) => { window.__renders.push(['failed', m]); handlers.onFailed(m); },
        }).catch((e) => { window.__renders.push(['failed', e.message]); throw e; });
      };
      const reveal = HomilBackend.__origReveal || HomilBackend.deliverExport;
      HomilBackend.__origReveal = reveal;
      HomilBackend.deliverExport = function (result) {
        window.__reveals.push([result.outputPath, window.__renders.length]);
        return reveal.call(this, result);
      };
      window.__labels = [];
      const button = document.getElementById('btnCreateAllClips');
      if (window.__labelObserver) window.__labelObserver.disconnect();
      window.__labelObserver = new MutationObserver(() => {
        const text = button.textContent;
        if (window.__labels[window.__labels.length - 1] !== text) window.__labels.push(text);
      });
      window.__labelObserver.observe(button, {childList: true, characterData: true, subtree: true});
    """, fail_at)


def probe_seconds(path):
    return float(ffprobe(path)["format"]["duration"])


def test_clip_queue_renders_one_at_a_time(app, sermon, gemini, home):
    set_key(app, "test-key")
    app.load_video(sermon, transcript=True)
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app, gemini, compilations=True)
    app.wait_text(STATUS, "6 suggestions — opened for review.")

    # The second of three fails: the run stops there and says how many were left.
    watch_renders(app, fail_at=2)
    app.click("btnCreateAllClips")
    # While the queue runs, Dismiss does nothing.
    app.wait_for("return window.__renders.length > 0")
    app.js("document.querySelector('#suggestionList .suggest-dismiss').click()")
    assert app.text("aiSuggestCount") == "6 to review"
    app.wait_for("return document.querySelector('#aiSuggestSection [data-ai-status]').dataset.look === 'error'",
                 timeout=120)
    text, look = app.status(STATUS)
    renders = app.js("return window.__renders")
    assert [e[0] for e in renders] == ["start", "done", "start", "failed"]
    assert [renders[0][1], renders[2][1]] == ["Clip_Opening Welcome", "Clip_Welcome and Grace"]
    assert text == "Clip 2 of 3 failed: %s — 1 not rendered." % renders[3][1]
    assert app.js("return window.__reveals") == []
    titles = [c["title"] for c in cards(app)]
    assert "Opening Welcome" not in titles and "Welcome and Grace" in titles and "Grace Moment" in titles
    assert app.text("btnCreateAllClips") == "Create All Clips"
    assert not app.js("return document.getElementById('btnCreateAllClips').disabled")
    assert abs(probe_seconds(renders[1][1]) - 5.0) < 0.3
    labels = app.js("return window.__labels")
    assert labels[0] == "Clip 1 of 3…" and "Clip 2 of 3…" in labels
    assert any(label.startswith("Clip 1 of 3 — ") and label.endswith("%") for label in labels)

    # Again: the two left render strictly one after the other, one reveal after the last.
    watch_renders(app)
    app.click("btnCreateAllClips")
    app.wait_text(STATUS, "2 clips rendered in %s." % (home.videos / "Homilux"), timeout=120)
    renders = app.js("return window.__renders")
    assert [e[0] for e in renders] == ["start", "done", "start", "done"]
    assert [renders[0][1], renders[2][1]] == ["Clip_Welcome and Grace", "Clip_Grace Moment"]
    app.wait_for("return window.__reveals.length === 1")
    assert app.js("return window.__reveals") == [[renders[3][1], 4]]
    # The joined clip holds both parts (5 s + 10 s); the short clip its 6 s.
    assert abs(probe_seconds(renders[1][1]) - 15.0) < 0.3
    assert abs(probe_seconds(renders[3][1]) - 6.0) < 0.3
    assert app.text("suggestClipSummaryText") == "0 clips from suggestions" and not app.visible("suggestClipSummary")

    # One clip from its card: its button shows the progress, the file is shown when done.
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app, gemini, compilations=False)
    app.wait_text(STATUS, "5 suggestions — opened for review.")
    watch_renders(app)
    card_button(app, "Grace Moment", "action")
    assert app.js("return document.querySelector('#suggestionList .suggest-card:nth-child(4) .suggest-action')"
                  ".textContent") == "Creating…"
    # Grace Moment was rendered by the queue above: this one is a file of its own beside it.
    app.wait_text(STATUS, "Clip rendered: Clip_Grace_Moment (2).mp4 in %s." % (home.videos / "Homilux"), timeout=120)
    assert "Grace Moment" not in [c["title"] for c in cards(app)]
    app.wait_for("return window.__reveals.length === 1")
    # A failing single render restores its card.
    watch_renders(app, fail_at=1)
    card_button(app, "Opening Welcome", "action")
    app.wait_for("return document.querySelector('#aiSuggestSection [data-ai-status]').dataset.look === 'error'",
                 timeout=60)
    assert app.status(STATUS)[0].startswith("Clip rendering failed: ")
    joined = [c for c in cards(app) if c["title"] == "Opening Welcome"][0]
    assert joined["action"] == "Create Clip"
    app.js("HomilBackend.startExport = HomilBackend.__origStart; HomilBackend.deliverExport = HomilBackend.__origReveal;")


def scan_the_sermon(app, sermon, gemini):
    """The sermon open with its transcript, scanned with joined clips: three clips to render."""
    set_key(app, "test-key")
    app.watch_dialogs()
    if app.js("return HomilEditor.videoState().path") != str(sermon):
        app.load_video(sermon, transcript=True)
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app, gemini, compilations=True)
    app.wait_text(STATUS, "6 suggestions — opened for review.")
    watch_renders(app)


def test_the_clip_queue_runs_on_beside_other_exports(app, sermon, gemini, home):
    scan_the_sermon(app, sermon, gemini)
    # Upscaled, so the queue is still at work when the others start.
    app.js("const f = document.getElementById('exportResSelect'); f.value = '1080p';"
           "f.dispatchEvent(new Event('change', {bubbles: true}));"
           "document.getElementById('exportFilenameInput').value = 'Queue Beside'")
    try:
        app.click("btnCreateAllClips")
        app.wait_for("return window.__renders.length > 0")
        # A Publish Pack and a render from the export dialog while the queue runs: every one of
        # them reaches its end.
        app.press_control("btnPublishPack")
        app.open_export()
        app.click("btnStartRender")
        app.wait_text(STATUS, "3 clips rendered in %s." % (home.videos / "Homilux"), timeout=300)
        assert [e[0] for e in app.js("return window.__renders")].count("done") >= 3
        folder = home.videos / "Homilux" / "Queue_Beside"
        assert app.last_alert(timeout=300).startswith(f"Published to {folder}")
        assert {"Queue_Beside.mp3", "Queue_Beside.mp4"} <= {p.name for p in folder.iterdir()}
        app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=300)
        assert app.js("return document.getElementById('exportOutputPath').value") == str(
            home.videos / "Homilux" / "Queue_Beside.mp4")
        app.click("btnCancelExport")
    finally:
        app.js("const f = document.getElementById('exportResSelect'); f.value = 'source';"
               "f.dispatchEvent(new Event('change', {bubbles: true}));"
               "HomilBackend.startExport = HomilBackend.__origStart; HomilBackend.deliverExport = HomilBackend.__origReveal;")


def test_the_clip_queue_is_made_from_the_edit_it_was_asked_on(app, sermon, gemini, home):
    scan_the_sermon(app, sermon, gemini)
    app.js("for (const b of [...document.querySelectorAll('#activeOverlaysList .overlay-delete')]) b.click();"
           "window.__asked = []; const start = HomilBackend.startExport;"
           "HomilBackend.startExport = function (payload, handlers) {"
           "  window.__asked.push({resolution: payload.resolution, overlays: payload.overlays.length,"
           "    videoVolume: payload.videoVolume, sourcePath: payload.sourcePath});"
           "  return start.call(this, payload, handlers); };")
    app.hold_next_render_end()
    try:
        app.click("btnCreateAllClips")
        app.wait_render_end_held()
        # While the first clip renders: another size, a card over the later clips' footage, the
        # sound turned down. None of it reaches the queue's clips.
        app.js("const f = document.getElementById('exportResSelect'); f.value = '480p';"
               "f.dispatchEvent(new Event('change', {bubbles: true}));"
               "HomilEditor.addOverlay('John 3:16', 'KJV', 'For God so loved the world.', 21, 29);")
        app.js("const v = document.getElementById('videoVolumeSlider'); v.value = '40';"
               "v.dispatchEvent(new Event('input', {bubbles: true}));")
        app.release_render_end()
        app.wait_text(STATUS, "3 clips rendered in %s." % (home.videos / "Homilux"), timeout=300)
        asked = app.js("return window.__asked")
        assert asked == [{"resolution": "source", "overlays": 0, "videoVolume": 1, "sourcePath": str(sermon)}] * 3
        written = [e[1] for e in app.js("return window.__renders") if e[0] == "done"]
        assert len(written) == 3
        for path in written:
            video = streams(ffprobe(path), "video")[0]
            assert (video["width"], video["height"]) == (320, 180), path
    finally:
        app.release_render_end()
        app.js("const f = document.getElementById('exportResSelect'); f.value = 'source';"
               "f.dispatchEvent(new Event('change', {bubbles: true}));"
               "for (const b of [...document.querySelectorAll('#activeOverlaysList .overlay-delete')]) b.click();"
               "const v = document.getElementById('videoVolumeSlider'); v.value = '100';"
               "v.dispatchEvent(new Event('input', {bubbles: true}));"
               "HomilBackend.startExport = HomilBackend.__origStart; HomilBackend.deliverExport = HomilBackend.__origReveal;")


def other_video():
    """A 4 s video without sound or transcript."""
    other = _MEDIA / "suggest-other.mp4"
    if not other.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=4",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", str(other)], check=True)
    return other


def test_a_pack_writes_the_blog_post_of_its_own_transcript(app, sermon, gemini, home):
    """Another video, without a transcript, opened while a pack's video renders: the pack's blog
    post is still written from the transcript it was published with."""
    set_key(app, "test-key")
    app.watch_dialogs()
    if app.js("return HomilEditor.videoState().path") != str(sermon):
        app.load_video(sermon, transcript=True)
    app.js("document.getElementById('exportFilenameInput').value = 'Snap Blog'")
    markdown = "## Grace Kept\n\nThe sermon of this pack."
    gemini.script((200, GeminiServer.answer_text(markdown)))
    app.hold_next_render_end()
    try:
        app.press_control("btnPublishPack")
        app.wait_render_end_held()
        app.load_video(other_video(), wait="adopted")
        assert not app.js("return !!HomilEditor.transcriptPanel().transcript()")
        app.release_render_end()
        folder = home.videos / "Homilux" / "Snap_Blog"
        message = app.last_alert("alert", timeout=180)
        assert message.startswith(f"Published to {folder}\n\nSkipped: thumbnail (none composed)")
        assert "blog post" not in message and "MP3" not in message
        assert (folder / "Snap_Blog_blog.md").read_text() == markdown
        assert len(gemini.requests) == 1 and b"word0" in gemini.requests[0]["body"]
        assert probe_seconds(folder / "Snap_Blog.mp3") == pytest.approx(DURATION, abs=0.3)
    finally:
        app.release_render_end()
        app.load_video(sermon, transcript=True)
        set_key(app, "")


def test_clips_never_replace_a_file(app, sermon, gemini, home):
    """Two titles that clean to one name, and last week's clip of that name: every clip is a
    file of its own, and the status counts the files and says where they are."""
    folder = home.videos / "Homilux"
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("Clip_Grace_*"):
        old.unlink()
    (folder / "Clip_Grace_.mp4").write_bytes(b"last week's clip")
    set_key(app, "test-key")
    if app.js("return HomilEditor.videoState().path") != str(sermon):
        app.load_video(sermon, transcript=True)
    app.open_screen("navItemAi", "navItemSuggest")
    scan(app, gemini, reply=[
        {"kind": "clip", "start": "00:06", "end": "00:08", "title": "Grace!", "reason": "One."},
        {"kind": "clip", "start": "00:20", "end": "00:23", "title": "Grace?", "reason": "Two."},
    ])
    # With the two silent stretches the rules find.
    app.wait_text(STATUS, "4 suggestions — opened for review.")
    watch_renders(app)
    app.click("btnCreateAllClips")
    app.wait_text(STATUS, "2 clips rendered in %s." % folder, timeout=120)
    renders = app.js("return window.__renders")
    assert [e[0] for e in renders] == ["start", "done", "start", "done"]
    assert [renders[1][1], renders[3][1]] == [str(folder / "Clip_Grace_ (2).mp4"), str(folder / "Clip_Grace_ (3).mp4")]
    assert (folder / "Clip_Grace_.mp4").read_bytes() == b"last week's clip"
    assert abs(probe_seconds(renders[1][1]) - 2.0) < 0.3 and abs(probe_seconds(renders[3][1]) - 3.0) < 0.3
    app.js("HomilBackend.startExport = HomilBackend.__origStart; HomilBackend.deliverExport = HomilBackend.__origReveal;")


def test_blog_post_dialog(app, sermon, gemini, home):
    set_key(app, "test-key")
    app.load_video(sermon, transcript=True)
    app.open_screen("navItemAi", "navItemSuggest")
    markdown = "## Walking in Faith\n\nWe walk by faith, not by sight.\n\n## Held Fast\n\nGrace holds us."
    gemini.script((200, GeminiServer.answer_text("\n" + markdown + "\n\n")))
    working = app.js("document.getElementById('btnWriteBlog').click();"
                     "return document.getElementById('btnWriteBlog').textContent;")
    assert working == "Writing Blog Post..."
    app.wait_text(STATUS, "Blog post ready.")
    assert app.js("return document.getElementById('blogModal').classList.contains('active')")
    assert app.js("return document.getElementById('blogText').value") == markdown
    assert app.js("return document.getElementById('blogText').readOnly")
    assert app.text("btnWriteBlog") == "Write Blog Post From Sermon"
    app.screenshot("blog-dialog-dark")

    app.js("""
      window.__saved = [];
      const save = HomilBackend.__origSaveText || HomilBackend.saveTextFile;
      HomilBackend.__origSaveText = save;
      HomilBackend.saveTextFile = function (...a) { window.__saved.push(a); return save.apply(this, a); };
    """)
    target = home.root / "blog-out"
    home.answer_dialogs(str(target))
    app.click("btnSaveBlog")
    app.wait_text(STATUS, "Blog post saved.")
    assert app.js("return window.__saved") == [[markdown, "Walking in Faith"]]
    assert (home.root / "blog-out.md").read_text() == markdown
    # A dismissed dialog says nothing.
    app.js("document.querySelectorAll('[data-ai-status]').forEach(l => l.textContent = 'unchanged')")
    home.answer_dialogs(None)
    app.track_calls()
    app.click("btnSaveBlog")
    app.wait_answered()
    assert app.js("return window.__saved.length") == 2
    assert app.status(STATUS)[0] == "unchanged"

    # Copy: to the clipboard, or, when it refuses, the whole text selected for copying by hand.
    app.click("btnCopyBlog")
    app.wait_for("""
      const t = document.getElementById('blogText');
      const copied = document.querySelector('.blog-status').textContent === 'Blog post copied to the clipboard.';
      return copied || (document.activeElement === t && t.selectionStart === 0 && t.selectionEnd === t.value.length);
    """)
    app.click("btnCloseBlog")
    assert not app.js("return document.getElementById('blogModal').classList.contains('active')")

    # A blog post whose first line is empty of words is offered as Sermon_Blog_Post; a failure
    # shows its message.
    gemini.script((200, GeminiServer.answer_text("### \nText")))
    app.click("btnWriteBlog")
    app.wait_text(STATUS, "Blog post ready.")
    home.answer_dialogs(None)
    app.click("btnSaveBlog")
    app.wait_for("return window.__saved.length === 3")
    assert app.js("return window.__saved[2][1]") == "Sermon_Blog_Post"
    app.click("btnCloseBlog")
    gemini.script((500, json.dumps({"error": {"code": 500, "message": "backend exploded"}})))
    app.click("btnWriteBlog")
    app.wait_for("return document.querySelector('#aiSuggestSection [data-ai-status]').dataset.look === 'error'",
                 timeout=30)
    assert not app.js("return document.getElementById('blogModal').classList.contains('active')")
    app.js("HomilBackend.saveTextFile = HomilBackend.__origSaveText")
    set_key(app, "")


def test_another_video_stops_the_clip_queue(app, sermon, gemini, home):
    scan_the_sermon(app, sermon, gemini)
    app.js("""window.__sources = [];
      const start = HomilBackend.startExport;
      HomilBackend.startExport = function (payload, handlers) {
        window.__sources.push(payload.sourcePath);
        return start.call(this, payload, handlers);
      };""")
    app.click("btnCreateAllClips")
    app.wait_for("return window.__renders.length > 0")
    # Another video while the first clip renders: that clip is still cut from the sermon, the
    # rest of the queue is not rendered from the new video.
    other = other_video()
    app.js("document.getElementById('localPathInput').value = arguments[0];"
           "document.getElementById('btnLoadPath').click();", str(other))
    app.wait_text(STATUS, "Clip queue stopped — another video was opened; 2 not rendered.", timeout=120)
    assert app.status(STATUS)[1] == "warn"
    assert [e[0] for e in app.js("return window.__renders")] == ["start", "done"]
    assert app.js("return window.__sources") == [str(sermon)]
    assert app.js("return HomilEditor.videoState().path") == str(other)
    assert app.text("btnCreateAllClips") == "Create All Clips"
    app.js("HomilBackend.startExport = HomilBackend.__origStart; HomilBackend.deliverExport = HomilBackend.__origReveal;")
