"""Scripture overlays, themes, style, the branding block, the caption bar, the preview and the
export images, in the real window: geometry read from the real canvas (a recording wrapper
around a real 2D context, and pixels), lookups answered by the real bible_lookup, and one export
image burned into a real render."""

import json
import subprocess

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import SHOTS, make_video

# A recording wrapper around a real 2D context: every call and every property set is logged
# with the state in force, and the real context still draws.
RECORDER_JS = r"""
window.__recorder = (w, h) => {
  const canvas = document.createElement('canvas');
  canvas.width = w; canvas.height = h;
  const real = canvas.getContext('2d');
  const log = [];
  const state = { font: real.font, fillStyle: null, textAlign: 'start', textBaseline: 'alphabetic',
                  shadowColor: null, shadowBlur: 0, shadowOffsetX: 0, shadowOffsetY: 0, lineWidth: 1,
                  strokeStyle: null };
  const stack = [];
  const plain = (v) => (v && typeof v === 'object' && !Array.isArray(v)) ? '[object]' : v;
  const ctx = new Proxy(real, {
    get(t, k) {
      const v = t[k];
      if (typeof v !== 'function') return v;
      return (...args) => {
        if (k === 'save') stack.push({ ...state });
        if (k === 'restore' && stack.length) Object.assign(state, stack.pop());
        log.push({ op: k, args: args.map(plain), ...state });
        return v.apply(t, args);
      };
    },
    set(t, k, v) {
      t[k] = v;
      if (k in state) state[k] = plain(v);
      log.push({ set: k, value: plain(v) });
      return true;
    },
  });
  return { ctx, log, canvas };
};
"""


def record(app, body, w, h):
    """Runs `body` with `rec` (ctx, log, canvas), W and H; answers the log."""
    return app.js(RECORDER_JS + "const W = arguments[0], H = arguments[1]; const rec = __recorder(W, H);"
                  + body + "; return rec.log;", w, h)


def calls(log, op):
    return [e for e in log if e.get("op") == op]


def set_slider(app, element_id, value):
    app.js("const s = document.getElementById(arguments[0]); s.value = String(arguments[1]);"
           "s.dispatchEvent(new Event('input', {bubbles: true}));", element_id, value)


def alpha_at(app, canvas_js, points):
    """Alpha of the given canvas at each (x, y)."""
    return app.js("const c = " + canvas_js + "; const g = c.getContext('2d');"
                  "return arguments[0].map(([x, y]) => g.getImageData(x, y, 1, 1).data[3]);", points)


@pytest.fixture(scope="module")
def video(app):
    path = make_video("overlays.mp4", seconds=12, size="320x180", rate=25)
    app.watch_dialogs()
    # The switch to the proxy keeps the position it had when it began; seek after it.
    app.load_video(path)
    return path


def clear_overlays(app):
    while app.js("return document.querySelectorAll('#activeOverlaysList .overlay-delete').length"):
        app.js("document.querySelector('#activeOverlaysList .overlay-delete').click()")


def choose_theme(app, theme):
    if not app.visible("themeCards"):
        app.open_screen("navItemTheme")
    app.js("document.querySelector(`#themeCards [data-theme='${arguments[0]}']`).click()", theme)


def add_at(app, t, length, reference="John 3:16"):
    if not app.visible("btnAddOverlay"):
        app.open_screen("navItemScripture")
    app.seek(t)
    app.js("document.getElementById('overlayDurationInput').value = String(arguments[0]);"
           "document.getElementById('scriptureRefInput').value = arguments[1];", length, reference)
    app.click("btnAddOverlay")


# ---- Pure drawing, through a recorded real context ----

FROSTED = [
    # scale, reference size, verse size, line height, repeats of the verse (as many lines as
    # the bar holds at that size: a longer one is made smaller, see below)
    (100, 35, 30, 39, 3),
    (160, 55, 48, 62, 2),
]


@pytest.mark.parametrize("percent,ref_px,verse_px,line_h,repeats", FROSTED)
def test_frosted_lower_third_geometry(app, percent, ref_px, verse_px, line_h, repeats):
    set_slider(app, "overlaySizeSlider", percent)
    assert app.text("overlaySizeValue") == f"{percent}%"
    assert app.js("return HomilEditor.overlayStyle().scale") == percent / 100
    long_text = " ".join(["the grace of the Lord Jesus Christ be with you all"] * repeats)
    log = record(app, "HomilEditor.drawScriptureOverlayOnCanvas(rec.ctx, W, H, "
                      "{reference: 'John 3:16', translation: '', text: arguments[2], theme: 'frosted-lower-third'})"
                 .replace("arguments[2]", json.dumps(long_text)), 1920, 1080)
    bars = calls(log, "roundRect")
    assert bars[0]["args"][:5] == [115, 788, 1690, 238, 14]
    assert calls(log, "fillRect")[0]["args"] == [115, 788, 8, 238]
    texts = calls(log, "fillText")
    ref, verse = texts[0], texts[1:]
    assert ref["args"] == ["John 3:16 (KJV)", 147, 864]
    assert ref["font"].startswith(f"bold {ref_px}px")
    assert ref["fillStyle"] == "rgb(231, 211, 145)"
    assert verse[0]["args"][0].startswith('"the grace')
    assert [v["args"][1] for v in verse] == [147] * len(verse)
    assert [v["args"][2] for v in verse] == [931 + i * line_h for i in range(len(verse))]
    assert len(verse) == 2
    assert all(v["font"].startswith(f"italic {verse_px}px") for v in verse)
    assert all(v["fillStyle"] == "#ffffff" for v in verse)
    # Every line fits the box width, and the context is left as it was found.
    widths = app.js("const g = document.createElement('canvas').getContext('2d'); g.font = arguments[0];"
                    "return arguments[1].map(t => g.measureText(t.trimEnd()).width);",
                    verse[0]["font"], [v["args"][0] for v in verse])
    assert max(widths) <= 1690 - 64
    assert calls(log, "save") and len(calls(log, "save")) == len(calls(log, "restore"))
    set_slider(app, "overlaySizeSlider", 100)


LONG_VERSE = ("For I am persuaded, that neither death, nor life, nor angels, nor principalities, nor powers, nor "
              "things present, nor things to come, Nor height, nor depth, nor any other creature, shall be able to "
              "separate us from the love of God, which is in Christ Jesus our Lord.")
JOHN_3_16 = ("For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him "
             "should not perish, but have everlasting life.")
ALL_THEMES = ["frosted-lower-third", "full-card", "centered-vignette", "top-badge", "gold-banner", "light-card",
              "midnight-gradient", "gold-frame"]
# Themes whose verse box has transparent frame below it: no pixel may be drawn there.
CLEAR_BELOW = {"frosted-lower-third": 2, "top-badge": 2, "light-card": 2, "gold-frame": 12}


def px(font):
    return int(font.split("px")[0].split()[-1])


def verse_layout(app, theme, text, w, h):
    """The recorded verse and reference lines, the box (first rounded rectangle) and the alpha
    of every row below the box."""
    log = app.js(
        RECORDER_JS + "const W = arguments[0], H = arguments[1]; const rec = __recorder(W, H);"
        "HomilEditor.drawScriptureOverlayOnCanvas(rec.ctx, W, H, "
        "{reference: 'Romans 8:38-39', translation: 'KJV', text: arguments[2], theme: arguments[3]});"
        "const boxes = rec.log.filter(e => e.op === 'roundRect');"
        "const below = arguments[4] === null || !boxes.length ? null : (() => {"
        "  const [bx, by, bw, bh] = boxes[0].args; const top = Math.ceil(by + bh + arguments[4]);"
        "  if (top >= H) return 0;"
        "  const d = rec.canvas.getContext('2d').getImageData(Math.floor(bx), top, Math.ceil(bw), H - top).data;"
        "  let most = 0; for (let i = 3; i < d.length; i += 4) most = Math.max(most, d[i]); return most; })();"
        "return {log: rec.log, below};", w, h, text, theme, CLEAR_BELOW.get(theme))
    texts = calls(log["log"], "fillText")
    verse = [t for t in texts if t["font"].startswith("italic")]
    ref = [t for t in texts if t["font"].startswith("bold")]
    box = calls(log["log"], "roundRect")
    return verse, ref[0], (box[0]["args"][:4] if box else None), log["below"]


