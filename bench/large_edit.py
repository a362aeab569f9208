"""Helpers of the large-edit rows (page_timeline_bench.py and page_overlays_bench.py): a project
file with a big edit on the two-hour bench video, opened through the page's own Open Project
button and its dialog, and the longest gap between two animation frames while some work runs.

WebKitGTK has no long-task observer, so a freeze is measured the way a user sees it: the page
books an animation frame after each frame and keeps the largest gap between the frames'
timestamps.

A gap on a big edit means little alone (a software-painted window on a busy machine has long
frames of its own), so `paired` takes each gesture on the big edit and on a small reference
edit of the same video back to back, opening each afresh, and keeps the CPU time the app's
processes spent beside each figure.
"""

import json
import os
import statistics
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
  const step = function (k, args) {
%STEP%
  };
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
    # The step is spliced in, not compiled from a string: the page's policy allows no eval.
    script = FRAME_GAPS.replace("arguments[1]", "args[1]").replace("arguments[2]", "args[2]") \
        .replace("%STEP%", step_body)
    got = app.js_async(script, None, frames, arg)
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
        "const ready = function () {\n" + ready_js + "\n};"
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
        "return [ms, gaps.max];", None, timeout)
    if isinstance(got, dict) and "__error" in got:
        raise RuntimeError(got["__error"])
    return got


# ---- CPU time, timed opens and paired gestures ----

def app_cpu_ms(app):
    """The CPU time in ms that the app's processes have used so far: every descendant of the
    WebDriver process (the app, its web and network processes and the children they have
    reaped, whose time is counted in them)."""
    root = app.driver.service.process.pid
    children = {}
    times = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
        times[int(entry)] = sum(int(v) for v in fields[11:15])
    total = 0
    todo = list(children.get(root, []))
    while todo:
        pid = todo.pop()
        total += times.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total * 1000.0 / os.sysconf("SC_CLK_TCK")


def with_cpu(app, fn):
    """(what fn answers, the app's CPU ms while it ran)."""
    before = app_cpu_ms(app)
    got = fn()
    return got, app_cpu_ms(app) - before


# Opens a project through the button, timing from the Open Project answer (the page's
# openProject resolving) to the edit drawn: the frame after the one in which the project was
# applied (its title in the title box) has begun, so that frame has been laid out and painted.
TIMED_OPEN = """
  const B = HomilBackend;
  const original = B.openProject;
  let answered = null;
  B.openProject = async function (...a) {
    const r = await original.apply(this, a);
    answered = performance.now();
    return r;
  };
  const gaps = { max: 0, last: performance.now(), on: true };
  const tick = (ts) => { gaps.max = Math.max(gaps.max, ts - gaps.last); gaps.last = ts;
    if (gaps.on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
  const t0 = performance.now();
  try {
    document.getElementById('btnOpenProject').click();
    const deadline = t0 + args[1] * 1000;
    while (document.getElementById('projectTitleInput').value !== args[0]) {
      if (performance.now() > deadline) throw new Error('the project did not open');
      await frame();
    }
    await frame();
    const drawn = performance.now();
    await frame();
    gaps.on = false;
    return { answerMs: drawn - answered, pressMs: drawn - t0, gapMs: gaps.max };
  } finally {
    B.openProject = original;
  }
"""


def open_timed(app, path, timeout=600):
    """Opens a bench project; answers {answerMs, pressMs, gapMs, cpuMs} of its open (see
    TIMED_OPEN), once its video's proxy is in and the page is at rest again."""
    warm(app)
    name = Path(path).stem.replace("homilux-bench-", "")
    app.driver.set_script_timeout(timeout + 60)
    app.js("window.confirm = () => true; document.getElementById('projectTitleInput').value = '';")
    app.home.answer_dialogs(str(path))
    got, cpu = with_cpu(app, lambda: app.js_async(TIMED_OPEN, name, timeout))
    if isinstance(got, dict) and "__error" in got:
        raise RuntimeError(got["__error"])
    got["cpuMs"] = cpu
    app.js_async("const t0 = performance.now();"
                 "while (!document.getElementById('fileStatusBadge').textContent.includes('(Proxy Ready)')"
                 "       && performance.now() - t0 < 600000)"
                 "  await new Promise((ok) => setTimeout(ok, 50));"
                 "for (let k = 0; k < 10; k++) await new Promise((ok) => requestAnimationFrame(() => ok()));")
    return got


def paired(app, key, runs, edits, gestures):
    """Each gesture on each edit, the work and its reference back to back: `runs` passes, each
    opening every edit of `edits()` ([(label, project path)], the work first) afresh and then
    running `gestures` ([(name, fn(app) -> ms)]) on it. Answers, per label, per name ("open",
    "open gap" and each gesture), the list of (ms, CPU ms). Kept on the app for the rows that
    share it."""
    sessions = app.__dict__.setdefault("paired_sessions", {})
    if key in sessions:
        return sessions[key]
    listed = edits()
    results = {label: {} for label, _ in listed}
    for _ in range(max(runs, 5)):
        for label, path in listed:
            opened = open_timed(app, path)
            got = results[label]
            got.setdefault("open", []).append((opened["answerMs"], opened["cpuMs"]))
            got.setdefault("open gap", []).append((opened["gapMs"], opened["cpuMs"]))
            for name, fn in gestures:
                got.setdefault(name, []).append(with_cpu(app, lambda: fn(app)))
    sessions[key] = results
    return results


def paired_measure(key, edits, gestures, name):
    """A row's measure from the paired session `key` (see paired; `edits()` answers its edits,
    the work first, then its reference): (median ms, reference median ms, median CPU ms,
    reference median CPU ms) of `name`."""
    def measure(app, runs):
        results = paired(app, key, runs, edits, gestures)
        work, reference = list(results)

        def med(label, i):
            return statistics.median(v[i] for v in results[label][name])
        return med(work, 0), med(reference, 0), med(work, 1), med(reference, 1)
    return measure
