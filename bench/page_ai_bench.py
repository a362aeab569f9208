"""Speed of the AI panel in the real web view, on a two-hour transcript (18,000 words, one word
every 0.4 s): the transcript view's first render, cue building, the ASS document and the caption
look-up of playback.

    HOMILUX_BUILD_DIR=build tools/page-test.sh ... (the display and D-Bus), or directly:
    HOMILUX_BUILD_DIR=build python3 bench/page_ai_bench.py

bench/page_bench.py picks up ROWS, read from one run of `rows(app, video_path)`; each is (work, median ms, goal ms).
"""

import json
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "page"))
sys.path.insert(0, str(ROOT / "bench"))

WORDS = 18000
RUNS = 7

# The transcript is made in the page (no 2 MB argument over WebDriver) and adopted as the cached
# transcript of the loaded video; the adapter's answer is a thenable, so the time measured is the
# panel's own work (cues, view, layout) and nothing of the bridge.
SETUP = """
  const n = arguments[0];
  const spoken = ['and', 'the', 'Lord', 'said', 'unto', 'them', 'grace', 'peace', 'faith', 'hope', 'love', 'amen'];
  const words = [];
  for (let i = 0; i < n; i++) words.push({text: spoken[i % spoken.length], start: i * 0.4, end: i * 0.4 + 0.3});
  window.__benchTranscript = {sourcePath: HomilEditor.videoState().path, engine: 'local:small.en',
                              duration: n * 0.4, words};
  window.__benchOriginalCache = window.__benchOriginalCache || HomilBackend.cachedTranscript;
  window.__benchOriginalSave = window.__benchOriginalSave || HomilBackend.saveTranscript;
"""

FIRST_RENDER = """
  const transcript = JSON.parse(JSON.stringify(window.__benchTranscript));
  let ms = null;
  HomilBackend.cachedTranscript = () => ({
    then(ok) {
      const t0 = performance.now();
      ok(transcript);
      void document.getElementById('transcriptView').offsetHeight;  // the layout belongs to the render
      ms = performance.now() - t0;
    },
  });
  HomilEditor.transcriptPanel().videoChanged();
  HomilBackend.cachedTranscript = window.__benchOriginalCache;
  return ms;
"""

# The rest of the rows follow on later frames; this is the time until the last one is in.
FULL_RENDER = """
  const transcript = JSON.parse(JSON.stringify(window.__benchTranscript));
  const rows = Math.ceil(transcript.words.length / 12);
  const view = document.getElementById('transcriptView');
  let t0 = 0;
  HomilBackend.cachedTranscript = () => ({ then(ok) { t0 = performance.now(); ok(transcript); } });
  HomilEditor.transcriptPanel().videoChanged();
  HomilBackend.cachedTranscript = window.__benchOriginalCache;
  while (view.querySelectorAll('.transcript-row').length < rows) await new Promise((r) => setTimeout(r, 5));
  void view.offsetHeight;
  return performance.now() - t0;
"""

# Edit Mode pressed (or released) on a view that holds every row: the time until the view is
# complete again in the new mode, every row in and the last word's tooltip the mode's own.
EDIT_TOGGLE = """
  const rows = Math.ceil(window.__benchTranscript.words.length / 12);
  const view = document.getElementById('transcriptView');
  const button = document.getElementById('btnEditTranscript');
  const editing = button.textContent === 'Edit Mode';
  const done = () => {
    const words = view.getElementsByClassName('transcript-word');
    const last = words[words.length - 1];
    return view.getElementsByClassName('transcript-row').length >= rows && last &&
      (last.title === 'Click to edit word') === editing;
  };
  const t0 = performance.now();
  button.click();
  while (!done()) await new Promise((r) => setTimeout(r, 5));
  void view.offsetHeight;
  return performance.now() - t0;
"""

# A corrected word rebuilds the cues; the save is answered at once so only the page's work counts.
CUES = """
  HomilBackend.saveTranscript = () => Promise.resolve(null);
  const view = document.getElementById('transcriptView');
  const words = view.querySelectorAll('.transcript-word');
  const span = words[arguments[0] % words.length];
  span.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
  span.textContent = 'word' + arguments[0];
  const t0 = performance.now();
  span.blur();
  const ms = performance.now() - t0;
  HomilBackend.saveTranscript = window.__benchOriginalSave;
  return ms;
"""