@pytest.mark.parametrize("w,h", [(1080, 1920), (320, 180)])
@pytest.mark.parametrize("theme", ALL_THEMES)
def test_verses_stay_in_their_box_inside_the_frame(app, theme, w, h):
    set_slider(app, "overlaySizeSlider", 100)
    verse, ref, box, below = verse_layout(app, theme, LONG_VERSE, w, h)
    size = px(verse[0]["font"])
    ys = [v["args"][2] for v in verse]
    ref_y, ref_size = ref["args"][2], px(ref["font"])
    bottom = h
    if box:
        bottom = min(bottom, box[1] + box[3])
    if ref_y > ys[0]:
        bottom = min(bottom, ref_y - ref_size)   # the reference line lies below the verse
    assert all(px(v["font"]) == size for v in verse)
    assert ys[-1] + 0.25 * size <= bottom, (ys, bottom)
    assert ys[0] - 0.75 * size >= (ref_y + 0.25 * ref_size if ref_y < ys[0] else 0), "verse over the reference"
    assert all(b - a >= 1.2 * size - 1 for a, b in zip(ys, ys[1:])), ys    # lines never overlap
    if below is not None:
        assert below == 0, "drawn below the box"
    # What is drawn is the verse from its start; cut short only with an ellipsis, at the
    # smallest readable size.
    drawn = " ".join(v["args"][0].strip() for v in verse)
    if drawn.endswith("\u2026"):
        assert LONG_VERSE.startswith(drawn[1:-1].rsplit(" ", 1)[0]) and size == readable_floor(h)
    else:
        assert drawn[1:-1] == LONG_VERSE


def readable_floor(h):
    """The smallest size a verse or reference is lowered to on a frame h pixels high."""
    return max(8, int(0.015 * h + 0.5))


@pytest.mark.parametrize("theme", ALL_THEMES)
def test_verses_keep_their_size_where_they_fit(app, theme):
    """At 1920x1080 the default verse fits every theme but the badge at the theme's own size; in
    9:16 it is made smaller, and cut only in the badge, whose box holds two lines at the smallest
    readable size."""
    set_slider(app, "overlaySizeSlider", 100)
    own_size = {"frosted-lower-third": 30, "full-card": 45, "centered-vignette": 41, "top-badge": 24,
            "gold-banner": 32, "light-card": 30, "midnight-gradient": 39, "gold-frame": 31}[theme]
    verse, _, _, _ = verse_layout(app, theme, JOHN_3_16, 1920, 1080)
    if theme != "top-badge":
        assert px(verse[0]["font"]) == own_size
    verse, _, _, _ = verse_layout(app, theme, JOHN_3_16, 1080, 1920)
    drawn = " ".join(v["args"][0].strip() for v in verse)
    if theme == "top-badge":
        assert px(verse[0]["font"]) == 29 and len(verse) == 2 and drawn.endswith("\u2026")
    else:
        assert drawn[1:-1] == JOHN_3_16


THESSALONIANS = ("For the Lord himself shall descend from heaven with a shout, with the voice of the archangel, "
                 "and with the trump of God: and the dead in Christ shall rise first: Then we which are alive "
                 "and remain shall be caught up together with them in the clouds, to meet the Lord in the air: "
                 "and so shall we ever be with the Lord.")
CHAPTER = " ".join(f"Blessed are the undefiled in the way, who walk in the law of the LORD {n}." for n in range(300))


def test_no_text_leaves_the_frame(app):
    """Every theme drawn into a canvas larger than its frame, the frame in the middle: at every
    frame size and size setting, with a long reference, no pixel lands outside the frame."""
    strays = app.js(r"""
      const [frames, themes, scales, overlays] = arguments;
      const P = 256;
      const strays = [];
      for (const [w, h] of frames) {
        const c = document.createElement('canvas');
        c.width = w + 2 * P; c.height = h + 2 * P;
        const g = c.getContext('2d');
        const strips = [[0, 0, c.width, P], [0, P + h, c.width, P], [0, P, P, h], [P + w, P, P, h]];
        for (const theme of themes) for (const scale of scales) for (const ov of overlays) {
          g.clearRect(0, 0, c.width, c.height);
          g.save();
          g.translate(P, P);
          HomilEditor.drawScriptureOverlayOnCanvas(g, w, h, { ...ov, theme }, { ...HomilEditor.overlayStyle(), scale });
          g.restore();
          let n = 0;
          for (const [x, y, sw, sh] of strips) {
            const d = g.getImageData(x, y, sw, sh).data;
            for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
          }
          if (n) strays.push(`${theme} ${w}x${h} ${scale} ${ov.reference}: ${n} px outside`);
        }
      }
      return strays;
    """, [[1920, 1080], [1080, 1920], [320, 180]], ALL_THEMES, [0.7, 1, 1.3, 1.6],
        [{"reference": "1 Thessalonians 4:16-17", "translation": "KJV", "text": THESSALONIANS},
         {"reference": "John 3:16", "translation": "KJV", "text": JOHN_3_16},
         {"reference": "Psalm 119", "translation": "KJV", "text": CHAPTER}])
    assert strays == []


@pytest.mark.parametrize("w,h,scale", [(1080, 1920, 1), (1920, 1080, 1.6), (320, 180, 1)])
@pytest.mark.parametrize("theme", ALL_THEMES)
def test_reference_line_fits_its_box(app, theme, w, h, scale):
    """The reference keeps its theme's size where it fits its box's width and is lowered where it
    does not, cut only at the smallest readable size."""
    own = app.js("return HomilOverlayLayout.themeLayout(arguments[0], arguments[1], arguments[2], {scale: arguments[3]})"
                 ".reference", theme, w, h, scale)
    for reference, text in [("John 3:16", JOHN_3_16), ("1 Thessalonians 4:16-17", THESSALONIANS)]:
        log = record(app, "HomilEditor.drawScriptureOverlayOnCanvas(rec.ctx, W, H, {reference: arguments[2], "
                          "translation: 'KJV', text: arguments[3], theme: arguments[4]}, "
                          "{...HomilEditor.overlayStyle(), scale: arguments[5]})"
                     .replace("arguments[2]", json.dumps(reference)).replace("arguments[3]", json.dumps(text))
                     .replace("arguments[4]", json.dumps(theme)).replace("arguments[5]", json.dumps(scale)), w, h)
        ref = [t for t in calls(log, "fillText") if t["font"].startswith("bold")][0]
        size = px(ref["font"])
        width = app.js("const g = document.createElement('canvas').getContext('2d'); g.font = arguments[0];"
                       "return g.measureText(arguments[1]).width;", ref["font"], ref["args"][0])
        full = app.js("const g = document.createElement('canvas').getContext('2d');"
                      "g.font = arguments[0].replace(/\\d+px/, arguments[2] + 'px');"
                      "return g.measureText(arguments[1]).width;", ref["font"], ref["args"][0], own["size"])
        assert width <= own["width"], (reference, size)
        if full <= own["width"]:
            assert size == own["size"], (reference, size)
        else:
            assert readable_floor(h) <= size < own["size"] or size == own["size"] <= readable_floor(h), (reference, size)
        if ref["args"][0].endswith("\u2026"):
            assert size == min(own["size"], readable_floor(h)), (reference, size)
        assert reference.upper() in ref["args"][0].upper() or ref["args"][0].endswith("\u2026")


def set_format(app, value):
    app.js("const s = document.getElementById('exportFormatSelect'); s.value = arguments[0];"
           "s.dispatchEvent(new Event('change', {bubbles: true}));", value)
    app.wait_for("return document.getElementById('overlayCanvas').height === arguments[0]".replace(
        "arguments[0]", "1920" if value == "mobile" else "180"))


BADGE_CUT = "Too long for Top-Right Badge at this size — shown cut; choose Full Screen Card or a shorter passage"


