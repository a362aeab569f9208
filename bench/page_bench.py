#!/usr/bin/env python3
"""The page benchmarks: named rows, each timing one piece of the editor's work in the real web
view, printed side by side with a baseline where one applies and with the row's goal.

    python3 bench/page_bench.py [--runs N] [ROW ...]     (ROW: a row's name or a part of it)

The build is HOMILUX_BUILD_DIR (default build/). Without a display the script starts one (the
test environment of tools/test-env.sh) and runs itself inside it.

A row is a `Row(name, measure, goal=..., baseline_name=...)`: `measure(app, runs)` answers the
median in ms of the work, or a pair (median, baseline median) when the row measures its baseline
itself; a row with `cpu=True` answers four (median, baseline median, median CPU ms, baseline
median CPU ms), the CPU time the app's processes spent, printed beside. `app` is one real
Homilux window (tests/page/conftest.py's App) shared by all rows, in a throw-away home; a row
that needs a fresh page reloads it. More rows live in bench/page_<area>_bench.py files, each
with a list ROWS of Row; they are picked up by name order after the rows of this file. `page_time` and `median` help write them.
"""

import argparse
import dataclasses
import importlib.util
import os
import re
import statistics
import subprocess
import sys
from pathlib import Path
from typing import Callable, Optional

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "page"))


@dataclasses.dataclass
class Row:
    name: str
    # (app, runs) -> median ms, or (median ms, baseline median ms)
    measure: Callable
    # The goal: at most `goal_ms`, or at most `goal_ratio` times the baseline.
    goal_ms: Optional[float] = None
    goal_ratio: Optional[float] = None
    baseline_name: str = ""
    unit: str = "ms"
    # False when the row starts its own processes and needs no window.
    needs_app: bool = True
    # True when `measure` answers the CPU time beside the wall time.
    cpu: bool = False


def median(values):
    return statistics.median(values)


def page_time(app, body, runs=7, setup="", warmup=1):
    """The median in ms of running `body` (a function body; `args[0]` is what `setup` answered)
    in the page, timed with performance.now() around each run. `setup` (an async function
    body) runs once before; a body that answers a promise is timed until it settles."""
    times = app.js_async(
        "const state = await (async () => { " + setup + " })();"
        # Spliced in, not compiled from a string: the page's policy allows no eval.
        "const work = function (args) {\n" + body + "\n};"
        "const times = [];"
        f"for (let i = 0; i < {warmup + runs}; i += 1) {{"
        "  const t0 = performance.now();"
        "  const r = work([state]);"
        "  if (r && typeof r.then === 'function') await r;"
        "  times.push(performance.now() - t0);"
        "}"
        f"return times.slice({warmup});"
    )
    if isinstance(times, dict) and "__error" in times:
        raise RuntimeError(times["__error"])
    return median(times)


# ---------------------------------------------------------------------------------------------
# Row 1: start of the app to the editor ready, against a bare WebKitGTK window on a blank page
# ---------------------------------------------------------------------------------------------


def startup_to_editor_ready(app, runs):
    from conftest import BUILD
    built = subprocess.run(["cmake", "--build", str(BUILD), "--target", "startup_bench"], capture_output=True, text=True)
    if built.returncode != 0:
        raise RuntimeError("could not build startup_bench:\n" + built.stdout + built.stderr)
    out = subprocess.run([str(BUILD / "startup_bench"), str(runs), "ready", "blank"], check=True,
                         capture_output=True, text=True).stdout
    found = dict(re.findall(r"^(ready|blank)\s+start to .*?([\d.]+) ms", out, re.M))
    return float(found["ready"]), float(found["blank"])


ROWS = [
    Row("start of the app to the editor ready", startup_to_editor_ready, goal_ratio=1.2,
        baseline_name="bare window, blank page", needs_app=False),
]


def all_rows():
    rows = list(ROWS)
    for path in sorted((ROOT / "bench").glob("page_*_bench.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        rows.extend(getattr(module, "ROWS", []))
    return rows


def verdict(row, value, baseline):
    if row.goal_ratio is not None and baseline:
        return f"{value / baseline:.2f}x (goal <= {row.goal_ratio}x) " + ("ok" if value <= row.goal_ratio * baseline else "OVER")
    if row.goal_ms is not None:
        return f"goal <= {row.goal_ms:g} {row.unit} " + ("ok" if value <= row.goal_ms else "OVER")
    return ""


def main():
    parser = argparse.ArgumentParser(description="Page benchmarks in the real web view")
    parser.add_argument("--runs", type=int, default=5, help="runs per row (the median is printed)")
    parser.add_argument("rows", nargs="*", help="rows to run: a name or a part of one (default: all)")
    options = parser.parse_args()

    rows = [r for r in all_rows() if not options.rows or any(w.lower() in r.name.lower() for w in options.rows)]
    if not rows:
        sys.exit("page_bench: no row matches " + " ".join(options.rows))

    home = app = None
    try:
        width = max(len(r.name) for r in rows)
        print(f"{'row':<{width}}  {'median':>10}  {'baseline':>10}  verdict")
        for row in rows:
            if row.needs_app and app is None:
                from conftest import App, Home
                home = Home(prefix="homilux-bench-")
                app = App(home)
            got = row.measure(app, options.runs)
            got = got if isinstance(got, tuple) else (got,)
            value, baseline, cpu, baseline_cpu = (got + (None, None, None))[:4]
            base_text = f"{baseline:8.1f} {row.unit}" if baseline is not None else ""
            cpu_text = ""
            if cpu is not None:
                cpu_text = f"   (CPU {cpu:.0f} ms" + (f", baseline {baseline_cpu:.0f} ms)" if baseline_cpu is not None else ")")
            print(f"{row.name:<{width}}  {value:8.1f} {row.unit}  {base_text:>10}  {verdict(row, value, baseline)}"
                  + (f"   (baseline: {row.baseline_name})" if baseline is not None and row.baseline_name else "")
                  + cpu_text, flush=True)
    finally:
        if app:
            app.quit()
        if home:
            home.cleanup()


if __name__ == "__main__":
    if not os.environ.get("DISPLAY") and not os.environ.get("HOMILUX_BENCH_ENV"):
        # A virtual display and session bus for the run, stopped again afterwards.
        env = dict(os.environ, HOMILUX_BENCH_ENV="1")
        script = 'source tools/test-env.sh; "$@"'
        sys.exit(subprocess.run(["bash", "-c", script, "bash", sys.executable, __file__, *sys.argv[1:]],
                                cwd=ROOT, env=env).returncode)
    main()
