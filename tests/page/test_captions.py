"""Captions in the real window: cues from a transcript (put in the real transcript cache with
save_transcript and adopted as the video's cached transcript), the cue under the playhead, the
captions switch and yield menu, the ASS document, and a real export with burned-in captions."""

import json
import subprocess
from pathlib import Path

import pytest
from selenium.webdriver.support.ui import Select

from conftest import ffprobe, make_video

STYLES = ("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
          "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
          "MarginL, MarginR, MarginV, Encoding")
EVENTS = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text"
IDENTITY = "(a, b) => ({start: a, end: b})"


@pytest.fixture(scope="module")
def sermon():
    return make_video("captions-sermon.mp4", seconds=12, size="640x360")


@pytest.fixture(scope="module")
def loaded(app, sermon):
    app.load_video(sermon)
    return sermon


def use_words(app, path, words):
    """Makes `words` ([text, start, end]) the video's transcript: saved into the real transcript
    cache, then adopted as the cached transcript of the loaded video."""
    transcript = {"sourcePath": str(path), "engine": "local:tiny.en", "duration": 12.0,
                  "words": [{"text": t, "start": s, "end": e} for t, s, e in words]}
    app.js_async("await HomilBackend.saveTranscript(args[0]);", transcript)
    app.js("window.__before = HomilEditor.transcriptPanel().transcript(); HomilEditor.transcriptPanel().videoChanged()")
    app.wait_for("const t = HomilEditor.transcriptPanel().transcript(); return !!t && t !== window.__before")


def set_enabled(app, on):
    if app.js("return HomilEditor.transcriptPanel().captionPrefs().enabled") != on:
        app.click("btnToggleCaptions")
    assert app.js("return HomilEditor.transcriptPanel().captionPrefs().enabled") == on


def document(app, ranges=(), remap=IDENTITY, x=1920, y=1080):
    return app.js("return HomilEditor.transcriptPanel().exportCaptions(arguments[0], %s, arguments[1], arguments[2])"
                  % remap, list(ranges), x, y)


def dialogues(doc):
    out = []
    for line in (doc or "").split("\n"):
        if line.startswith("Dialogue: "):
            parts = line[len("Dialogue: "):].split(",", 9)
            out.append((parts[1], parts[2], parts[3], parts[9]))
    return out


def export_with_burned_captions(app, name):
    """Exports the open video as `name` from the export dialog, whose Burn Captions box opening
    the dialog ticks from the caption preview (on); answers the written file."""
    app.js("document.getElementById('exportFilenameInput').value = arguments[0]", name)
    app.click("btnExport")
    app.wait_for("return !document.getElementById('burnCaptionsRow').hidden")
    # The dialog fades in: wait until its controls take clicks.
    app.wait_for("const r = document.getElementById('btnStartRender').getBoundingClientRect();"
                 "return r.width > 0 && getComputedStyle(document.getElementById('exportModal')).opacity === '1'")
    assert app.js("return document.getElementById('chkBurnCaptions').checked")
    app.click("btnStartRender")
    app.wait_for("return !document.getElementById('exportResultSection').hidden", timeout=180)
    return Path(app.js("return document.getElementById('exportOutputPath').value"))