def test_a_cut_scripture_is_said_on_its_card_and_in_the_designer(app, video):
    clear_overlays(app)
    set_format(app, "mobile")
    try:
        choose_theme(app, "top-badge")
        app.js("HomilEditor.addOverlay('John 3:16', 'KJV', arguments[0], 1, 4)", JOHN_3_16)
        choose_theme(app, "frosted-lower-third")
        app.js("HomilEditor.addOverlay('John 3:16', 'KJV', arguments[0], 5, 8)", JOHN_3_16)
        notes = "return [...document.querySelectorAll('#activeOverlaysList .overlay-item')].map(c => {" \
                " const n = c.querySelector('.overlay-item-note'); return n.hidden ? '' : n.textContent; })"
        # The badge holds two lines at 29 px on a 1920-high frame: cut, and said so before the render.
        assert app.js(notes) == [BADGE_CUT, ""]
        # The cards follow the frame: on the 320x180 source frame the lower third holds two
        # lines of 8 px, too few for the verse.
        set_format(app, "widescreen")
        app.wait_for(notes + "[1] !== ''")
        assert app.js(notes) == [BADGE_CUT, BADGE_CUT.replace("Top-Right Badge", "Frosted Lower-Third")]
        # A verse at the floor: 16 px on a 1080-high frame, however long, the reference still at
        # its own size.
        log = record(app, "HomilEditor.drawScriptureOverlayOnCanvas(rec.ctx, W, H, {reference: 'Psalm 119', "
                          "translation: 'KJV', text: arguments[2], theme: 'top-badge'})"
                     .replace("arguments[2]", json.dumps(CHAPTER)), 1920, 1080)
        texts = calls(log, "fillText")
        assert px(texts[0]["font"]) == 28 and {px(t["font"]) for t in texts[1:]} == {16}
        assert texts[-1]["args"][0].endswith("\u2026")
        # The designer: the scripture being typed, in the theme for new scriptures.
        app.open_screen("navItemScripture")
        set_format(app, "mobile")
        choose_theme(app, "top-badge")
        app.open_screen("navItemScripture")
        typed = ("const f = document.getElementById('scriptureTextInput'); f.value = arguments[0];"
                 "f.dispatchEvent(new Event('input', {bubbles: true}));")
        app.js(typed, JOHN_3_16)
        assert app.visible("scriptureCutNote") and app.text("scriptureCutNote") == BADGE_CUT
        app.js(typed, "Jesus wept.")
        assert not app.visible("scriptureCutNote")
        app.js(typed, CHAPTER)
        choose_theme(app, "full-card")
        app.open_screen("navItemScripture")
        assert app.text("scriptureCutNote") == "Too long for Full Screen Card at this size — shown cut; choose a shorter passage"
        choose_theme(app, "frosted-lower-third")
        app.js(typed, JOHN_3_16)
        app.open_screen("navItemScripture")
        assert not app.visible("scriptureCutNote")
    finally:
        set_format(app, "widescreen")
        clear_overlays(app)


def test_preview_is_the_export_image_in_9_16(app, video):
    clear_overlays(app)
    choose_theme(app, "frosted-lower-third")
    mobile = ("const s = document.getElementById('exportFormatSelect'); s.value = arguments[0];"
              "s.dispatchEvent(new Event('change', {bubbles: true}));")
    app.js(mobile, "mobile")
    try:
        app.wait_for("return document.getElementById('overlayCanvas').height === 1920")
        app.js("HomilEditor.addOverlay('Romans 8:38-39', 'KJV', arguments[0], 0, 5)", LONG_VERSE)
        app.seek(2)
        same = app.js_async("""
          HomilEditor.renderLiveOverlay();
          const preview = document.getElementById('overlayCanvas').toDataURL('image/png');
          const list = await HomilEditor.buildOverlayPngPayload(1080, 1920);
          return preview === list[0].pngBase64;
        """)
        assert same
    finally:
        app.js(mobile, "widescreen")
        clear_overlays(app)


def test_unknown_theme_draws_nothing_and_quotes_follow_the_theme(app):
    log = record(app, "HomilEditor.drawScriptureOverlayOnCanvas(rec.ctx, W, H, "
                      "{reference: 'x', translation: 'KJV', text: 'y', theme: 'no-such-theme'})", 640, 360)
    assert [e for e in log if e.get("op") not in ("save", "restore")] == []
    themes = {"frosted-lower-third": '"', "full-card": '"', "centered-vignette": '"', "top-badge": '"',
              "gold-banner": "\u201c", "light-card": "\u201c", "midnight-gradient": "\u201c", "gold-frame": "\u201c"}
    for theme, mark in themes.items():
        log = record(app, "HomilEditor.drawScriptureOverlayOnCanvas(rec.ctx, W, H, "
                          f"{{reference: 'Ps 23:1', translation: 'NIV', text: 'The Lord is my shepherd', theme: '{theme}'}})",
                     1920, 1080)
        verse = [e for e in calls(log, "fillText") if "shepherd" in e["args"][0]]
        assert verse and verse[0]["args"][0].startswith(mark), theme
        assert verse[-1]["args"][0].rstrip().endswith('"' if mark == '"' else "\u201d"), theme


LOGO_CASES = [
    # position, dagger centre
    ("top-left", (76, 76)),
    ("top-right", (1844, 76)),
    ("bottom-left", (76, 1004)),
    ("bottom-right", (1844, 1004)),
]


def test_logo_block_without_an_image(app):
    app.open_screen("navItemLogo")
    assert app.text("btnToggleLogo") == "Enable Branding & Logo Overlay"
    app.click("btnToggleLogo")
    assert app.text("btnToggleLogo") == "Logo Overlay: On"
    assert "toggle-on" in app.el("btnToggleLogo").get_attribute("class")
    for position, (cx, cy) in LOGO_CASES:
        Select(app.el("logoPositionSelect")).select_by_value(position)
        log = record(app, "HomilEditor.drawLogoOverlayOnCanvas(rec.ctx, W, H)", 1920, 1080)
        dagger = [e for e in calls(log, "fillText") if e["args"][0] == "†"]
        assert len(dagger) == 1, position
        d = dagger[0]
        assert d["args"][1:] == [cx, cy], position
        assert d["font"] == "bold 65px Inter, sans-serif"
        assert (d["fillStyle"], d["textAlign"], d["textBaseline"]) == ("#d4af37", "center", "middle")
        assert (d["shadowColor"], d["shadowBlur"], d["shadowOffsetX"], d["shadowOffsetY"]) == \
            ("rgba(0, 0, 0, 0.85)", 6, 1, 2)
    # With branding text: 24-pixel text 9 pixels below the 76-pixel square, centred under it.
    Select(app.el("logoPositionSelect")).select_by_value("top-left")
    app.el("logoTextInput").send_keys("  Grace Chapel  ")
    log = record(app, "HomilEditor.drawLogoOverlayOnCanvas(rec.ctx, W, H)", 1920, 1080)
    text = [e for e in calls(log, "fillText") if e["args"][0] == "Grace Chapel"][0]
    dagger = [e for e in calls(log, "fillText") if e["args"][0] == "†"][0]
    assert text["font"] == "600 24px Inter, sans-serif"
    assert text["args"][2] == 38 + 76 + 9
    assert text["args"][1] == dagger["args"][1]
    assert (text["fillStyle"], text["textAlign"], text["textBaseline"]) == ("#ffffff", "center", "top")
    app.el("logoTextInput").clear()
    app.js("document.getElementById('logoTextInput').dispatchEvent(new Event('input'))")
    Select(app.el("logoPositionSelect")).select_by_value("top-right")
    app.click("btnToggleLogo")
    assert app.text("btnToggleLogo") == "Enable Logo & Branding Overlay"


# The bar is the box the export burns: 49-pixel cells (Arial's em is 2048/2288 of its cell),
# a 14-pixel border around the lines, the text's bottom 54 pixels above the frame's bottom
# (389 raised), lines no wider than the frame less two 192-pixel margins.
CAPTION_CASES = [(False, 1080 - 54 + 14), (True, 1080 - 389 + 14)]