ASS = """
  const panel = HomilEditor.transcriptPanel();
  panel.setCaptionPrefs({enabled: true, yield: 'hide'});
  const ranges = [];
  for (let i = 0; i < 40; i++) ranges.push({start: i * 180, end: i * 180 + 20});
  const remap = (a, b) => ({start: a, end: b});
  const t0 = performance.now();
  const doc = panel.exportCaptions(ranges, remap, 1920, 1080);
  const ms = performance.now() - t0;
  return doc ? ms : -1;
"""

PLAYBACK = """
  const panel = HomilEditor.transcriptPanel();
  panel.setCaptionPrefs({enabled: true, yield: 'hide'});
  const steps = Math.floor(7200 / 0.25);
  const t0 = performance.now();
  for (let i = 0; i < steps; i++) panel.captionAt(i * 0.25);
  return (performance.now() - t0) / steps;
"""


def median_ms(app, script, *args, runs=RUNS):
    values = [app.js(script, *args) for _ in range(runs)]
    return statistics.median(values)


def rows(app, video_path):
    app.js("document.getElementById('localPathInput').value = arguments[0]", str(video_path))
    app.click("btnLoadPath")
    app.wait_for("return HomilEditor.videoState().path === %s && HomilEditor.videoState().duration > 0"
                 % json.dumps(str(video_path)), timeout=30)
    while app.js("return HomilEditor.navHistory().length") > 0:
        app.click("btnNavBack")
    app.click("navItemAi")
    app.click("navItemTranscript")
    app.js(SETUP, WORDS)
    render = median_ms(app, FIRST_RENDER)
    full = statistics.median([app.js_async(FULL_RENDER) for _ in range(3)])
    toggle = statistics.median([app.js_async(EDIT_TOGGLE) for _ in range(6)])  # back to Edit Mode off
    cues = statistics.median([app.js(CUES, i) for i in range(RUNS)])
    ass = median_ms(app, ASS)
    look = median_ms(app, PLAYBACK)
    return [
        ("transcript view of 18,000 words, first render", render, 300.0),
        ("transcript view of 18,000 words, every row in (on later frames)", full, float("inf")),
        ("transcript view of 18,000 words complete after Edit Mode is toggled", toggle, 1000.0),
        ("caption cues for a two-hour transcript (one corrected word)", cues, 50.0),
        ("ASS document for a two-hour transcript", ass, 50.0),
        ("captionAt, one playback step", look, 1.0),
    ]


# Rows for bench/page_bench.py: the AI panel's work is measured once, on one loaded edit, and
# each row reads its own figure.
_measured = {}
_GOALS = [
    ("transcript view of 18,000 words, first render", 300.0),
    ("transcript view of 18,000 words, every row in (on later frames)", None),
    ("transcript view of 18,000 words complete after Edit Mode is toggled", 1000.0),
    ("caption cues for a two-hour transcript (one corrected word)", 50.0),
    ("ASS document for a two-hour transcript", 50.0),
    ("captionAt, one playback step", 1.0),
]


def _figure(name):
    def measure(app, runs):
        if not _measured:
            from conftest import make_video
            for work, ms, _ in rows(app, make_video("bench-ai.mp4", seconds=10)):
                _measured[work] = ms
        return _measured[name]
    return measure


try:
    from page_bench import Row

    ROWS = [Row(name, _figure(name), goal_ms=goal) for name, goal in _GOALS]
except ImportError:  # run on its own
    ROWS = []


def main():
    from conftest import App, Home, make_video

    home = Home()
    app = App(home)
    try:
        for work, ms, goal in rows(app, make_video("bench-ai.mp4", seconds=10)):
            verdict = "ok" if ms <= goal else "SLOW"
            print(f"{work:<62} {ms:9.3f} ms   goal {goal:g} ms   {verdict}")
    finally:
        app.quit()
        home.cleanup()


if __name__ == "__main__":
    main()