def test_switch_needs_cues_then_flips(app, loaded):
    app.open_screen("navItemAi", "navItemCaptions")
    app.wait_for("return HomilEditor.transcriptPanel().transcript() === null")
    assert app.text("btnToggleCaptions") == "Captions: Off"
    app.click("btnToggleCaptions")
    line = app.js("const l = document.querySelector('#aiCaptionsSection [data-ai-status]');"
                  "return [l.textContent, l.dataset.look]")
    assert line == ["Transcribe the sermon first — captions come from the transcript.", "warn"]
    assert app.js("return HomilEditor.transcriptPanel().captionPrefs()") == {"enabled": False, "yield": "hide"}
    assert app.js("return HomilEditor.transcriptPanel().hasCaptions()") is False

    use_words(app, loaded, [["Grace", 1.0, 1.4], ["and", 1.5, 1.7], ["peace", 1.8, 2.3]])
    assert app.js("return HomilEditor.transcriptPanel().hasCaptions()") is True
    # With captions off there is no cue and no document, whatever the export asks for.
    assert app.js("return HomilEditor.transcriptPanel().captionAt(1.2)") is None
    assert document(app) is None
    app.click("btnToggleCaptions")
    assert app.text("btnToggleCaptions") == "Captions: On"
    assert "toggle-on" in app.el("btnToggleCaptions").get_attribute("class")
    Select(app.el("captionYieldSelect")).select_by_value("above")
    assert app.js("return HomilEditor.transcriptPanel().captionPrefs()") == {"enabled": True, "yield": "above"}
    app.screenshot("ai-captions-dark")
    app.js("document.getElementById('btnTheme').click()")
    app.screenshot("ai-captions-light")
    app.js("document.getElementById('btnTheme').click()")
    # The project keeps them.
    assert app.js("return HomilEditor.serialiseProject().captions") == {"enabled": True, "yield": "above"}

    # Restoring: a missing argument is ignored; any yield but "above" reads as "hide".
    cases = [(None, {"enabled": True, "yield": "above"}),
             ({"enabled": 0, "yield": "below"}, {"enabled": False, "yield": "hide"}),
             ({"enabled": "yes", "yield": "above"}, {"enabled": True, "yield": "above"}),
             ({"enabled": True, "yield": "Above"}, {"enabled": True, "yield": "hide"})]
    for given, expected in cases:
        app.js("HomilEditor.transcriptPanel().setCaptionPrefs(arguments[0])", given)
        assert app.js("return HomilEditor.transcriptPanel().captionPrefs()") == expected, given
        assert app.js("return document.getElementById('captionYieldSelect').value") == expected["yield"]
        assert app.text("btnToggleCaptions") == "Captions: " + ("On" if expected["enabled"] else "Off")


def test_caption_at_moves_its_cursor(app, loaded):
    set_enabled(app, True)
    use_words(app, loaded, [["In", 0.0, 0.3], ["the", 0.3, 0.5], ["beginning", 0.5, 1.2], ["God", 2.6, 2.9],
                            ["created", 5.0, 5.5]])
    steps = [(0.1, "In the beginning"), (1.54, "In the beginning"), (2.0, None), (2.6, "God"),
             (3.1, "God"), (4.0, None), (5.2, "created"), (9.0, None), (0.2, "In the beginning"),
             (2.7, "God"), (1.0, "In the beginning")]
    for t, expected in steps:
        cue = app.js("const c = HomilEditor.transcriptPanel().captionAt(arguments[0]); return c ? c.text : null", t)
        assert cue == expected, t


def test_ass_document_line_by_line(app, loaded):
    set_enabled(app, True)
    app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: true, yield: 'hide'})")
    use_words(app, loaded, [["love", 61.5, 61.9], ["{and}", 62.0, 62.4], ["peace", 62.5, 62.9],
                            ["Be", 70.0, 70.5], ["still", 70.6, 71.0]])
    doc = document(app)
    assert doc.split("\n") == [
        "[Script Info]", "ScriptType: v4.00+", "PlayResX: 1920", "PlayResY: 1080", "WrapStyle: 0", "",
        "[V4+ Styles]", STYLES,
        "Style: Cap,Arial,49,&H00FFFFFF,&H00FFFFFF,&H00000000,&H5A000000,-1,0,0,0,100,100,0,0,3,14,0,2,192,192,54,1",
        "Style: CapRaised,Arial,49,&H00FFFFFF,&H00FFFFFF,&H00000000,&H5A000000,-1,0,0,0,100,100,0,0,3,14,0,2,192,192,389,1",
        "", "[Events]", EVENTS,
        "Dialogue: 0,0:01:01.50,0:01:03.25,Cap,,0,0,0,,love (and) peace",
        "Dialogue: 0,0:01:10.00,0:01:11.35,Cap,,0,0,0,,Be still",
    ]
    assert not doc.endswith("\n")

    # The numbers follow the play resolution.
    for (x, y), (font, outline, margin, v, raised) in [((1080, 1920), (86, 24, 108, 96, 691)),
                                                        ((640, 360), (24, 7, 64, 18, 130))]:
        styles = [l for l in document(app, x=x, y=y).split("\n") if l.startswith("Style: ")]
        assert styles == [
            f"Style: {name},Arial,{font},&H00FFFFFF,&H00FFFFFF,&H00000000,&H5A000000,-1,0,0,0,100,100,0,0,3,"
            f"{outline},0,2,{margin},{margin},{mv},1" for name, mv in (("Cap", v), ("CapRaised", raised))]