@pytest.mark.parametrize("raised,bottom", CAPTION_CASES)
def test_caption_bar(app, raised, bottom):
    words = " ".join(["and the Word was made flesh and dwelt among us"] * 4)
    log = record(app, f"HomilEditor.drawCaptionOnCanvas(rec.ctx, W, H, {json.dumps(words)}, {json.dumps(raised)})",
                 1920, 1080)
    box = calls(log, "roundRect")[0]["args"]
    assert box[1] + box[3] == bottom
    assert box[4] == 8
    lines = calls(log, "fillText")
    assert len(lines) >= 2
    em = 49 * 2048 / 2288
    assert all(e["font"].startswith("bold ") and float(e["font"].split()[1][:-2]) == pytest.approx(em)
               and "Arial" in e["font"] for e in lines)
    assert {round(b["args"][2] - a["args"][2], 6) for a, b in zip(lines, lines[1:])} == {49}
    assert box[3] == len(lines) * 49 + 2 * 14
    assert lines[0]["args"][2] == pytest.approx(box[1] + 14 + 49 * 1854 / 2288)  # the border, then the ascent
    assert all(e["args"][1] == 960 and e["textAlign"] == "center" for e in lines)
    assert box[2] == pytest.approx(1920 - 2 * box[0])
    widths = app.js("const g = document.createElement('canvas').getContext('2d'); g.font = arguments[0];"
                    "return arguments[1].map(t => g.measureText(t).width);",
                    lines[0]["font"], [e["args"][0] for e in lines])
    assert max(widths) <= 1920 - 2 * 192
    assert box[2] == pytest.approx(-(-max(widths) // 1) + 2 * 14)


# ---- The preview ----

PREVIEW_JS = r"""
window.__paints = [];
const c = document.getElementById('overlayCanvas');
if (!c.__realGetContext) c.__realGetContext = c.getContext.bind(c);
const real = c.__realGetContext('2d');
window.__previewCtx = new Proxy(real, {
  get(t, k) {
    const v = t[k];
    if (typeof v !== 'function') return v;
    return (...args) => { window.__paints.push([k, typeof args[0] === 'string' ? args[0] : null]); return v.apply(t, args); };
  },
  set(t, k, v) { t[k] = v; return true; },
});
c.getContext = () => window.__previewCtx;
"""


def test_preview_layers_gate_overlap_and_end_time(app, video):
    app.watch_dialogs()
    clear_overlays(app)
    app.open_screen("navItemTheme")
    choose_theme(app, "frosted-lower-third")
    add_at(app, 2, 3)
    choose_theme(app, "top-badge")
    add_at(app, 3, 5, reference="Psalm 23:1")
    ovs = app.js("return HomilEditor.overlays()")
    assert [(o["theme"], o["startTime"], o["endTime"]) for o in ovs] == \
        [("frosted-lower-third", 2, 5), ("top-badge", 3, 8)]
    assert all(o["id"].startswith("ov_") for o in ovs) and ovs[0]["id"] != ovs[1]["id"]
    # A theme chosen later leaves placed overlays alone.
    choose_theme(app, "gold-frame")
    assert [o["theme"] for o in app.js("return HomilEditor.overlays()")] == ["frosted-lower-third", "top-badge"]
    assert app.js("return HomilEditor.activeTheme()") == "gold-frame"
    assert app.js("return document.querySelector('#themeCards .active').dataset.theme") == "gold-frame"

    app.js(PREVIEW_JS)
    w, h = app.js("const c = document.getElementById('overlayCanvas'); return [c.width, c.height];")
    bar_point = (int(w * 0.5), int(h - 0.05 * h - 0.11 * h))      # middle of the frosted bar
    badge_point = (int(w - 30 - 0.45 * w * 0.5), int(30 + 0.07 * h))  # middle of the badge
    probe = "document.getElementById('overlayCanvas')"
    # Overlapping at 4 s: only the first added shows; exactly at its end (5 s) it still shows.
    for t, bar, badge in [(1.99, False, False), (4.0, True, False), (5.0, True, False), (5.01, False, True), (8.0, False, True),
                          (8.01, False, False), (1.99, False, False)]:
        app.js("HomilEditor.checkAndRenderOverlayForTime(arguments[0])", t)
        a_bar, a_badge = alpha_at(app, probe, [bar_point, badge_point])
        assert (a_bar > 0, a_badge > 0) == (bar, badge), t
    # The gate: the same overlay under the playhead repaints nothing.
    app.js("HomilEditor.checkAndRenderOverlayForTime(3.5); window.__paints = [];"
           "HomilEditor.checkAndRenderOverlayForTime(3.6); HomilEditor.checkAndRenderOverlayForTime(4.9);")
    assert app.js("return window.__paints.length") == 0
    app.js("HomilEditor.checkAndRenderOverlayForTime(6)")
    assert app.js("return window.__paints.filter(p => p[0] === 'clearRect').length") == 1

    # Layer order: the scripture card first, the branding block over it; while the logo is on,
    # every time update repaints.
    app.open_screen("navItemLogo")
    app.click("btnToggleLogo")
    app.js("window.__paints = []; HomilEditor.checkAndRenderOverlayForTime(4.0);"
           "HomilEditor.checkAndRenderOverlayForTime(4.0);")
    paints = app.js("return window.__paints")
    assert [p[0] for p in paints].count("clearRect") == 2
    first = paints[:paints.index(["clearRect", None], 1)]
    texts = [p[1] for p in first if p[0] == "fillText"]
    assert texts[0] == "John 3:16 (KJV)" and texts[-1] == "†"
    app.click("btnToggleLogo")

    # The master switch hides the scriptures of the preview only.
    app.open_screen("navItemScripture")
    assert app.text("btnToggleOverlay") == "Overlay: ON"
    app.click("btnToggleOverlay")
    assert app.text("btnToggleOverlay") == "Overlay: OFF"
    assert "toggle-on" not in app.el("btnToggleOverlay").get_attribute("class")
    app.seek(4)
    app.js("HomilEditor.renderLiveOverlay()")
    assert alpha_at(app, probe, [bar_point]) == [0]
    assert len(app.js_async("return await HomilEditor.buildOverlayPngPayload(320, 180)")) == 2
    app.click("btnToggleOverlay")
    app.js("document.getElementById('overlayCanvas').getContext = document.getElementById('overlayCanvas').__realGetContext")


def set_default_duration(app, seconds):
    """Sets Default Duration on the Settings screen, as a user would (its change event)."""
    app.open_screen("navItemSettings")
    app.js("const f = document.getElementById('setOverlayDuration'); f.value = String(arguments[0]);"
           "f.dispatchEvent(new Event('change', {bubbles: true}));", seconds)
    assert app.js("return HomilEditor.settings().overlayDuration") == seconds


def test_add_alerts_length_and_list_editing(app, video):
    app.watch_dialogs()
    clear_overlays(app)
    app.open_screen("navItemScripture")
    app.js("document.getElementById('scriptureTextInput').value = '   '")
    app.click("btnAddOverlay")
    assert app.alerts()[-1] == ["alert", "Please enter both Scripture Reference and Text."]
    app.js("document.getElementById('scriptureTextInput').value = 'For God so loved the world';"
           "document.getElementById('scriptureRefInput').value = ' John 3:16 ';")
    # Length: the field, else the Settings default; capped at the video's end (12 s).
    set_default_duration(app, 7)
    app.open_screen("navItemScripture")
    for field, t, want_end in [("3", 1, 4), ("0", 1, 8), ("abc", 2, 9), ("4", 10, 12)]:
        clear_overlays(app)
        app.seek(t)
        app.js("document.getElementById('overlayDurationInput').value = arguments[0]", field)
        app.click("btnAddOverlay")
        ov = app.js("return HomilEditor.overlays()")
        assert len(ov) == 1 and ov[0]["endTime"] == pytest.approx(want_end), field
    set_default_duration(app, 5)
    app.open_screen("navItemScripture")
    card = "#activeOverlaysList .overlay-item"
    assert app.js(f"return document.querySelector('{card} .overlay-item-title').textContent") == "John 3:16 (KJV)"
    assert app.js(f"return document.querySelector('{card} .overlay-seek').title") == "Seek playhead to overlay start time"
    start = app.driver.find_element("css selector", f"{card} .overlay-start")
    end = app.driver.find_element("css selector", f"{card} .overlay-end")
    assert start.get_attribute("title") == "Start Timecode (MM:SS.ms)"
    assert end.get_attribute("title") == "End Timecode (MM:SS.ms)"
    assert (start.get_attribute("value"), end.get_attribute("value")) == ("00:10.00", "00:12.00")
    assert app.js(f"return document.querySelector('{card} .overlay-item-length').textContent") == "2.0s"

    def retime(el, text):
        el.click()
        assert app.js("const e = document.activeElement; return e.selectionEnd - e.selectionStart") == \
            len(el.get_attribute("value"))
        el.send_keys(text, Keys.ENTER)
        return app.js("return HomilEditor.overlays()[0]")

    # Refused values put the field back; accepted ones retime the overlay.
    assert retime(start, "00:12.50")["startTime"] == 10
    assert start.get_attribute("value") == "00:10.00"
    assert retime(start, "9.5")["startTime"] == 9.5
    start = app.driver.find_element("css selector", f"{card} .overlay-start")
    end = app.driver.find_element("css selector", f"{card} .overlay-end")
    assert retime(end, "00:13")["endTime"] == 12          # beyond the video
    assert retime(end, "9")["endTime"] == 12              # before the start
    assert retime(end, "11.25")["endTime"] == 11.25
    assert app.js(f"return document.querySelector('{card} .overlay-item-length').textContent") == "1.8s"
    assert [a for a in app.alerts() if "Timecode" in a[1]] == []
    app.seek(0)
    app.js(f"document.querySelector('{card} .overlay-seek').click()")
    assert app.js("return document.getElementById('mainVideo').currentTime") == pytest.approx(9.5)
    app.js(f"document.querySelector('{card} .overlay-delete').click()")
    assert app.js("return HomilEditor.overlays().length") == 0


# The quick box's pause before a look-up.
LOOKUP_DEBOUNCE_MS = 250


def lookups_follow_the_pauses(edits, lookups):
    """Checks the look-ups against the debounce on the times the page itself saw, whatever the
    pace of the typing: each look-up is of the text as the newest edit before it left it, no
    sooner than the pause after that edit (less the clock's rounding), and at most one per edit,
    so an edit followed by another within the pause has none; the last edit always has one."""
    looked_up = []
    for lookup in lookups:
        before = [i for i, (_, t) in enumerate(edits) if t <= lookup["at"]]
        assert before, f"a look-up of {lookup['ref']!r} before any edit"
        text, edited = edits[before[-1]]
        assert (lookup["ref"], lookup["tr"]) == (text.strip(), "KJV")
        waited = lookup["at"] - edited
        assert waited >= LOOKUP_DEBOUNCE_MS - 5, f"{lookup['ref']!r} looked up {waited:.0f} ms after its edit"
        looked_up.append(before[-1])
    assert looked_up == sorted(set(looked_up)), "an edit was looked up twice"
    assert looked_up and looked_up[-1] == len(edits) - 1, "the last edit was never looked up"


def test_lookup_debounce_answer_and_failures(app):
    app.open_screen("navItemScripture")
    # Every look-up is recorded (its text, translation, time and whether it has been answered)
    # and answered by window.__answerLookup, the real one unless a case replaces it.
    app.js("""
      window.__lookups = []; window.__edits = [];
      if (!HomilBackend.__realLookup) HomilBackend.__realLookup = HomilBackend.bibleLookup;
      window.__answerLookup = HomilBackend.__realLookup;
      HomilBackend.bibleLookup = (ref, tr) => {
        const lookup = { ref, tr, at: performance.now(), settled: false };
        window.__lookups.push(lookup);
        return window.__answerLookup.call(HomilBackend, ref, tr).finally(() => { lookup.settled = true; });
      };
      const box = document.getElementById('quickRefInput');
      box.addEventListener('input', () => window.__edits.push([box.value, performance.now()]));
    """)
    box = app.el("quickRefInput")
    box.click()
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.BACKSPACE)
    assert app.text("quickLookupStatus") == "Type any verse reference to auto-load text instantly."
    app.js("window.__lookups = []; window.__edits = [];")
    # Typed a key at a time: quickly, one look-up after the last key; on a machine too busy to
    # send the keys within the pause, one for each pause as well.
    ActionChains(app.driver).send_keys("Jn 3:16").perform()
    # The look-up of each earlier edit was due before the last one's, so none can follow it.
    app.wait_text("quickLookupStatus", "Loaded John 3:16 (KJV)")
    edits = app.js("return window.__edits")
    assert [text for text, _ in edits] == ["J", "Jn", "Jn ", "Jn 3", "Jn 3:", "Jn 3:1", "Jn 3:16"]
    lookups_follow_the_pauses(edits, app.js("return window.__lookups"))
    assert app.el("scriptureRefInput").get_attribute("value") == "John 3:16"
    assert app.js("return document.getElementById('scriptureTextInput').value").startswith("For God so loved")
    assert app.js("return HomilEditor.selectedScripture().category") == "Full Bible Lookup"

    def lookup_status(action):
        """The error the quick box's text comes to: the status once the look-up of the box's
        whole text, in its translation, has been answered (a pause in slow typing looks up a
        part of it first)."""
        app.js("const s = document.getElementById('quickLookupStatus'); s.className = 'status-line'; s.textContent = '';")
        action()
        app.wait_for("const s = document.getElementById('quickLookupStatus'), l = window.__lookups.slice(-1)[0];"
                     "return !!l && l.settled && l.ref === document.getElementById('quickRefInput').value.trim()"
                     " && l.tr === document.getElementById('quickTransSelect').value"
                     " && s.classList.contains('error') && s.textContent")
        return app.text("quickLookupStatus")

    # A translation without data shows the native message; the fields keep what they held.
    assert lookup_status(lambda: Select(app.el("quickTransSelect")).select_by_value("NIV")) == \
        "Bible translation NIV is not available"
    Select(app.el("quickTransSelect")).select_by_value("KJV")
    app.wait_text("quickLookupStatus", "Loaded John 3:16 (KJV)")

    def retype(text):
        def go():
            box.send_keys(Keys.CONTROL, "a")
            box.send_keys(text)
        return go

    assert lookup_status(retype("John three")) == "Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"
    assert app.el("scriptureRefInput").get_attribute("value") == "John 3:16"
    # A rejection without a message falls back to the page's own text.
    app.js("window.__answerLookup = () => Promise.reject(new Error(''))")
    assert lookup_status(retype("Rom 8:28")) == "Verse not found. Use e.g. John 3:16 or 1 Cor 13:4-7"
    # The reference field feeds the quick box from three characters on.
    app.js("window.__answerLookup = HomilBackend.__realLookup")
    ref = app.el("scriptureRefInput")
    ref.click()
    ref.send_keys(Keys.CONTROL, "a")
    ref.send_keys("Ps 23:1")
    app.wait_text("quickLookupStatus", "Loaded Psalm 23:1 (KJV)")
    assert app.el("quickRefInput").get_attribute("value") == "Ps 23:1"
    # Edits that come within the pause make one look-up, of the last text, however slow the
    # machine: here they come in one task of the page, where no look-up can run between them.
    app.js("window.__lookups = []; const box = document.getElementById('quickRefInput');"
           "for (const text of ['Rom 1', 'Rom 12', 'Rom 12:', 'Rom 12:2']) {"
           " box.value = text; box.dispatchEvent(new Event('input', {bubbles: true})); }")
    app.wait_text("quickLookupStatus", "Loaded Romans 12:2 (KJV)")
    assert [(l["ref"], l["tr"]) for l in app.js("return window.__lookups")] == [("Rom 12:2", "KJV")]


def test_style_controls_and_reset(app):
    app.open_screen("navItemTheme")
    assert app.js("return document.getElementById('overlayTextColorInput').disabled")
    app.click("overlayTextOverrideCheck")
    assert not app.js("return document.getElementById('overlayTextColorInput').disabled")
    app.js("const e = document.getElementById('overlayTextColorInput'); e.value = '#ff0000';"
           "e.dispatchEvent(new Event('input', {bubbles: true}));"
           "const a = document.getElementById('overlayAccentInput'); a.value = '#3366cc';"
           "a.dispatchEvent(new Event('input', {bubbles: true}));")
    Select(app.el("overlayFontSelect")).select_by_index(3)
    Select(app.el("overlayAnimSelect")).select_by_value("slide")
    style = app.js("return HomilEditor.overlayStyle()")
    assert style == {"accent": "#3366cc", "text": "#ff0000",
                     "font": "-apple-system, 'Helvetica Neue', Helvetica, Arial, sans-serif",
                     "scale": 1, "animation": "slide"}
    log = record(app, "HomilEditor.drawScriptureOverlayOnCanvas(rec.ctx, W, H, "
                      "{reference: 'R', translation: 'KJV', text: 'T', theme: 'light-card'})", 1920, 1080)
    verse = [e for e in calls(log, "fillText") if "T" in e["args"][0] and e["args"][0] != "R (KJV)"][0]
    assert verse["fillStyle"] == "#ff0000"
    assert verse["font"] == "italic 30px -apple-system, 'Helvetica Neue', Helvetica, Arial, sans-serif"
    app.click("btnResetOverlayStyle")
    assert app.js("return HomilEditor.overlayStyle()") == app.js("return HomilEditor.overlayStyleDefaults()")
    assert app.js("return [overlayAccentInput.value, overlayTextOverrideCheck.checked, overlayTextColorInput.value,"
                  " overlayTextColorInput.disabled, overlaySizeSlider.value, overlayAnimSelect.value]") == \
        ["#d4af37", False, "#ffffff", True, "100", "fade"]


def test_font_menu_resolves_to_six_different_fonts(app):
    """Each choice of the font menu, and Inter, draws with a real installed font of its own."""
    widths = app.js_async("""
      const fonts = [...document.getElementById('overlayFontSelect').options].map(o => o.value);
      fonts.push('Inter, sans-serif');
      const g = document.createElement('canvas').getContext('2d');
      // The overlay drawing's own font lists (stand-ins included), through the real renderer.
      const log = [];
      const rec = new Proxy(g, {get: (t, k) => typeof t[k] === 'function'
                                  ? (...a) => { if (k === 'fillText') log.push(t.font); return t[k](...a); } : t[k],
                                set: (t, k, v) => { t[k] = v; return true; }});
      const sel = document.getElementById('overlayFontSelect');
      const lists = [];
      for (const f of fonts.slice(0, -1)) {
        sel.value = f; sel.dispatchEvent(new Event('change'));
        log.length = 0;
        HomilEditor.drawScriptureOverlayOnCanvas(rec, 100, 100, {reference: 'R', translation: 'KJV', text: 'T', theme: 'top-badge'});
        lists.push(log[0].replace(/^bold [0-9]+px /, ''));
      }
      sel.value = fonts[0]; sel.dispatchEvent(new Event('change'));
      lists.push('Inter, sans-serif');
      fonts.splice(0, fonts.length, ...lists);
      const sample = 'For God so loved the world, Hamburgefonstiv 0123';
      return fonts.map(f => [f, ...['', 'italic ', 'bold '].map(s => { g.font = `${s}40px ${f}`; return Math.round(g.measureText(sample).width * 10); })]);
    """)
    assert isinstance(widths, list) and len(widths) == 7, widths
    signatures = {tuple(w[1:]) for w in widths}
    assert len(signatures) == len(widths), json.dumps(widths)
    # None of them is the generic fallback.
    generic = app.js("const g = document.createElement('canvas').getContext('2d');"
                     "return ['serif', 'sans-serif'].map(f => { g.font = `40px ${f}`;"
                     " return Math.round(g.measureText('For God so loved the world, Hamburgefonstiv 0123').width * 10); });")
    assert len([w for w in widths if w[1] in generic]) <= 2, widths


# ---- Export images ----

def test_export_images_size_transparency_and_order(app, video):
    clear_overlays(app)
    app.open_screen("navItemTheme")
    choose_theme(app, "frosted-lower-third")
    add_at(app, 1, 3)
    choose_theme(app, "full-card")
    add_at(app, 2, 2)
    for w, h in [(1280, 720), (1080, 1920)]:
        info = app.js_async("""
          const list = await HomilEditor.buildOverlayPngPayload(args[0], args[1]);
          const out = [];
          for (const item of list) {
            const img = new Image();
            await new Promise((ok, bad) => { img.onload = ok; img.onerror = bad; img.src = item.pngBase64; });
            const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext('2d'); g.drawImage(img, 0, 0);
            const a = (x, y) => g.getImageData(x, y, 1, 1).data[3];
            const W = c.width, H = c.height;
            out.push({prefix: item.pngBase64.slice(0, 22), size: [W, H], start: item.startTime, end: item.endTime,
                      full: item.isFullCard,
                      corners: [a(0, 0), a(W - 1, 0), a(2, Math.round(H * 0.5))],
                      bar: a(Math.round(W / 2), Math.round(H - 0.05 * H - 0.11 * H)),
                      centre: a(Math.round(W / 2), Math.round(H / 2))});
          }
          return out;
        """, w, h)
        assert [i["prefix"] for i in info] == ["data:image/png;base64,"] * 2
        assert [i["size"] for i in info] == [[w, h], [w, h]]
        assert [(i["start"], i["end"], i["full"]) for i in info] == [(1, 4, False), (2, 4, True)]
        assert info[0]["corners"] == [0, 0, 0] and info[0]["centre"] == 0 and info[0]["bar"] > 200
        assert info[1]["corners"] == [255, 255, 255]
    # The logo comes last, over the whole video while its timing is "entire", else its range.
    app.open_screen("navItemLogo")
    app.click("btnToggleLogo")
    logo = app.js_async("return (await HomilEditor.buildOverlayPngPayload(640, 360))"
                        ".map(i => [i.startTime, i.endTime, i.isFullCard]);")
    assert logo[-1] == [0, 12, False] and len(logo) == 3
    Select(app.el("logoTimingSelect")).select_by_value("custom")
    assert app.visible("logoStartInput")
    app.el("logoEndInput").clear()
    app.el("logoEndInput").send_keys("00:07.50")
    logo = app.js_async("return (await HomilEditor.buildOverlayPngPayload()).map(i => [i.startTime, i.endTime]);")
    assert logo[-1] == [0, 7.5]
    Select(app.el("logoTimingSelect")).select_by_value("entire")
    assert not app.visible("logoStartInput")
    app.click("btnToggleLogo")


@pytest.mark.parametrize("workers", [True, False], ids=["encoder-workers", "canvas-only"])
def test_export_images_are_the_canvas_own_png(app, video, workers):
    """The images encoded by the workers, and by the canvas where the engine has no workers,
    are byte for byte the PNG the canvas itself makes of each drawing, in list order."""
    clear_overlays(app)
    app.open_screen("navItemTheme")
    themes = ["frosted-lower-third", "full-card", "gold-frame", "light-card", "midnight-gradient", "top-badge"]
    for i, theme in enumerate(themes):
        choose_theme(app, theme)
        add_at(app, i, 1)
    app.open_screen("navItemLogo")
    app.click("btnToggleLogo")
    found = app.js_async("""
      const realWorker = window.Worker;
      if (!args[0]) window.Worker = undefined;
      let list;
      try {
        list = await HomilEditor.buildOverlayPngPayload(640, 360);
      } finally {
        window.Worker = realWorker;
      }
      const c = document.createElement('canvas'); c.width = 640; c.height = 360;
      const g = c.getContext('2d');
      const own = HomilEditor.overlays().map((ov) => {
        g.clearRect(0, 0, 640, 360);
        HomilEditor.drawScriptureOverlayOnCanvas(g, 640, 360, ov);
        return c.toDataURL('image/png');
      });
      g.clearRect(0, 0, 640, 360);
      HomilEditor.drawLogoOverlayOnCanvas(g, 640, 360);
      own.push(c.toDataURL('image/png'));
      return {same: list.map((item, i) => item.pngBase64 === own[i]), starts: list.map((item) => item.startTime)};
    """, workers)
    app.click("btnToggleLogo")
    assert found["same"] == [True] * 7
    assert found["starts"] == [0, 1, 2, 3, 4, 5, 0]


def test_logo_image_files(app, tmp_path):
    app.open_screen("navItemLogo")
    svg = tmp_path / "logo.svg"
    svg.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">'
                   '<rect width="200" height="100" fill="#2060ff"/></svg>')
    bad = tmp_path / "broken.png"
    bad.write_bytes(b"not a picture")
    # The page has read the file and settled every decode it started: only then is its answer known.
    app.js("""
      window.__logoReads = 0; window.__decodesOut = 0;
      if (!window.__logoWatched) {
        const read = FileReader.prototype.readAsDataURL, decode = HTMLImageElement.prototype.decode;
        FileReader.prototype.readAsDataURL = function (...a) {
          this.addEventListener('loadend', () => setTimeout(() => { window.__logoReads++; }, 0));
          return read.apply(this, a);
        };
        HTMLImageElement.prototype.decode = function (...a) {
          window.__decodesOut++;
          const settled = () => { window.__decodesOut--; };
          const answer = decode.apply(this, a);
          answer.then(settled, settled);
          return answer;
        };
        window.__logoWatched = true;
      }
    """)
    app.el("logoFileInput").send_keys(str(bad))
    app.wait_for("return window.__logoReads === 1 && window.__decodesOut === 0",
                 message="the page never finished reading the broken logo")
    assert app.js("return HomilEditor.logoState().hasImage") is False
    assert not app.visible("logoPreviewImg")
    app.el("logoFileInput").send_keys(str(svg))
    app.wait_for("return HomilEditor.logoState().hasImage")
    assert app.visible("logoPreviewImg")
    assert app.js("return HomilEditor.logoState().dataUrl").startswith("data:image/svg+xml")
    # A 2:1 logo on a 1080-line frame is 152 × 76, drawn at the top right; the export can
    # encode a canvas with it.
    app.click("btnToggleLogo")
    log = record(app, "HomilEditor.drawLogoOverlayOnCanvas(rec.ctx, W, H)", 1920, 1080)
    assert calls(log, "drawImage")[0]["args"][1:] == [1920 - 38 - 152, 38, 152, 76]
    images = app.js_async("return (await HomilEditor.buildOverlayPngPayload(1920, 1080))"
                          ".filter(i => !i.isFullCard).slice(-1).map(i => i.pngBase64.length)")
    assert images[0] > 1000
    app.click("btnToggleLogo")


