"""Speed of the edit with 5,000 scripture overlays in the real web view: a project holding them
opened on top of the page (its text read, checked and applied, every view redrawn), and the
export request of that edit built from its overlay images (the images themselves, encoded off
the main thread, are measured by the overlay rows).

    HOMILUX_BUILD_DIR=build python3 bench/page_bench.py edit

bench/page_bench.py picks up ROWS; each measure takes a conftest-style App and the run count.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from page_bench import Row, page_time  # noqa: E402

COUNT = 5000


def project_text(count=COUNT):
    overlays = [{"reference": f"Psalm 119:{i % 176 + 1}", "translation": "KJV", "text": "Thy word is a lamp unto my feet.",
                 "theme": "frosted-lower-third", "startTime": i * 0.5, "endTime": i * 0.5 + 4} for i in range(count)]
    segments = [{"id": f"seg_{i + 1}", "start": i * 10, "end": (i + 1) * 10, "isDeleted": i % 3 == 1} for i in range(300)]
    return json.dumps({"format": "homilux-project", "version": 1, "title": "Bench", "source": {"path": "/bench.mp4"},
                       "segments": segments, "overlays": overlays}, indent=2)


def project_open(app, runs):
    return page_time(app, "HomilEditor.applyProjectText(args[0]);"
                          "if (HomilEditor.overlays().length !== %d) throw new Error('overlays not opened');" % COUNT,
                     setup="return %s;" % json.dumps(project_text()), runs=max(1, min(runs, 5)), warmup=1)


def export_request(app, runs):
    app.js("HomilEditor.applyProjectText(arguments[0])", project_text())
    ms = page_time(app, "const r = HomilEditor.exportRequestWith(args[0]);"
                        "if (!r.overlays.length) throw new Error('no overlays in the request');",
                   setup="return HomilEditor.overlays().map((o) => ({ pngBase64: 'AAAA', startTime: o.startTime,"
                         " endTime: o.endTime, isFullCard: false }));",
                   runs=max(runs, 5), warmup=1)
    app.js("HomilEditor.applyProjectText(arguments[0])", project_text(0))
    return ms


ROWS = [
    Row(f"project with {COUNT:,} overlays opened", project_open, goal_ms=1000),
    Row(f"export request with {COUNT:,} overlays built", export_request, goal_ms=1000),
]
