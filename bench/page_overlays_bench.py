"""Speed of the overlay renderer in the real web view: one preview repaint on a 1920×1080 canvas
for each theme (an overlay under the playhead, the canvas flushed by reading one pixel back),
the same repaint with a whole chapter (Psalm 119, from the bundled KJV) as the overlay's text
(the slowest of the eight themes, at 1920×1080 and 1080×1920), and the export images of 40
overlays at 1920×1080.

    HOMILUX_BUILD_DIR=build python3 bench/page_bench.py overlay

bench/page_bench.py picks up ROWS; each measure takes a conftest-style App and the run count.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from page_bench import Row, page_time  # noqa: E402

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


ROWS = [Row(f"overlay preview repaint 1920x1080: {t}", preview_repaint(t), goal_ms=8) for t in THEMES]
ROWS.append(Row("overlay redraw, Psalm 119 on the stage (slowest theme, 16:9 and 9:16)", chapter_repaint, goal_ms=8))
ROWS.append(Row("overlay export images: 40 at 1920x1080", export_images_40, goal_ms=2000))