def test_export_images_are_one_snapshot(app, video):
    """The accent and the logo changed while the images are still being drawn do not reach them."""
    clear_overlays(app)
    choose_theme(app, "frosted-lower-third")
    for i in range(12):
        app.js("HomilEditor.addOverlay('John 3:16', 'KJV', 'For God so loved the world', arguments[0], 11)", i * 0.5)
    app.open_screen("navItemLogo")
    app.click("btnToggleLogo")
    try:
        found = app.js_async("""
          const pending = HomilEditor.buildOverlayPngPayload(640, 360);
          const well = document.getElementById('overlayAccentInput');
          well.value = '#ff0000';
          well.dispatchEvent(new Event('input', {bubbles: true}));
          const position = document.getElementById('logoPositionSelect');
          position.value = 'bottom-left';
          position.dispatchEvent(new Event('change', {bubbles: true}));
          const list = await pending;
          const out = [];
          for (const item of list) {
            const img = new Image();
            img.src = item.pngBase64;
            await img.decode();
            const c = document.createElement('canvas'); c.width = 640; c.height = 360;
            const g = c.getContext('2d'); g.drawImage(img, 0, 0);
            // The accent strip of the bar (x 39..47, y 263..342), and the top-right corner's block.
            const corner = g.getImageData(640 - 13 - 60, 13, 60, 30).data;
            let most = 0; for (let i = 3; i < corner.length; i += 4) most = Math.max(most, corner[i]);
            out.push([Array.from(g.getImageData(41, 300, 1, 1).data.slice(0, 3)), most]);
          }
          return out;
        """)
        strips = [f[0] for f in found[:-1]]
        assert strips == [[212, 175, 55]] * 12, strips
        assert found[-1][1] > 0, "the logo is drawn where it stood when the export began"
    finally:
        app.js("const s = document.getElementById('logoPositionSelect'); s.value = 'top-right';"
               "s.dispatchEvent(new Event('change', {bubbles: true}));")
        app.js("document.getElementById('btnResetOverlayStyle').click();"
               "document.getElementById('btnToggleLogo').click()")
        clear_overlays(app)


