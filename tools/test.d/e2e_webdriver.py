"""Starts Homilux through WebKitWebDriver (plain WebDriver HTTP/JSON), checks the window's
page, calls commands through the real bridge and receives the events of a real export."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

APP = sys.argv[1]
DRIVER = "/usr/bin/WebKitWebDriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None, timeout=120):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.load(r)["value"]
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None


def main():
    failures = []

    def check(what, got, expected):
        ok = got == expected
        print(f"  {'ok  ' if ok else 'FAIL'} {what}: {got!r}" + ("" if ok else f" (expected {expected!r})"))
        if not ok:
            failures.append(what)

    home = tempfile.mkdtemp(prefix="homilux-e2e-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_CACHE_HOME=f"{home}/cache")
    video = f"{home}/sermon.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", video], check=True)

    port = free_port()
    driver = subprocess.Popen([DRIVER, f"--port={port}"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    session = None
    try:
        for _ in range(100):
            try:
                call(base, "GET", "/status", timeout=2)
                break
            except Exception:
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": ["--automation"]}}}}
        session = call(base, "POST", "/session", caps)["sessionId"]
        s = f"/session/{session}"
        call(base, "POST", s + "/timeouts", {"script": 90000})

        def run(script):
            return call(base, "POST", s + "/execute/async", {"script": script, "args": []})

        # The page may still be loading when the session starts.
        for _ in range(100):
            if call(base, "POST", s + "/execute/sync",
                    {"script": "return document.readyState === 'complete' && !!window.__HOMILUX__", "args": []}):
                break
            time.sleep(0.1)

        check("title", call(base, "GET", s + "/title"), "Homilux")
        invoke = ("const done = arguments[arguments.length - 1];"
                  "__HOMILUX__.invoke(%s, %s).then(v => done(['ok', v]), e => done(['error', e.message]));")
        check("set_unsaved_changes", run(invoke % ("'set_unsaved_changes'", "{dirty: true}")), ["ok", None])
        check("unknown command", run(invoke % ("'nope'", "{}")), ["error", "Command nope not found"])

        # A real export: its events come from a worker thread of the app.
        request = {"sourcePath": video, "segments": [{"start": 0, "end": 1}], "overlays": [],
                   "resolution": "source", "outputName": "e2e", "outputDir": f"{home}/out"}
        got = run("""
            const done = arguments[arguments.length - 1];
            const events = [];
            const stops = [];
            const finish = (jobId) => { stops.forEach(d => d()); done({jobId, events}); };
            let jobId = null;
            for (const name of ['export-progress', 'export-done', 'export-failed']) {
              stops.push(await __HOMILUX__.listen(name, p => {
                events.push(name);
                if (name !== 'export-progress') finish(jobId);
              }));
            }
            try {
              jobId = await __HOMILUX__.invoke('start_export', {request: %s});
            } catch (e) { done({error: e.message}); }
        """ % json.dumps(request))
        check("export started", "error" not in got and str(got.get("jobId", "")).startswith("job_"), True)
        check("export ended with export-done", (got.get("events") or ["none"])[-1], "export-done")
        check("exported file exists", os.path.exists(f"{home}/out/e2e.mp4"), True)
    except Exception as e:  # noqa: BLE001 - report any failure as a failed run
        print(f"  FAIL {e}")
        failures.append(str(e))
    finally:
        if session:
            try:
                call(base, "DELETE", f"/session/{session}", timeout=20)
            except Exception:
                pass
        driver.terminate()
        try:
            driver.wait(10)
        except subprocess.TimeoutExpired:
            driver.kill()

    if failures:
        print(f"e2e: FAILED ({len(failures)}): {', '.join(failures)}")
        return 1
    print("e2e: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
