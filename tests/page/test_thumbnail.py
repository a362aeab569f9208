"""The thumbnail composer in the real window: frames from the real grab_frame, photos through the
file chooser, the drawing read back from the canvas calls and pixels, the title from a loopback
Gemini stand-in, and thumbnails saved through the real save dialog and read back."""

import base64
import json
import subprocess

import pytest
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import _MEDIA, App, make_video, png_size, stand_in_env
from stand_ins import GeminiServer


@pytest.fixture(scope="module")
def app(home, gemini):
    a = App(home, env_extra=stand_in_env(gemini=gemini))
    yield a
    a.quit()


def make_picture(name, size, colour):
    """A solid PNG picture made by ffmpeg."""
    path = _MEDIA / name
    if not path.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c={colour}:s={size}:d=1",
                        "-frames:v", "1", str(path)], check=True)
    return path


# ---- driving the page ----

RECORDER = """
  if (!window.__thumbCalls) {
    const proto = CanvasRenderingContext2D.prototype;
    const mine = (ctx) => ctx.canvas && ctx.canvas.id === 'thumbCanvas';
    const round = (v) => Math.round(v * 1000) / 1000;
    const wrap = (name, describe) => {
      const original = proto[name];
      proto[name] = function (...args) {
        if (mine(this)) window.__thumbCalls.push(describe(this, args));
        return original.apply(this, args);
      };
    };
    wrap('clearRect', () => ({ op: 'clear' }));
    wrap('drawImage', (ctx, a) => ({ op: 'image', w: a[0].naturalWidth, h: a[0].naturalHeight,
      rect: a.slice(1, 5).map(round), alpha: round(ctx.globalAlpha) }));
    wrap('fillRect', (ctx, a) => ({ op: 'rect', rect: a.map(round),
      fill: typeof ctx.fillStyle === 'string' ? ctx.fillStyle : 'gradient' }));
    // The engine writes weight 700 back as "bold".
    wrap('fillText', (ctx, a) => ({ op: 'text', text: a[0], x: a[1], y: a[2], font: ctx.font.replace(/^bold /, '700 '),
      colour: ctx.fillStyle, align: ctx.textAlign, baseline: ctx.textBaseline }));
    const gradient = proto.createLinearGradient;
    proto.createLinearGradient = function (...args) {
      const g = gradient.apply(this, args);
      if (mine(this)) {
        const call = { op: 'gradient', line: args, stops: [] };
        window.__thumbCalls.push(call);
        const add = g.addColorStop.bind(g);
        g.addColorStop = (offset, colour) => { call.stops.push([offset, colour]); add(offset, colour); };
      }
      return g;
    };
  }
  window.__thumbCalls = [];
"""


def record(app):
    app.js(RECORDER)


def last_draw(app):
    """The calls of the last full drawing of the thumbnail canvas."""
    calls = app.js("return window.__thumbCalls")
    starts = [i for i, c in enumerate(calls) if c["op"] == "clear"]
    assert starts, "the canvas was not drawn"
    return calls[starts[-1]:]


def set_words(app, title, subtitle, align):
    for box, text in (("thumbTitleInput", title), ("thumbSubtitleInput", subtitle)):
        el = app.el(box)
        # Cleared as a person would, so the box reports the change.
        el.send_keys(Keys.CONTROL, "a")
        el.send_keys(Keys.BACKSPACE)
        if text:
            el.send_keys(text)
    Select(app.el("thumbAlignSelect")).select_by_value(align)


def watch_backend(app, name):
    """Records the arguments of one adapter method; the call goes through unchanged."""
    app.js("""
      const name = arguments[0];
      window.__calls = window.__calls || {};
      window.__calls[name] = [];
      const original = HomilBackend['__orig_' + name] || HomilBackend[name];
      HomilBackend['__orig_' + name] = original;
      HomilBackend[name] = function (...args) { window.__calls[name].push(args); return original.apply(this, args); };
    """, name)


def backend_calls(app, name):
    return app.js("return (window.__calls || {})[arguments[0]] || []", name)