@pytest.mark.parametrize("size,drawn", [((3000, 200), [480, 32]), ((100, 200), [38, 76]), ((400, 100), [304, 76])])
def test_logo_keeps_its_proportions(app, size, drawn):
    ok = app.js_async("""
      const c = document.createElement('canvas'); c.width = args[0]; c.height = args[1];
      c.getContext('2d').fillStyle = '#3366ff'; c.getContext('2d').fillRect(0, 0, args[0], args[1]);
      return await HomilEditor.adoptLogoDataUrl(c.toDataURL('image/png'));
    """, *size)
    assert ok is True
    log = record(app, "HomilEditor.drawLogoOverlayOnCanvas(rec.ctx, W, H)", 1920, 1080)
    x, y, w, h = calls(log, "drawImage")[0]["args"][1:]
    assert [w, h] == drawn
    assert (x + w, y) == (1920 - 38, 38)


def test_typed_times_clamped_or_refused(app, video):
    app.seek(0)
    box = app.el("timecodeInput")
    cs = int(app.js("return document.getElementById('mainVideo').duration") * 100 + 1e-6)
    end_text = f"{cs // 6000:02d}:{cs // 100 % 60:02d}.{cs % 100:02d}"
    for typed, shown in [("-3", "00:00.00"), ("99", end_text), ("-3", "00:00.00")]:
        box.click()
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(typed, Keys.ENTER)
        app.wait_for("return document.getElementById('timecodeInput').value === %s" % json.dumps(shown),
                     timeout=5, message=f"typed {typed!r}: the box should read {shown}")
    clear_overlays(app)
    app.js("HomilEditor.addOverlay('John 3:16', 'KJV', 'For God so loved the world', 2, 6)")
    app.open_screen("navItemScripture")
    start = app.driver.find_element("css selector", "#activeOverlaysList .overlay-start")
    end = app.driver.find_element("css selector", "#activeOverlaysList .overlay-end")
    for field, typed in [(start, "abc"), (start, "1:xy"), (end, "abc")]:
        field.click()
        field.send_keys(typed, Keys.ENTER)
        ov = app.js("return HomilEditor.overlays()[0]")
        assert (ov["startTime"], ov["endTime"]) == (2, 6), typed
    assert start.get_attribute("value") == "00:02.00" and end.get_attribute("value") == "00:06.00"
    clear_overlays(app)