def test_scriptures_cuts_times_and_escapes(app, loaded):
    set_enabled(app, True)
    # One cue 10.0-12.0 ("Be still and know" 10.0-11.65, then the tail).
    use_words(app, loaded, [["Be", 10.0, 10.4], ["still", 10.5, 10.9], ["and", 11.0, 11.3], ["know", 11.4, 11.65]])
    panel = "HomilEditor.transcriptPanel()"
    cases = [  # yield, scripture ranges, expected style or None
        ("hide", [{"start": 11.5, "end": 20.0}], None),
        ("above", [{"start": 11.5, "end": 20.0}], "CapRaised"),
        ("hide", [{"start": 12.0, "end": 20.0}], "Cap"),
        ("hide", [{"start": 0.0, "end": 10.0}], "Cap"),
        ("above", [], "Cap"),
    ]
    for yield_mode, ranges, style in cases:
        app.js(panel + ".setCaptionPrefs({enabled: true, yield: arguments[0]})", yield_mode)
        got = dialogues(document(app, ranges))
        assert [d[2] for d in got] == ([style] if style else []), (yield_mode, ranges)

    # Remapped onto the output timeline of the real timeline's kept segments (the remapper the
    # panel builds when the caller passes none): a cue in deleted footage, or with less than 0.2 s
    # left, is dropped; one across a cut becomes one event without the words cut.
    app.js(panel + ".setCaptionPrefs({enabled: true, yield: 'hide'})")
    for cut, expected in [((9, 12.5), []),
                          ((10.15, 12.5), []),
                          ((10.5, 11.0), [("0:00:10.00", "0:00:11.50", "Cap", "Be and know")]),
                          ((0, 2), [("0:00:08.00", "0:00:10.00", "Cap", "Be still and know")])]:
        app.click("btnResetCuts")
        app.js("HomilEditor.deleteSourceRange(arguments[0], arguments[1])", *cut)
        doc = app.js("return %s.exportCaptions([], undefined, 1920, 1080)" % panel)
        assert dialogues(doc) == expected, cut
    app.click("btnResetCuts")

    # Times (hundredths truncated, negative as 0) and escapes.
    times = [(3725.5, "1:02:05.50"), (0.0, "0:00:00.00"), (59.999, "0:00:59.99"), (1.15, "0:00:01.15"),
             (-0.5, "0:00:00.00"), (600.07, "0:10:00.07")]
    for t, text in times:
        use_words(app, loaded, [["at%s" % t, t, t + 1.0]])
        assert dialogues(document(app))[0][0] == text, t
    escapes = [("love {and} peace", "love (and) peace"), ("a}{b", "a)(b"), ("two\nlines", "two lines"),
               ("crlf\r\nend", "crlf end"), ("{\\b1}bold", "(\\b1)bold"), ("plain, text: ok", "plain, text: ok")]
    for given, expected in escapes:
        use_words(app, loaded, [[given, 1.0, 2.0]])
        assert dialogues(document(app))[0][3] == expected, given


def preview_caption_texts(app, t, redraw="HomilEditor.renderLiveOverlay()"):
    """The caption texts the real preview draws with the playhead at source time t, while
    `redraw` runs."""
    app.seek(t)
    return app.js("""
      const ctx = document.getElementById('overlayCanvas').getContext('2d');
      const texts = [];
      ctx.fillText = function (text, ...rest) { texts.push(String(text)); return CanvasRenderingContext2D.prototype.fillText.call(this, text, ...rest); };
      try { %s; } finally { delete ctx.fillText; }
      return texts;""" % redraw)