# ---- tests ----

def test_warnings_before_a_picture_and_empty_canvas(app):
    app.open_screen("navItemThumbnail")
    assert app.status("thumbnailStatus") == ["Take a frame or choose a photo to begin.", "plain"]
    watch_backend(app, "saveImage")
    record(app)
    set_words(app, "Grace", "", "bottom")
    draw = last_draw(app)
    # Without a picture the canvas is filled, so words can be placed first.
    assert draw[1] == {"op": "rect", "rect": [0, 0, 1280, 720], "fill": "#0e1116"}
    # Saving before a picture only warns; nothing is sent.
    app.click("btnThumbSave")
    assert app.status("thumbnailStatus") == ["Take a frame or choose a photo first.", "warn"]
    assert backend_calls(app, "saveImage") == []
    assert app.js("return HomilEditor.thumbnailImageData()") is None
    app.click("btnThumbGrab")
    assert app.status("thumbnailStatus") == ["Load a sermon video first.", "warn"]
    app.click("btnThumbSuggestTitle")
    assert app.status("thumbnailStatus") == ["Transcribe the sermon first — the title comes from what was said.", "warn"]


def test_frame_from_the_playhead_covers_the_canvas(app):
    video = make_video("thumb-1080.mp4", seconds=4, size="1920x1080")
    app.load_video(video)
    app.open_screen("navItemThumbnail")
    app.js("HomilEditor.requestVideoSeek(2.0)")
    app.wait_for("return Math.abs(document.getElementById('mainVideo').currentTime - 2.0) < 0.05")
    watch_backend(app, "grabFrame")
    record(app)
    # While the frame is read, the frame, title and save buttons are disabled.
    busy = app.js("""
      document.getElementById('btnThumbGrab').click();
      return ['btnThumbGrab', 'btnThumbSuggestTitle', 'btnThumbSave'].map(id => document.getElementById(id).disabled)
        .concat([document.getElementById('thumbnailStatus').textContent]);
    """)
    assert busy == [True, True, True, "Reading the frame…"]
    app.wait_text("thumbnailStatus", "Frame taken from the sermon.")
    assert app.status("thumbnailStatus")[1] == "ok"
    assert not app.js("return document.getElementById('btnThumbGrab').disabled")
    path, t = backend_calls(app, "grabFrame")[0]
    assert path == str(video) and abs(t - 2.0) < 0.05
    # A 1920×1080 frame is scaled by 2/3 and fills the canvas exactly.
    image = [c for c in last_draw(app) if c["op"] == "image"][0]
    assert (image["w"], image["h"], image["rect"]) == (1920, 1080, [0, 0, 1280, 720])
    assert app.js("return HomilEditor.thumbnailImageData()").startswith("data:image/png;base64,")