def test_exported_frame_shows_the_card(app, video, home):
    """One export image burned in by a real render, read back from the file."""
    clear_overlays(app)
    app.open_screen("navItemTheme")
    choose_theme(app, "frosted-lower-third")
    add_at(app, 0, 3)
    out_dir = home.videos / "overlay-export"
    out_dir.mkdir(exist_ok=True)
    result = app.js_async("""
      const overlays = await HomilEditor.buildOverlayPngPayload(320, 180);
      const request = {sourcePath: args[0], segments: [{start: 0, end: 3}], overlays, resolution: 'source',
                       outputName: 'overlay_frame', outputDir: args[1], overlayAnimation: 'none',
                       normalizeAudio: false};
      return await new Promise((ok, bad) => {
        HomilBackend.startExport(request, {onDone: r => ok(r.outputPath), onFailed: e => bad(new Error(String(e)))})
          .catch(bad);
      });
    """, str(video), str(out_dir))
    assert isinstance(result, str), result

    def frame(path, t):
        raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(t), "-i", str(path), "-frames:v", "1",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
        assert len(raw) == 320 * 180 * 3
        return lambda x, y: tuple(raw[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3])

    SHOTS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "1.5", "-i", result, "-frames:v", "1",
                    str(SHOTS / "overlays-export-frame.png")], check=True)
    burned, plain = frame(result, 1.5), frame(video, 1.5)
    # 320×180: the bar is 282 × 40 at (19, 131); its strip is the accent gold.
    r, g, b = burned(22, 150)
    assert r > 150 and g > 120 and b < 110 and r > b + 80, (r, g, b)
    inside = burned(160, 138)
    assert max(inside) < 90, inside
    # Above the card the picture is the source's.
    for x, y in [(40, 40), (160, 90), (280, 60)]:
        assert all(abs(p - q) < 40 for p, q in zip(burned(x, y), plain(x, y))), (x, y)
    clear_overlays(app)


def test_a_list_redraw_keeps_a_time_being_typed(app, video):
    clear_overlays(app)
    add_at(app, 2, 3)
    app.open_screen("navItemScripture")
    start = app.driver.find_element("css selector", "#activeOverlaysList .overlay-item .overlay-start")
    start.click()
    start.send_keys("00:01")
    # An overlay added meanwhile (the AI panel's hook) redraws the list around the field.
    app.js("HomilEditor.addOverlay('Psalm 23:1', 'KJV', 'The Lord is my shepherd.', 20, 25)")
    assert app.js("return [...document.querySelectorAll('#activeOverlaysList .overlay-item-title')]"
                  ".map((e) => e.textContent)") == ["John 3:16 (KJV)", "Psalm 23:1 (KJV)"]
    assert app.js("return document.activeElement.classList.contains('overlay-start')")
    assert start.get_attribute("value") == "00:01"
    start.send_keys(Keys.ENTER)
    assert app.js("return HomilEditor.overlays()[0].startTime") == 1
    assert start.get_attribute("value") == "00:01.00"
    assert app.js("return document.querySelector('#activeOverlaysList .overlay-item-length').textContent") == "4.0s"
    clear_overlays(app)
    assert app.js("return document.querySelector('#activeOverlaysList .overlay-list-empty').textContent") != ""


def test_undo_brings_back_an_overlay_deleted_from_the_list(app, video):
    clear_overlays(app)
    add_at(app, 1, 3, "John 3:16")
    add_at(app, 5, 2, "Psalm 23:1")
    before = app.js("return HomilEditor.overlays()")
    depth = app.js("return HomilEditor.undoDepth()")
    app.js("document.querySelector('#activeOverlaysList .overlay-delete').click()")
    assert [o["reference"] for o in app.js("return HomilEditor.overlays()")] == ["Psalm 23:1"]
    # The history holds at most 50 steps.
    assert app.js("return HomilEditor.undoDepth()") == min(depth + 1, 50)
    app.js("document.activeElement && document.activeElement.blur()")
    ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
    app.wait_for("return HomilEditor.overlays().length === 2", timeout=10)
    # The same overlays, ids and times included, in the list and on the overlay row.
    assert app.js("return HomilEditor.overlays()") == before
    assert app.js("return [...document.querySelectorAll('#activeOverlaysList .overlay-item-title')]"
                  ".map((e) => e.textContent)") == ["John 3:16 (KJV)", "Psalm 23:1 (KJV)"]
    assert app.js("return document.querySelectorAll('#timelineOverlayTrack .overlay-marker').length") == 2
    assert app.js("return HomilEditor.undoDepth()") == min(depth + 1, 50) - 1
    clear_overlays(app)