def test_cut_words_never_shown(app, loaded):
    """A cue reaching into a cut shows, in the preview and in the export's request, only its words
    on kept footage; a cue with no word left is gone from both."""
    # Three cues: "group will meet tonight" 1.0-3.35, "Alright let us pray" 4.4-6.35, "Amen" 8.0-8.95.
    use_words(app, loaded, [["group", 1.0, 1.4], ["will", 1.5, 1.8], ["meet", 1.9, 2.3], ["tonight", 2.4, 3.0],
                            ["Alright", 4.4, 4.8], ["let", 4.9, 5.1], ["us", 5.2, 5.5], ["pray", 5.6, 6.0],
                            ["Amen", 8.0, 8.6]])
    app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: true, yield: 'hide'})")
    try:
        app.click("btnResetCuts")
        # The cuts take "meet" (its middle is at 2.1 s) to "let", and "Amen" but the last 0.25 s of
        # its cue.
        app.js("HomilEditor.deleteSourceRange(2.0, 5.15)")
        app.js("HomilEditor.deleteSourceRange(7.5, 8.7)")
        # The export's request with Burn Captions ticked.
        ass = app.js_async("const box = document.getElementById('chkBurnCaptions'); const was = box.checked;"
                           "box.checked = true; try { return (await HomilEditor.buildExportPayload({})).captionsAss; }"
                           " finally { box.checked = was; }")
        assert dialogues(ass) == [("0:00:01.00", "0:00:02.00", "Cap", "group will"),
                                  ("0:00:02.00", "0:00:03.20", "Cap", "us pray")]
        assert preview_caption_texts(app, 1.2) == ["group will"]
        assert preview_caption_texts(app, 5.6) == ["us pray"]
        assert preview_caption_texts(app, 8.8) == []
        app.click("btnResetCuts")
        assert preview_caption_texts(app, 5.6) == ["Alright let us pray"]
        # A cut under the paused playhead redraws the caption at once.
        assert preview_caption_texts(app, 5.6, "HomilEditor.deleteSourceRange(4.3, 5.15)") == ["us pray"]
    finally:
        app.click("btnResetCuts")
        app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: false, yield: 'hide'})")


def test_burned_in_captions_in_an_export(app, loaded, home):
    use_words(app, loaded, [["Grace", 1.0, 1.5], ["and", 1.6, 2.0], ["peace", 2.1, 2.6], ["to", 2.7, 3.0],
                            ["you", 3.1, 6.0]])
    app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: true, yield: 'hide'})")
    app.click("btnResetCuts")
    app.js("HomilEditor.deleteSourceRange(8, 12)")
    app.js("""window.__requests = []; const o = HomilBackend.startExport;
      HomilBackend.startExport = function (p, h) { window.__requests.push(JSON.parse(JSON.stringify(p))); return o.call(this, p, h); };""")
    out = export_with_burned_captions(app, "Captioned")
    ass = app.js("return window.__requests[0].captionsAss")
    assert dialogues(ass) == [("0:00:01.00", "0:00:06.35", "Cap", "Grace and peace to you")]
    assert float(ffprobe(out)["format"]["duration"]) == pytest.approx(8, abs=0.3)
    app.click("btnCancelExport")
    frame = home.root / "captioned-frame.png"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "3", "-i", str(out), "-frames:v", "1", str(frame)], check=True)
    plain = home.root / "plain-frame.png"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "7", "-i", str(out), "-frames:v", "1", str(plain)], check=True)
    shots = Path(app.screenshot("ai-captions-export")).parent
    (shots / "captions-export-frame.png").write_bytes(frame.read_bytes())
    (shots / "captions-export-plain.png").write_bytes(plain.read_bytes())

    # The caption box (opaque black with white text) over the bottom centre: inside it every
    # pixel is neutral (black, white or the grey of the text's edges) and some are white; the same
    # band without a caption is the saturated colour bars of the test card.
    def band(path):
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-vf", "crop=160:20:240:314,format=rgb24",
                              "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
        pixels = [raw[i:i + 3] for i in range(0, len(raw), 3)]
        neutral = sum(1 for p in pixels if max(p) - min(p) < 40) / len(pixels)
        white = sum(1 for p in pixels if min(p) > 200) / len(pixels)
        return neutral, white
    neutral, white = band(frame)
    assert neutral > 0.95 and white > 0.05, (neutral, white)
    assert band(plain)[0] < 0.2


def test_burn_box_with_captions_off_says_why(app, loaded):
    use_words(app, loaded, [["Grace", 1.0, 1.5], ["and", 1.6, 2.0], ["peace", 2.1, 2.6]])
    note = "Captions are switched off, so none will be burned — turn Captions on first."
    try:
        # (captions on, box ticked by the user after opening) → the note under the row
        for enabled, tick, expected in [(False, True, note), (False, False, None), (True, None, None)]:
            app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: arguments[0], yield: 'hide'})", enabled)
            app.click("btnExport")
            app.wait_for("return getComputedStyle(document.getElementById('exportModal')).opacity === '1'")
            assert not app.js("return document.getElementById('burnCaptionsRow').hidden")
            box = app.el("chkBurnCaptions")
            if tick is not None and box.is_selected() != tick:
                box.click()
            shown = app.js("const n = document.getElementById('burnCaptionsNote');"
                           "return n.hidden ? null : n.textContent")
            assert shown == expected, (enabled, tick)
            if shown:
                app.screenshot("export-dialog-burn-note")
            app.click("btnCancelExport")
    finally:
        app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: false, yield: 'hide'})")


