#!/usr/bin/env python3
"""Pictures of the editor for a person to look at, taken in the real window: every overlay theme
(both frame shapes, short and long verses, the logo in each corner, a caption), the Scripture,
Logo and Theme screens, and the timeline with an edit on it, in both schemes and two window
sizes. Nothing is checked here; the page tests check.

    python3 tools/page_pictures.py [overlays|timeline ...]     (default: both)

The build is HOMILUX_BUILD_DIR (default build/); the pictures go to HOMILUX_SHOTS (default
build/shots/). Without a display the script starts one (the test environment of
tools/test-env.sh) and runs itself inside it.
"""

import base64
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "page"))

GALLERY_JS = r"""
const [w, h, theme, text, position, caption, frameUrl] = args;
const bg = new Image();
await new Promise((ok) => { bg.onload = ok; bg.onerror = ok; bg.src = frameUrl; });
const c = document.createElement('canvas'); c.width = w; c.height = h;
const g = c.getContext('2d');
const s = Math.max(w / bg.naturalWidth, h / bg.naturalHeight);
g.drawImage(bg, (w - bg.naturalWidth * s) / 2, (h - bg.naturalHeight * s) / 2, bg.naturalWidth * s, bg.naturalHeight * s);
HomilEditor.drawScriptureOverlayOnCanvas(g, w, h, {reference: 'Romans 8:38-39', translation: 'KJV', text, theme});
if (caption) HomilEditor.drawCaptionOnCanvas(g, w, h, caption, theme !== 'full-card');
if (position) HomilEditor.drawLogoOverlayOnCanvas(g, w, h);
return c.toDataURL('image/png');
"""

THEMES = ["frosted-lower-third", "full-card", "centered-vignette", "top-badge", "gold-banner", "light-card",
          "midnight-gradient", "gold-frame"]
SHORT = "Jesus wept."
LONG = ("For I am persuaded, that neither death, nor life, nor angels, nor principalities, nor powers, nor things "
        "present, nor things to come, Nor height, nor depth, nor any other creature, shall be able to separate us "
        "from the love of God, which is in Christ Jesus our Lord.")


def set_scheme(app, scheme):
    app.js("document.documentElement.toggleAttribute('data-theme', arguments[0] === 'light');"
           "if (arguments[0] === 'light') document.documentElement.setAttribute('data-theme', 'light');", scheme)


def overlays(app, home):
    """Every theme drawn over a test picture, and the three overlay screens."""
    from selenium.webdriver.support.ui import Select
    from conftest import SHOTS, make_video
    app.load_video(make_video("pictures-overlays.mp4", seconds=12, size="320x180"))
    SHOTS.mkdir(parents=True, exist_ok=True)
    frame_png = SHOTS / "overlays-bg.png"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:duration=1",
                    "-frames:v", "1", str(frame_png)], check=True)
    frame_url = "data:image/png;base64," + base64.b64encode(frame_png.read_bytes()).decode()
    app.open_screen("navItemLogo")
    app.click("btnToggleLogo")
    app.el("logoTextInput").send_keys("Grace Chapel")
    corners = ["top-right", "top-left", "bottom-left", "bottom-right"]
    for i, theme in enumerate(THEMES):
        Select(app.el("logoPositionSelect")).select_by_value(corners[i % 4])
        for (w, h) in [(1920, 1080), (1080, 1920)]:
            for name, text in [("short", SHORT), ("long", LONG)]:
                caption = "and he said unto them, go ye into all the world" if name == "short" else None
                url = app.js_async(GALLERY_JS, w, h, theme, text, corners[i % 4], caption, frame_url)
                (SHOTS / f"overlay-{theme}-{w}x{h}-{name}.png").write_bytes(base64.b64decode(url.split(",", 1)[1]))
    app.el("logoTextInput").clear()
    app.js("document.getElementById('logoTextInput').dispatchEvent(new Event('input'))")
    app.click("btnToggleLogo")
    for scheme in ["dark", "light"]:
        set_scheme(app, scheme)
        for row in ["navItemScripture", "navItemLogo", "navItemTheme"]:
            app.open_screen(row)
            app.screenshot(f"overlays-{row}-{scheme}")
    app.js("document.documentElement.removeAttribute('data-theme')")


def timeline(app, home):
    """The timeline with two cuts, music and two overlays, at 1440×900 and 1100×700."""
    from selenium.webdriver.common.keys import Keys
    from conftest import make_audio, make_video
    music = make_audio("pictures-music.mp3", seconds=8)
    video = make_video("pictures-timeline.mp4", seconds=60, size="640x360", tone=220)
    app.load_video(video, via="dialog")
    app.js("HomilEditor.deleteSourceRange(12, 19); HomilEditor.deleteSourceRange(41, 47);")
    app.seek(25)
    home.answer_dialogs(str(music))
    app.js("HomilEditor.pushNavScreen('audioSection', 'Audio & Music Track')")
    app.click("btnSelectMusic")
    app.wait_for("return document.getElementById('musicStatus').textContent.startsWith('✓')")
    end = app.el("musicEndInput")
    end.clear()
    end.send_keys("00:50", Keys.TAB)
    app.js("HomilEditor.addOverlay('John 3:16', 'KJV', 'For God so loved the world', 3, 9);"
           "HomilEditor.addOverlay('Psalm 23:1', 'KJV', 'The Lord is my shepherd', 26, 34);")
    app.js("HomilEditor.updateTimeDisplay()")
    for scheme in ("dark", "light"):
        set_scheme(app, scheme)
        for w, h in ((1440, 900), (1100, 700)):
            app.resize(w, h)
            app.screenshot(f"timeline-{w}x{h}-{scheme}")
    app.js("document.documentElement.removeAttribute('data-theme')")
    app.resize(1440, 900)


SETS = {"overlays": overlays, "timeline": timeline}


def main():
    names = sys.argv[1:] or list(SETS)
    unknown = [n for n in names if n not in SETS]
    if unknown:
        sys.exit("page_pictures: no picture set " + " ".join(unknown) + " (choose from " + ", ".join(SETS) + ")")
    from conftest import SHOTS, App, Home
    home = Home(prefix="homilux-pictures-")
    app = App(home)
    try:
        for name in names:
            SETS[name](app, home)
        print(f"page_pictures: pictures in {SHOTS}")
    finally:
        app.quit()
        home.cleanup()


if __name__ == "__main__":
    if not os.environ.get("DISPLAY") and not os.environ.get("HOMILUX_PICTURES_ENV"):
        # A virtual display and session bus for the run, stopped again afterwards.
        env = dict(os.environ, HOMILUX_PICTURES_ENV="1")
        script = 'source tools/test-env.sh; "$@"'
        sys.exit(subprocess.run(["bash", "-c", script, "bash", "/usr/bin/python3", __file__, *sys.argv[1:]],
                                cwd=ROOT, env=env).returncode)
    main()