# ---- A long list ----

def open_overlay_project(app, home, video, overlays, title):
    """Opens a project of these overlays on the module's video, through Open Project."""
    doc = {"format": "homilux-project", "version": 1, "title": title, "source": {"path": str(video)},
           "overlays": overlays}
    path = home.root / f"{title}.homilux"
    path.write_text(json.dumps(doc))
    app.watch_dialogs()
    home.answer_dialogs(str(path))
    app.press_control("btnOpenProject")
    app.wait_for(f"return document.getElementById('projectTitleInput').value === {json.dumps(title)}"
                 f" && HomilEditor.overlays().length === {len(overlays)}")


def spread_overlays(count):
    return [{"reference": f"Psalm {k + 1}:1", "translation": "KJV", "text": "Praise ye the Lord.",
             "theme": "frosted-lower-third", "startTime": round(k * 0.025, 3), "endTime": round(k * 0.025 + 1, 3)}
            for k in range(count)]


# Every card made shows its own record: [id, what is wrong] for each one that does not.
CARDS_WRONG_JS = """
  const byId = new Map(HomilEditor.overlays().map((o) => [o.id, o]));
  const f = HomilEditor.formatTime;
  const wrong = [];
  for (const c of document.querySelectorAll('#activeOverlaysList .overlay-item')) {
    const o = byId.get(c.dataset.overlayId);
    if (!o) { wrong.push([c.dataset.overlayId, 'no such overlay']); continue; }
    const got = [c.querySelector('.overlay-item-title').textContent, c.querySelector('.overlay-start').value,
                 c.querySelector('.overlay-end').value, c.querySelector('.overlay-item-length').textContent];
    const want = [`${o.reference} (${o.translation})`, f(o.startTime), f(o.endTime),
                  `${Math.max(0.1, o.endTime - o.startTime).toFixed(1)}s`];
    if (got.join('|') !== want.join('|')) wrong.push([o.id, got, want]);
  }
  return wrong;
"""

CARD_TITLES_JS = ("return [...document.querySelectorAll('#activeOverlaysList .overlay-item-title')]"
                  ".map((e) => e.textContent)")
LIST = "document.getElementById('activeOverlaysList')"


def scroll_list(app, where):
    """Scrolls the list to the top (0) or the end (1) and waits for the cards there."""
    app.js(f"{LIST}.scrollTop = arguments[0] ? {LIST}.scrollHeight : 0;", where)
    want = "Psalm 400:1 (KJV)" if where else "Psalm 1:1 (KJV)"
    app.wait_for(CARD_TITLES_JS + f".includes({json.dumps(want)})")


def test_a_long_list_makes_the_cards_near_its_view(app, home, video):
    open_overlay_project(app, home, video, spread_overlays(400), "long-list")
    app.open_screen("navItemScripture")
    titles = app.js(CARD_TITLES_JS)
    assert titles[0] == "Psalm 1:1 (KJV)" and 0 < len(titles) <= 40
    assert app.js(CARDS_WRONG_JS) == []
    # The list is as tall as it would be with every card, each card where it would be.
    pitch = app.js("const c = document.querySelectorAll('#activeOverlaysList .overlay-item');"
                   "return c[1].getBoundingClientRect().top - c[0].getBoundingClientRect().top")
    assert app.js(f"return {LIST}.scrollHeight") == pytest.approx(400 * pitch, abs=pitch)
    scroll_list(app, 1)
    titles = app.js(CARD_TITLES_JS)
    assert titles[-1] == "Psalm 400:1 (KJV)" and "Psalm 1:1 (KJV)" not in titles and len(titles) <= 40
    assert app.js(CARDS_WRONG_JS) == []
    assert app.js(f"const l = {LIST}; const cards = l.querySelectorAll('.overlay-item');"
                  "return cards[cards.length - 1].getBoundingClientRect().bottom - l.getBoundingClientRect().bottom") \
        == pytest.approx(0, abs=1)
    # The last card's buttons work on its own overlay.
    last = "[...document.querySelectorAll('#activeOverlaysList .overlay-item')].pop()"
    app.js(f"{last}.querySelector('.overlay-seek').click()")
    assert app.js("return document.getElementById('mainVideo').currentTime") == pytest.approx(399 * 0.025, abs=0.01)
    app.js(f"{last}.querySelector('.overlay-delete').click()")
    assert app.js("return HomilEditor.overlays().length") == 399
    app.wait_for(CARD_TITLES_JS + ".pop() === 'Psalm 399:1 (KJV)'")
    assert app.js(CARDS_WRONG_JS) == []


def test_a_long_list_keeps_a_time_being_typed_while_it_scrolls(app, home, video):
    open_overlay_project(app, home, video, spread_overlays(400), "long-list-typing")
    app.open_screen("navItemScripture")
    scroll_list(app, 0)
    start = app.driver.find_element("css selector", "#activeOverlaysList .overlay-item .overlay-start")
    start.click()
    start.send_keys("00:00.5")
    # Far from its card, with the cards there made, and an overlay added meanwhile.
    scroll_list(app, 1)
    app.js("HomilEditor.addOverlay('Psalm 401:1', 'KJV', 'Praise ye the Lord.', 3, 4)")
    app.wait_for(CARD_TITLES_JS + ".pop() === 'Psalm 401:1 (KJV)'")
    assert app.js("return document.activeElement.classList.contains('overlay-start')")
    assert start.get_attribute("value") == "00:00.5"
    assert app.js(CARD_TITLES_JS)[0] == "Psalm 1:1 (KJV)"
    start.send_keys(Keys.ENTER)
    assert app.js("return HomilEditor.overlays()[0].startTime") == 0.5
    assert start.get_attribute("value") == "00:00.50"
    # Back at the top the cards are the first records' again, their texts their own.
    scroll_list(app, 0)
    assert app.js(CARD_TITLES_JS)[:3] == ["Psalm 1:1 (KJV)", "Psalm 2:1 (KJV)", "Psalm 3:1 (KJV)"]
    assert app.js(CARDS_WRONG_JS) == []


def test_the_overlay_under_the_playhead_in_a_long_list(app, home, video):
    # Short overlays in a row, some overlapping, one spanning most of the video, one that ends
    # before it starts, and one listed later that starts first: the first in list order wins.
    overlays = [{"reference": f"R {k}", "translation": "KJV", "text": "x", "theme": "full-card",
                 "startTime": round(0.5 + k * 0.07, 3), "endTime": round(0.5 + k * 0.07 + (0.3 if k % 4 else 0.05), 3)}
                for k in range(140)]
    overlays[20] = dict(overlays[20], startTime=1.0, endTime=11.0)
    overlays[30] = dict(overlays[30], startTime=5.0, endTime=4.0)
    overlays.append(dict(overlays[0], reference="late", startTime=0.0, endTime=0.6))
    open_overlay_project(app, home, video, overlays, "long-list-times")
    times = sorted({round(-0.5 + k * 0.0731, 4) for k in range(180)}
                   | {o["startTime"] for o in overlays} | {o["endTime"] for o in overlays} | {13.0})
    ids = [o["id"] for o in app.js("return HomilEditor.overlays()")]
    want = []
    for t in times:
        hit = next((i for i, o in enumerate(overlays) if o["startTime"] <= t <= o["endTime"]), None)
        want.append(None if hit is None else ids[hit])
    assert app.js("return arguments[0].map((t) => HomilEditor.activeOverlayId(t))", times) == want
    # Retimed in its card (the record changed in place), an overlay is found at its new times.
    assert app.js("return HomilEditor.activeOverlayId(11.5)") is None
    app.open_screen("navItemScripture")
    end = app.driver.find_element("css selector", "#activeOverlaysList .overlay-item .overlay-end")
    end.click()
    end.send_keys("00:11.90", Keys.ENTER)
    assert app.js("return HomilEditor.overlays()[0].endTime") == pytest.approx(11.9)
    assert app.js("return HomilEditor.activeOverlayId(11.5)") == ids[0]
