"""Speed of the suggestions list in the real web view: the playing-card highlight that runs at
every time update of playback, over 40 suggestions on a two-hour sermon, with the playhead
moving in playback-sized steps (most steps keep the active card; some change it).

    HOMILUX_BUILD_DIR=build python3 bench/page_bench.py highlight
"""

import json
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "page"))

SUGGESTIONS = 40

# A transcript adopted as the loaded video's cached one, and a scan answered by the page itself
# (no Gemini, no bridge): the list is the panel's own after a real press of the scan button.
SETUP = """
  const n = arguments[0];
  const list = [];
  for (let i = 0; i < n; i++) {
    const start = i * 170 + 20;
    const kind = ['clip', 'delete', 'compilation', 'delete'][i % 4];
    const ranges = kind === 'compilation' ? [{start, end: start + 20}, {start: start + 60, end: start + 90}]
                                          : [{start, end: start + 45}];
    list.push({kind, start, end: ranges[ranges.length - 1].end, ranges, title: 'Moment ' + i,
               reason: 'A reason.', source: i % 4 === 1 ? 'silence' : 'ai'});
  }
  const transcript = {sourcePath: HomilEditor.videoState().path, engine: 'gemini', duration: 7200,
                      words: [{text: 'Amen', start: 1, end: 1.4}]};
  const cache = HomilBackend.cachedTranscript;
  HomilBackend.cachedTranscript = () => ({ then(ok) { ok(transcript); } });
  HomilEditor.transcriptPanel().videoChanged();
  HomilBackend.cachedTranscript = cache;
  const suggest = HomilBackend.suggestEdits;
  HomilBackend.suggestEdits = async () => list;
  document.getElementById('btnSuggestEdits').click();
  HomilBackend.suggestEdits = suggest;
"""


def highlight_row(app, runs):
    from conftest import make_video
    from page_bench import page_time

    path = make_video("bench-suggest.mp4", seconds=4, size="320x180")
    app.js("document.getElementById('localPathInput').value = arguments[0]", str(path))
    app.click("btnLoadPath")
    # An earlier row may have left another video loaded: wait for this one.
    app.wait_for("return HomilEditor.videoState().path === %s && HomilEditor.videoState().duration > 0"
                 % json.dumps(str(path)), timeout=30)
    app.js(SETUP, SUGGESTIONS)
    app.wait_for("return document.querySelectorAll('#suggestionList .suggest-card').length === %d" % SUGGESTIONS)
    # One call per run, the playhead three seconds further each time, across the list.
    body = """
      const panel = HomilEditor.transcriptPanel();
      window.__benchT = ((window.__benchT || 0) + 3) % 7200;
      panel.highlightSuggestionAt(window.__benchT);
    """
    return page_time(app, body, runs=max(runs, 200), warmup=20)


def _rows():
    from page_bench import Row

    return [Row("suggestion highlight at one time update (40 cards)", highlight_row, goal_ms=1.0)]


try:
    ROWS = _rows()
except ImportError:
    ROWS = []