def test_geometry_of_band_baselines_and_text(app):
    app.open_screen("navItemThumbnail")
    record(app)
    title_font = "700 {}px -apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif"
    clear, dark = "rgba(6, 8, 12, 0)", "rgba(6, 8, 12, 0.82)"
    cases = [
        # align, subtitle, band top, band height, title baseline, gradient stops
        ("bottom", "", 520, 200, 664, [[0, clear], [1, dark]]),
        ("bottom", "Pastor Ann", 460, 260, 624, [[0, clear], [1, dark]]),
        ("top", "Pastor Ann", 0, 260, 108, [[0, dark], [1, clear]]),
        ("top", "", 0, 200, 108, [[0, dark], [1, clear]]),
        ("center", "", 260, 200, 378, [[0, clear], [0.5, dark], [1, clear]]),
        ("center", "Pastor Ann", 230, 260, 360, [[0, clear], [0.5, dark], [1, clear]]),
    ]
    for align, subtitle, top, height, baseline, stops in cases:
        set_words(app, "Grace", subtitle, align)
        draw = last_draw(app)
        gradient = [c for c in draw if c["op"] == "gradient"][0]
        assert gradient["line"] == [0, top, 0, top + height], (align, subtitle)
        assert gradient["stops"] == stops, (align, subtitle)
        band = [c for c in draw if c["op"] == "rect" and c["fill"] == "gradient"][0]
        assert band["rect"] == [0, top, 1280, height], (align, subtitle)
        texts = [c for c in draw if c["op"] == "text"]
        assert texts[0] == {"op": "text", "text": "Grace", "x": 64, "y": baseline, "font": title_font.format(84),
                            "colour": "#ffffff", "align": "left", "baseline": "alphabetic"}, (align, subtitle)
        if subtitle:
            assert texts[1]["y"] == baseline + 56 and texts[1]["colour"] == "#f4b400"
            assert texts[1]["font"].startswith("500 40px ")
        else:
            assert len(texts) == 1
    # A second line alone is drawn 56 below where the title would stand.
    set_words(app, "", "Pastor Ann", "bottom")
    texts = [c for c in last_draw(app) if c["op"] == "text"]
    assert [(t["text"], t["y"]) for t in texts] == [("Pastor Ann", 680)]
    # No words: no band.
    set_words(app, "  ", "", "bottom")
    assert not [c for c in last_draw(app) if c["op"] in ("gradient", "text")]

    # A title too wide at 84 px steps down by 4 to the first size that fits, never below 28.
    for title in ["The Unshakeable Kingdom of Our Faithful God", "W" * 60]:
        set_words(app, title, "", "bottom")
        text = [c for c in last_draw(app) if c["op"] == "text"][0]
        size = int(text["font"].split()[1][:-2])
        widths = app.js("""
          const ctx = document.createElement('canvas').getContext('2d');
          const family = "-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif";
          return arguments[1].map(s => { ctx.font = '700 ' + s + 'px ' + family; return ctx.measureText(arguments[0]).width; });
        """, title, [size, size + 4])
        assert size in range(28, 84, 4), title
        assert widths[1] > 1152, title
        assert widths[0] <= 1152 or size == 28, title
    assert size == 28