def caption_bar_rows(rows, width, height, inside):
    """The caption bar's rows in a frame: the first and last row in which more than a tenth of
    the pixels are bar (`inside(row, x)`), and the bar's left and right edge on its middle row."""
    hits = [y for y in range(height) if sum(1 for x in range(0, width, 2) if inside(rows[y], x)) > width // 20]
    assert hits, "no caption bar"
    top, bottom = hits[0], hits[-1]
    middle = rows[(top + bottom) // 2]
    xs = [x for x in range(width) if inside(middle, x)]
    return {"top": top, "bottom": bottom, "left": xs[0], "right": xs[-1]}


def test_preview_bar_is_the_burned_bar(app, home):
    """The caption bar the preview paints over a frame lies where the export burns it, and is as
    tall: measured on the preview canvas and on the exported frame at the same time."""
    w, h = 1280, 720
    path = home.root / "captions-bright.mp4"
    # A bright plain picture, so the burned (opaque black) box stands out on every row.
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c=0xf0e040:size={w}x{h}:rate=25:duration=6",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=6:sample_rate=48000",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                    "-c:a", "aac", "-shortest", str(path)], check=True)
    # The earlier tests' cuts are unsaved work: the question before another video is answered yes.
    app.watch_dialogs(confirm_answer=True)
    app.js("document.getElementById('localPathInput').value = arguments[0]", str(path))
    app.click("btnLoadPath")
    app.wait_for("return HomilEditor.videoState().path === %s && HomilEditor.videoState().duration > 0"
                 % json.dumps(str(path)), timeout=30)
    app.wait_for("const c = document.getElementById('overlayCanvas'); return c.width === %d && c.height === %d" % (w, h))
    use_words(app, path, [["Grace", 1.0, 1.5], ["and", 1.6, 2.0], ["peace", 2.1, 2.6], ["to", 2.7, 3.0],
                          ["you", 3.1, 5.0]])
    app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: true, yield: 'hide'})")
    try:
        app.click("btnResetCuts")
        app.js("const v = document.getElementById('mainVideo'); v.currentTime = 3;")
        app.wait_for("return Math.abs(document.getElementById('mainVideo').currentTime - 3) < 0.05")
        app.js("HomilEditor.renderLiveOverlay()")
        alpha = app.js("const c = document.getElementById('overlayCanvas');"
                       "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                       "const out = []; for (let y = 0; y < c.height; y++) { let row = '';"
                       "  for (let x = 0; x < c.width; x++) row += d[(y * c.width + x) * 4 + 3] > 100 ? '1' : '0';"
                       "  out.push(row); } return out;")
        preview = caption_bar_rows(alpha, w, h, lambda row, x: row[x] == "1")

        out = export_with_burned_captions(app, "CaptionBar")
        app.click("btnCancelExport")
        raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", "3", "-i", str(out), "-frames:v", "1",
                              "-f", "rawvideo", "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
        assert len(raw) == w * h
        rows = [raw[y * w:(y + 1) * w] for y in range(h)]
        burned = caption_bar_rows(rows, w, h, lambda row, x: row[x] < 60)
    finally:
        app.js("HomilEditor.transcriptPanel().setCaptionPrefs({enabled: false, yield: 'hide'})")

    # 720 pixels high: 32-pixel cells, a 9-pixel border, the text's bottom 36 pixels up.
    assert burned["bottom"] == pytest.approx(h - 36 + 9 - 1, abs=2), burned
    assert burned["bottom"] - burned["top"] + 1 == pytest.approx(32 + 2 * 9, abs=2), burned
    for edge in ("top", "bottom"):
        assert preview[edge] == pytest.approx(burned[edge], abs=2), (preview, burned)
    # The same font at the same size: the bars are as wide, both centred.
    width = burned["right"] - burned["left"] + 1
    assert preview["right"] - preview["left"] + 1 == pytest.approx(width, rel=0.04), (preview, burned)
    assert (preview["left"] + preview["right"]) / 2 == pytest.approx(w / 2, abs=2)
    assert (burned["left"] + burned["right"]) / 2 == pytest.approx(w / 2, abs=3)
