"""Helpers of the large-edit rows (page_timeline_bench.py and page_overlays_bench.py): a project
file with a big edit on the two-hour bench video, opened through the page's own Open Project
button and its dialog, and the longest gap between two animation frames while some work runs.

WebKitGTK has no long-task observer, so a freeze is measured the way a user sees it: the page
books an animation frame after each frame and keeps the largest gap between the frames'
timestamps.
"""

import json
import tempfile
from pathlib import Path

TWO_HOURS = 7200

# Counts the gaps between animation frames in the page from now until stopped; `step(k)` (when
# given) runs once in each of `frames` frames, awaited when it answers a promise.
FRAME_GAPS = """
  const gaps = { max: 0, last: performance.now(), on: true };
  const tick = (ts) => {
    gaps.max = Math.max(gaps.max, ts - gaps.last);
    gaps.last = ts;
    if (gaps.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
  const step = new Function('k', 'args', arguments[0]);
  for (let k = 0; k < arguments[1]; k++) {
    await frame();
    const r = step(k, arguments[2]);
    if (r && typeof r.then === 'function') await r;
  }
  await frame();
  await frame();
  gaps.on = false;
  return Math.max(gaps.max, performance.now() - gaps.last);
"""


def frame_gap(app, step_body, frames, arg=None):
    """The longest gap in ms between two animation frames while `step_body` (a function body
    with `k`, the frame's number, and `args`) runs once a frame for `frames` frames."""
    script = FRAME_GAPS.replace("arguments[0]", "args[0]").replace("arguments[1]", "args[1]") \
        .replace("arguments[2]", "args[2]")
    got = app.js_async(script, step_body, frames, arg)
    if isinstance(got, dict) and "__error" in got:
        raise RuntimeError(got["__error"])
    return got


def playhead_drag(app):
    """The longest frame gap while the playhead is dragged across the whole track, one pointer
    move a frame."""
    return frame_gap(app, "const content = document.getElementById('timelineContent');"
                          "const r = content.getBoundingClientRect();"
                          "const x = r.left + r.width * k / 119;"
                          "const opts = { clientX: x, clientY: r.top + 4, bubbles: true, button: 0 };"
                          "if (k === 0) document.getElementById('playhead').dispatchEvent(new PointerEvent('pointerdown', opts));"
                          "else window.dispatchEvent(new PointerEvent(k === 119 ? 'pointerup' : 'pointermove', opts));",
                     120)


def bench_video():
    from conftest import make_video
    return make_video("bench-two-hours.mp4", seconds=TWO_HOURS, size="160x90", rate=1, audio=False)


def write_project(name, segments=None, overlays=None):
    doc = {"format": "homilux-project", "version": 1, "title": name, "source": {"path": str(bench_video())}}
    if segments is not None:
        doc["segments"] = segments
    doc["overlays"] = overlays or []
    path = Path(tempfile.gettempdir()) / f"homilux-bench-{name}.homilux"
    path.write_text(json.dumps(doc))
    return path


def many_segments(count):
    """`count` clips over the two hours, every third one cut."""
    step = TWO_HOURS / count
    return [{"id": f"seg_b{k}", "start": round(k * step, 4), "end": round((k + 1) * step, 4) if k < count - 1 else TWO_HOURS,
             "isDeleted": k % 3 == 2} for k in range(count)]


def many_overlays(count):
    """`count` scripture overlays of 1 s each, spread evenly over the two hours."""
    step = TWO_HOURS / count
    return [{"reference": f"Psalm 119:{k % 176 + 1}", "translation": "KJV", "text": "Thy word is a lamp unto my feet.",
             "theme": "frosted-lower-third", "startTime": round(k * step, 3), "endTime": round(k * step + 1, 3)}
            for k in range(count)]


def warm(app):
    """Opens the bench video once per app through a project without edits, so that its proxy
    and pictures are built before anything is timed."""
    if getattr(app, "large_edit_warm", False):
        return
    _open(app, write_project("warm"), 900)
    app.js_async("const t0 = performance.now();"
                 "while (HomilEditor.videoState().filmstrip.length < 20 && performance.now() - t0 < 600000)"
                 "  await new Promise((ok) => setTimeout(ok, 200));")
    app.large_edit_warm = True


def open_project(app, path, timeout=600):
    warm(app)
    return _open(app, path, timeout)


def _open(app, path, timeout):
    """Opens the project through the Open Project button and its dialog; answers the ms from the
    press until the project is applied and the proxy of its video is in (polled once a frame in
    the page), and the longest frame gap in between."""
    ready_js = ("return document.getElementById('projectTitleInput').value === %s"
                " && document.getElementById('fileStatusBadge').textContent.includes('(Proxy Ready)')"
                % json.dumps(Path(path).stem.replace("homilux-bench-", "")))
    app.driver.set_script_timeout(timeout + 60)
    app.js("window.confirm = () => true; document.getElementById('projectTitleInput').value = '';")
    app.home.answer_dialogs(str(path))
    got = app.js_async(
        "const gaps = { max: 0, last: performance.now(), on: true };"
        "const tick = (ts) => { gaps.max = Math.max(gaps.max, ts - gaps.last); gaps.last = ts;"
        "  if (gaps.on) requestAnimationFrame(tick); };"
        "requestAnimationFrame(tick);"
        "const ready = new Function(args[0]);"
        "const t0 = performance.now();"
        "document.getElementById('btnOpenProject').click();"
        "const deadline = t0 + args[1] * 1000;"
        "while (!ready()) {"
        "  if (performance.now() > deadline) throw new Error('the project did not open');"
        "  await new Promise((ok) => requestAnimationFrame(() => ok()));"
        "}"
        "const ms = performance.now() - t0;"
        "await new Promise((ok) => requestAnimationFrame(() => ok()));"
        "gaps.on = false;"
        "return [ms, gaps.max];", ready_js, timeout)
    if isinstance(got, dict) and "__error" in got:
        raise RuntimeError(got["__error"])
    return got