def test_photos_logo_and_saving(app, home):
    app.open_screen("navItemThumbnail")
    record(app)
    set_words(app, "Faith & Works: Part 2", "", "bottom")
    tall = make_picture("preacher-tall.png", "1080x1920", "0x336699")
    app.el("thumbPhotoInput").send_keys(str(tall))
    app.wait_text("thumbnailStatus", "Using preacher-tall.png.")
    assert app.status("thumbnailStatus")[1] == "ok"
    # A 1080×1920 photo is scaled by 1280/1080 and cropped top and bottom.
    image = [c for c in last_draw(app) if c["op"] == "image"][0]
    scaled = 1920 * 1280 / 1080
    assert image["rect"] == [0, round((720 - scaled) / 2, 3), 1280, round(scaled, 3)]

    # A file that is not a picture keeps the previous one.
    broken = _MEDIA / "broken.png"
    broken.write_bytes(b"not a picture at all")
    before = app.js("return HomilEditor.thumbnailImageData()")
    app.el("thumbPhotoInput").send_keys(str(broken))
    app.wait_text("thumbnailStatus", "That image could not be read.")
    assert app.status("thumbnailStatus")[1] == "error"
    assert app.js("return HomilEditor.thumbnailImageData()") == before

    # A 64×64 logo is enlarged to 128×128, its top-right corner 64 px in, at 0.95.
    logo = make_picture("logo-64.png", "64x64", "0xFF0000")
    app.el("logoFileInput").send_keys(str(logo))
    app.wait_for("return HomilEditor.logoState().hasImage")
    if not app.js("return HomilEditor.logoState().enabled"):
        app.js("document.getElementById('btnToggleLogo').click()")
    app.open_screen("navItemThumbnail")
    app.wait_for("return window.__thumbCalls.some(c => c.op === 'image' && c.w === 64)")
    logo_call = [c for c in last_draw(app) if c["op"] == "image" and c["w"] == 64][0]
    assert logo_call["rect"] == [1088, 64, 128, 128] and logo_call["alpha"] == 0.95
    # The pixels: the logo's red inside its square, the photo's blue outside it.
    pixels = app.js("""
      const ctx = document.getElementById('thumbCanvas').getContext('2d');
      return [[1150, 120], [1000, 120]].map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
    """)
    assert pixels[0][0] > 230 and pixels[0][2] < 30
    assert abs(pixels[1][0] - 0x33) < 6 and abs(pixels[1][2] - 0x99) < 6

    # Saving: the suggested name, the real dialog, the PNG read back.
    watch_backend(app, "saveImage")
    target = home.root / "thumb-out"
    home.answer_dialogs(str(target))
    app.click("btnThumbSave")
    app.wait_text("thumbnailStatus", "Thumbnail saved.")
    assert app.status("thumbnailStatus")[1] == "ok"
    sent = backend_calls(app, "saveImage")[0]
    assert sent[0].startswith("data:image/png;base64,") and sent[1] == "Faith_Works_Part_2"
    saved = home.root / "thumb-out.png"
    assert png_size(saved) == (1280, 720)
    # A dismissed dialog.
    home.answer_dialogs(None)
    app.click("btnThumbSave")
    app.wait_text("thumbnailStatus", "Save cancelled.")
    assert app.status("thumbnailStatus")[1] == "plain"
    # The suggested name falls back to the project title, then to "Thumbnail".
    for title, project, expected in [("  ", "Easter Sunday 2026!", "Easter_Sunday_2026"), ("", "", "Thumbnail"),
                                     ("?!", "x", "Thumbnail")]:
        set_words(app, title, "", "bottom")
        app.js("document.getElementById('projectTitleInput').value = arguments[0]", project)
        home.answer_dialogs(None)
        count = len(backend_calls(app, "saveImage"))
        app.click("btnThumbSave")
        app.wait_for("return window.__calls.saveImage.length === %d" % (count + 1))
        assert backend_calls(app, "saveImage")[-1][1] == expected, (title, project)
        app.wait_text("thumbnailStatus", "Save cancelled.")
    app.js("document.getElementById('projectTitleInput').value = 'Sunday_Sermon_Master_Edit.mp4'")
    app.screenshot("thumbnail-photo-logo-dark")


def truncated_picture(name, extension):
    """The first half of a real, noisy picture: the file a copy still in progress leaves."""
    whole = _MEDIA / f"whole-{name}.{extension}"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:d=1",
                    "-frames:v", "1", str(whole)], check=True)
    data = whole.read_bytes()
    path = _MEDIA / f"{name}.{extension}"
    path.write_bytes(data[: len(data) // 2])
    return path


@pytest.mark.parametrize("extension", ["jpg", "png"])
def test_truncated_pictures_are_not_adopted(app, extension):
    app.open_screen("navItemThumbnail")
    good = make_picture("kept-photo.png", "320x180", "0x228833")
    app.el("thumbPhotoInput").send_keys(str(good))
    app.wait_text("thumbnailStatus", "Using kept-photo.png.")
    before = app.js("return HomilEditor.thumbnailImageData()")
    half = truncated_picture(f"half-{extension}", extension)
    app.el("thumbPhotoInput").send_keys(str(half))
    app.wait_text("thumbnailStatus", "That image could not be read.")
    assert app.status("thumbnailStatus")[1] == "error"
    assert app.js("return HomilEditor.thumbnailImageData()") == before

    # The logo (read from its file chooser the same way): the previous one stays.
    logo = make_picture("kept-logo.png", "64x64", "0x0000FF")
    app.el("logoFileInput").send_keys(str(logo))
    kept = "data:image/png;base64," + base64.b64encode(logo.read_bytes()).decode()
    app.wait_for("return HomilEditor.logoState().dataUrl === %s" % json.dumps(kept))
    mime = "image/jpeg" if extension == "jpg" else "image/png"
    url = f"data:{mime};base64," + base64.b64encode(half.read_bytes()).decode()
    assert app.js_async("return await HomilEditor.adoptLogoDataUrl(args[0])", url) is False
    assert app.js("return HomilEditor.logoState().dataUrl") == kept


def test_state_restore_and_title_from_the_sermon(app, home, gemini):
    app.open_screen("navItemThumbnail")
    set_words(app, "Old", "Second", "top")
    assert app.js("return HomilEditor.thumbnailState()") == {"title": "Old", "subtitle": "Second", "align": "top"}
    # A stored position outside the three keeps the current one; words are taken when texts.
    app.js("HomilEditor.setThumbnailState({title: 'Faith Works', subtitle: 7, align: 'left'})")
    assert app.js("return HomilEditor.thumbnailState()") == {"title": "Faith Works", "subtitle": "Second",
                                                             "align": "top"}
    app.js("HomilEditor.setThumbnailState(null)")
    app.js("HomilEditor.setThumbnailState({align: 'center'})")
    assert app.js("return HomilEditor.thumbnailState()")["align"] == "center"

    # The title from the sermon: a key in the throw-away keyring, a cached transcript.
    video = make_video("thumb-sermon.mp4", seconds=4, size="640x360")
    app.js_async("await HomilBackend.setGeminiKey('test-key'); await HomilBackend.saveTranscript(args[0]);",
                 {"sourcePath": str(video), "engine": "gemini", "duration": 4.0,
                  "words": [{"text": "Faith", "start": 0.5, "end": 0.9}, {"text": "works", "start": 1.0, "end": 1.4}]})
    app.load_video(video)
    app.wait_for("const t = HomilEditor.transcriptPanel().transcript(); return t && t.words.length === 2")
    # The new video dropped the old picture and kept the words.
    assert app.js("return HomilEditor.thumbnailImageData()") is None
    assert app.status("thumbnailStatus") == ["Take a frame or choose a photo to begin.", "plain"]
    assert app.js("return HomilEditor.thumbnailState()")["title"] == "Faith Works"
    app.open_screen("navItemThumbnail")
    # Saved first: the written title is the thumbnail's words changed, which a project keeps.
    home.answer_dialogs(str(home.root / "thumb-title.homilux"))
    app.press_control("btnSaveProject")
    home.wait_answers_taken()
    app.wait_for("return !HomilEditor.isDirty()")
    gemini.script((200, GeminiServer.answer_text("**Faith That Works**\n")))
    # Saving waits while the title is being written: the answer is held until that is seen.
    gemini.hold()
    try:
        app.click("btnThumbSuggestTitle")
        app.wait_for(lambda: len(gemini.requests) == 1, message="the title was never asked for")
        assert app.js("return document.getElementById('btnThumbSave').disabled")
    finally:
        gemini.release()
    app.wait_text("thumbnailStatus", "Title written — edit it if it misses the mark.")
    assert app.js("return document.getElementById('thumbTitleInput').value") == "Faith That Works"
    assert app.js("return HomilEditor.isDirty()")
    # A failure shows its message and keeps the words.
    gemini.script((500, json.dumps({"error": {"code": 500, "message": "backend exploded"}})))
    app.click("btnThumbSuggestTitle")
    app.wait_for("return document.getElementById('thumbnailStatus').dataset.look === 'error'", timeout=30)
    assert app.js("return document.getElementById('thumbTitleInput').value") == "Faith That Works"
    assert not app.js("return document.getElementById('btnThumbSuggestTitle').disabled")

    # The screenshot: a frame, a title, a second line and the logo.
    app.click("btnThumbGrab")
    app.wait_text("thumbnailStatus", "Frame taken from the sermon.")
    set_words(app, "Faith That Works", "Pastor Ann Lee · Easter Sunday", "bottom")
    app.screenshot("thumbnail-frame-title-logo-dark")
    app.click("btnTheme")
    app.resize(1100, 700)
    app.open_screen("navItemThumbnail")
    app.screenshot("thumbnail-frame-title-logo-light-1100")
    app.click("btnTheme")
    app.resize(1440, 900)
    app.js_async("await HomilBackend.setGeminiKey('');")
