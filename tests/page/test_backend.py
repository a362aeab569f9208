"""The host adapter HomilBackend in the real window: the desktop adapter over the real bridge
and native commands (errors, real exports and their events, argument defaults, transcription
routing, subscriptions), and the browser adapter on the same page served by a loopback server
that stands in for the companion server."""

import json
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from conftest import BUILD, App, Home, make_video

# Puts a watching bridge in front of the real one: every invoke is recorded (as the JSON that
# reaches the native side) and passed on. `window.__rewrite[command]`, when set, may change a
# real answer.
WATCH = """
window.__realBridge = window.__realBridge || HomilBackend._bridge;
const real = window.__realBridge;
window.__calls = [];
window.__rewrite = {};
HomilBackend._bridge = {
  convertFileSrc: real.convertFileSrc,
  listen: real.listen,
  invoke: async (command, args) => {
    window.__calls.push([command, JSON.parse(JSON.stringify(args === undefined ? null : args))]);
    const value = await real.invoke(command, args);
    const rewrite = window.__rewrite[command];
    return rewrite ? rewrite(value) : value;
  },
};
"""

# Answers [true, value] or [false, message, isError] for a promise.
SETTLE = """
window.__settle = async (promise) => {
  try { return [true, await promise]; } catch (e) { return [false, e && e.message, e instanceof Error]; }
};
"""


@pytest.fixture
def watched(app):
    app.js(WATCH + SETTLE)
    yield app
    app.js("HomilBackend._bridge = window.__realBridge;")


def export_request(video, out_dir, name):
    return {"sourcePath": str(video), "segments": [{"start": 0, "end": 1}], "overlays": [],
            "resolution": "source", "outputName": name, "outputDir": str(out_dir)}


# ---------------------------------------------------------------------------------------------
# Desktop adapter
# ---------------------------------------------------------------------------------------------


def test_desktop_adapter_is_chosen_in_the_app(app):
    assert app.js("return [HomilBackend.isDesktop, HomilBackend.canPickFile, HomilBackend.aiAvailable]") == \
        [True, True, True]


def test_real_command_errors_reach_the_caller_unchanged(watched):
    got = watched.js_async("""
        const raw = async (c, a) => { try { await window.__realBridge.invoke(c, a); return null; }
                                      catch (e) { return e.message; } };
        return [
          await __settle(HomilBackend.setGeminiKey()),
          await __settle(HomilBackend._invoke('Get_settings', {})),
          await __settle(HomilBackend.loadLocal('/nowhere/sermon.mp4')),
          await raw('load_local', {path: '/nowhere/sermon.mp4'}),
          await __settle(HomilBackend.ffmpegAvailable()),
        ];
    """)
    assert got[0] == [False, "invalid args `key` for command `set_gemini_key`: "
                             "command set_gemini_key missing required key key", True]
    assert got[1] == [False, "Command Get_settings not found", True]
    assert got[2][0] is False and got[2][1] == got[3] and got[3]
    assert got[4] == [True, True]


@pytest.mark.parametrize("shape,message", [
    ("'Plain text: “quoted” ✓\\n  second line '", "Plain text: “quoted” ✓\n  second line "),
    ("{message: 'From an object'}", "From an object"),
    ("new TypeError('A type error')", "A type error"),
    ("{message: 17}", "17"),
    ("42", "42"),
    ("null", "null"),
    ("undefined", "undefined"),
    ("{code: 7}", "[object Object]"),
    ("Object.create(null)", "[object Object]"),
])
def test_rejection_of_any_shape_becomes_an_error_with_its_text(watched, shape, message):
    # The real bridge always rejects with an Error; the other shapes need a stand-in bridge.
    got = watched.js_async(f"""
        HomilBackend._bridge = {{...window.__realBridge, invoke: () => Promise.reject({shape})}};
        return [await __settle(HomilBackend.bibleLookup('John 3:16', 'KJV')),
                await __settle(HomilBackend.setUnsavedChanges(true))];
    """)
    assert got[0] == [False, message, True]
    # setUnsavedChanges never fails.
    assert got[1] == [True, None]


def test_set_unsaved_changes_swallows_a_real_rejection(watched):
    got = watched.js_async("""
        return [await __settle(window.__realBridge.invoke('set_unsaved_changes', {dirty: 'yes'})),
                await __settle(HomilBackend.setUnsavedChanges('yes')),
                await __settle(HomilBackend.setUnsavedChanges(false))];
    """)
    assert got[0][0] is False and "dirty" in got[0][1]
    assert got[1] == [True, None] and got[2] == [True, None]
    assert watched.js("return __calls") == [["set_unsaved_changes", {"dirty": "yes"}],
                                            ["set_unsaved_changes", {"dirty": False}]]


# Records the adapter's handler calls per export and every raw export event of the bridge.
EXPORT_WATCH = """
window.__raw = [];
window.__stopRaw = window.__stopRaw || [];
for (const name of ['export-progress', 'export-done', 'export-failed'])
  window.__stopRaw.push(await window.__realBridge.listen(name, (p) => window.__raw.push([name, p])));
window.__handlers = (log) => ({
  onProgress: (p) => log.push(['progress', p]),
  onDone: (r) => log.push(['done', r]),
  onFailed: (m) => log.push(['failed', m]),
});
window.__rawDone = (jobId) => new Promise((resolve) => {
  const tick = () => {
    const hit = window.__raw.find(([n, p]) => n !== 'export-progress' && p.jobId === jobId);
    if (hit) resolve(hit); else setTimeout(tick, 20);
  };
  tick();
});
"""


@pytest.fixture
def exports(watched, home):
    watched.js_async(EXPORT_WATCH)
    video = make_video("backend-export.mp4", seconds=4, size="320x180")
    out = home.root / "exports"
    yield watched, video, out
    watched.js("HomilBackend.cancelExport(); for (const d of window.__stopRaw) d(); window.__stopRaw = [];")


def test_export_done_before_the_command_answers_reaches_on_done(exports):
    app, video, out = exports
    got = app.js_async("""
        const order = [];
        const log = [];
        // The answer of start_export is held back until the render's export-done has been sent.
        HomilBackend._bridge = {...window.__realBridge, invoke: async (c, a) => {
          const v = await window.__realBridge.invoke(c, a);
          if (c === 'start_export') { await window.__rawDone(v); order.push('answer'); }
          return v;
        }};
        const handlers = window.__handlers(log);
        const done = handlers.onDone;
        handlers.onDone = (r) => { order.push('onDone'); done(r); };
        const jobId = await HomilBackend.startExport(args[0], handlers);
        order.push('resolved');
        const raw = window.__raw.filter(([n, p]) => p.jobId === jobId);
        // Idle again: a late event of the same job reaches no one.
        const seen = log.length;
        window.__homiluxDispatch('export-progress', {jobId, progress: 99});
        return {jobId, order, log, raw, late: log.length - seen};
    """, export_request(video, out, "early"))
    assert got["jobId"].startswith("job_")
    # Held until the id tells whose it is, then delivered before startExport resolves.
    assert got["order"] == ["answer", "onDone", "resolved"]
    assert got["log"][-1] == ["done", {"outputPath": str(out / "early.mp4")}]
    assert [e for e in got["log"] if e[0] == "progress"] == \
        [["progress", p["progress"]] for n, p in got["raw"] if n == "export-progress"]
    assert got["late"] == 0
    assert (out / "early.mp4").stat().st_size > 0


def test_events_of_other_jobs_are_dropped(exports):
    app, video, out = exports
    got = app.js_async("""
        const log = [];
        const jobA = await HomilBackend.startExport(args[0], window.__handlers(log));
        const following = !log.some(([k]) => k === 'done');
        // Another job's events: sent by hand, and from a real render started beside it.
        for (const [name, p] of [['export-progress', {jobId: 'job_elsewhere', progress: 77}],
                                 ['export-failed', {jobId: 'job_elsewhere', error: 'Not ours'}],
                                 ['export-done', {jobId: 'job_elsewhere', outputPath: '/elsewhere.mp4'}]])
          window.__homiluxDispatch(name, p);
        const jobB = await window.__realBridge.invoke('start_export', {request: args[1]});
        await window.__rawDone(jobA);
        await window.__rawDone(jobB);
        return {following, jobA, jobB, log, raw: window.__raw};
    """, export_request(video, out, "followed"), export_request(video, out, "beside"))
    assert got["following"], "the render ended before the test could send other jobs' events"
    a_progress = [p["progress"] for n, p in got["raw"] if n == "export-progress" and p["jobId"] == got["jobA"]]
    assert [e for e in got["log"] if e[0] == "progress"] == [["progress", p] for p in a_progress]
    assert got["log"][-1] == ["done", {"outputPath": str(out / "followed.mp4")}]
    assert [e[0] for e in got["log"]].count("done") == 1
    assert (out / "beside.mp4").exists()


def test_exports_side_by_side_each_reach_their_own_end(exports):
    app, video, out = exports
    got = app.js_async("""
        const a = [], b = [], c = [], d = [];
        // One after the other: the first has its job id when the second starts.
        const jobA = await HomilBackend.startExport(args[0], window.__handlers(a));
        const jobB = await HomilBackend.startExport(args[1], window.__handlers(b));
        // Back to back: both still registering their listeners, neither knowing its id.
        const [jobC, jobD] = await Promise.all([HomilBackend.startExport(args[2], window.__handlers(c)),
                                                HomilBackend.startExport(args[3], window.__handlers(d))]);
        const raw = {};
        for (const id of [jobA, jobB, jobC, jobD]) raw[id] = (await window.__rawDone(id))[1];
        // Each has ended: a late event reaches no one.
        window.__homiluxDispatch('export-done', {jobId: jobD, outputPath: '/again.mp4'});
        return {logs: [a, b, c, d], ids: [jobA, jobB, jobC, jobD], progress: window.__raw
          .filter(([n]) => n === 'export-progress').map(([, p]) => [p.jobId, p.progress])};
    """, *[export_request(video, out, n) for n in ("first", "second", "third", "fourth")])
    assert len(set(got["ids"])) == 4
    for name, job, log in zip(("first", "second", "third", "fourth"), got["ids"], got["logs"]):
        # Its own progress, in order, then exactly one end: its own file.
        assert [e for e in log if e[0] == "progress"] == [["progress", p] for j, p in got["progress"] if j == job], name
        assert [k for k, _ in log].count("done") == 1 and log[-1] == ["done", {"outputPath": str(out / f"{name}.mp4")}], name
        assert (out / f"{name}.mp4").exists(), name


def test_a_refused_start_detaches_and_a_failed_render_reaches_on_failed(exports):
    app, video, out = exports
    broken = export_request(video, out, "broken")
    broken["overlays"] = [{"pngBase64": "not*base64", "startTime": 0, "endTime": 1}]
    got = app.js_async("""
        const log = [];
        const refused = await __settle(HomilBackend.startExport({segments: []}, window.__handlers(log)));
        window.__homiluxDispatch('export-done', {jobId: 'job_x', outputPath: '/x.mp4'});
        const failing = [];
        const started = await __settle(HomilBackend.startExport(args[0], window.__handlers(failing)));
        const [, raw] = await window.__rawDone(started[1]);
        return {refused, log, started, failing, raw};
    """, broken)
    assert got["refused"][0] is False
    assert got["refused"][1].startswith("invalid args `request` for command `start_export`: ")
    assert got["log"] == []
    # The render itself fails: its message comes through onFailed, unchanged.
    assert got["started"][0] is True
    assert got["raw"]["error"].startswith("Overlay 0 was not valid PNG data")
    assert got["failing"] == [["failed", got["raw"]["error"]]]


def test_argument_defaults_reach_the_native_side(watched, home):
    app = watched
    saved = home.root / "saved"
    saved.mkdir(exist_ok=True)
    base = home.root / "publish-base"
    home.answer_dialogs(saved / "one.homilux", None, None, saved / "thumb.png")
    got = app.js_async("""
        const [dir, base] = args;
        const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
        const results = [];
        for (const call of [
          () => HomilBackend.saveProject('{"v":1}', ''),
          () => HomilBackend.saveProject('{}'),
          () => HomilBackend.saveProject('{}', 'Easter Sunday'),
          () => HomilBackend.saveImage(png, 'Thumb'),
          () => HomilBackend.writeFile(dir + '/empty.txt'),
          () => HomilBackend.writeFile(dir + '/text.txt', 'hello'),
          () => HomilBackend.publishDir('Easter', ''),
          () => HomilBackend.publishDir('Easter'),
          () => HomilBackend.publishDir('Easter', base),
          () => HomilBackend.suggestEdits({}),
          () => HomilBackend.suggestEdits({}, 'yes'),
        ]) results.push(await __settle(call()));
        return results;
    """, str(saved), str(base))
    calls = app.js("return __calls")
    png = calls[3][1]["pngBase64"]
    assert calls == [
        ["save_project", {"contents": '{"v":1}', "suggestedName": "Sermon"}],
        ["save_project", {"contents": "{}", "suggestedName": "Sermon"}],
        ["save_project", {"contents": "{}", "suggestedName": "Easter Sunday"}],
        ["save_image", {"pngBase64": png, "suggestedName": "Thumb"}],
        ["write_file", {"path": f"{saved}/empty.txt", "contents": "", "pngBase64": None}],
        ["write_file", {"path": f"{saved}/text.txt", "contents": "hello", "pngBase64": None}],
        ["publish_dir", {"name": "Easter", "base": None}],
        ["publish_dir", {"name": "Easter", "base": None}],
        ["publish_dir", {"name": "Easter", "base": str(base)}],
        ["suggest_edits", {"transcript": {}, "compilations": False}],
        ["suggest_edits", {"transcript": {}, "compilations": True}],
    ]
    assert got[0] == [True, {"path": str(saved / "one.homilux")}]
    assert (saved / "one.homilux").read_text() == '{"v":1}'
    assert got[1] == [True, None] and got[2] == [True, None]
    # The image's path comes back as it is, not wrapped.
    assert got[3] == [True, str(saved / "thumb.png")]
    assert (saved / "empty.txt").read_text() == "" and (saved / "text.txt").read_text() == "hello"
    # Each pack has a folder of its own.
    assert got[6][0] and Path(got[6][1]).is_dir() and got[7] == [True, got[6][1] + " (2)"]
    assert got[8] == [True, str(base / "Easter")]


def test_results_take_the_shapes_the_editor_expects(watched, home):
    app = watched
    video = make_video("backend-shapes.mp4", seconds=2, size="320x180")
    home.answer_dialogs(video, None)
    got = app.js_async("""
        const percents = [];
        const stop = HomilBackend.onProxyProgress((p) => percents.push(p));
        const proxy = await HomilBackend.prepareProxy(args[0]);
        stop();
        return {
          picked: await HomilBackend.pickVideo(),
          dismissed: await HomilBackend.pickVideo(),
          loaded: await HomilBackend.loadLocal(args[0]),
          url: window.__realBridge.convertFileSrc(args[0]),
          proxy, percents,
          raw: await window.__realBridge.invoke('prepare_proxy', {path: args[0]}),
          upload: await __settle(HomilBackend.uploadFile()),
          status: await HomilBackend.transcriptionStatus(),
          // The web view plays the video from its URL.
          duration: await new Promise((resolve) => {
            const v = document.createElement('video');
            v.preload = 'metadata';
            v.onloadedmetadata = () => resolve(v.duration);
            v.onerror = () => resolve('error ' + (v.error && v.error.code));
            v.src = window.__realBridge.convertFileSrc(args[0]);
          }),
        };
    """, str(video))
    expected = {"path": str(video), "filename": video.name, "mediaUrl": got["url"]}
    assert got["picked"] == expected and got["loaded"] == expected
    assert got["dismissed"] is None
    convert = "return arguments[0].map((p) => __realBridge.convertFileSrc(p))"
    assert got["proxy"]["proxyUrl"] == app.js(convert, [got["raw"]["proxyPath"]])[0]
    # The pictures under a query of each answer's own, which the asset server ignores.
    pictures = app.js(convert, got["raw"].get("thumbnails") or [])
    assert pictures and [u.split("?v=")[0] for u in got["proxy"]["thumbnails"]] == pictures
    assert len({u.split("?v=")[1] for u in got["proxy"]["thumbnails"]}) == 1
    assert all(isinstance(p, int) for p in got["percents"])
    assert got["upload"] == [False, "The desktop app opens files in place — use Open Video instead", True]
    assert set(got["status"]) == {"settings", "whisper"} and "engine" in got["status"]["settings"]
    assert got["duration"] == pytest.approx(2, abs=0.1)


@pytest.mark.parametrize("engine,command", [
    ("local", "transcribe_local"), ("gemini", "transcribe_cloud"), ("Gemini", "transcribe_local"),
    ("cloud", "transcribe_local"), ("", "transcribe_local"),
])
def test_transcribe_chooses_local_or_cloud(watched, engine, command):
    got = watched.js_async("""
        window.__rewrite.get_settings = (s) => ({...s, engine: args[0], whisperModel: 'tiny.en'});
        const result = await __settle(HomilBackend.transcribe('/nowhere/sermon.mp4'));
        const call = __calls.find(([c]) => c.startsWith('transcribe_'));
        const raw = await __settle(window.__realBridge.invoke(call[0], call[1]));
        return {result, raw, calls: __calls.map(([c]) => c), call};
    """, engine)
    assert sorted(got["calls"][:2]) == ["get_settings", "whisper_status"]
    expected_args = {"path": "/nowhere/sermon.mp4"}
    if command == "transcribe_local":
        expected_args["model"] = "tiny.en"
    assert got["call"] == [command, expected_args]
    # The command's own failure, unchanged.
    assert got["result"] == [False, got["raw"][1], True] and got["raw"][0] is False


def test_transcribe_fails_when_the_status_fails(watched):
    got = watched.js_async("""
        const real = window.__realBridge;
        HomilBackend._bridge = {...real, invoke: (c, a) => {
          __calls.push([c, a]);
          return c === 'whisper_status' ? Promise.reject('whisper.cpp is not installed') : real.invoke(c, a);
        }};
        return [await __settle(HomilBackend.transcribe('/nowhere/sermon.mp4')), __calls.map(([c]) => c)];
    """)
    assert got[0] == [False, "whisper.cpp is not installed", True]
    assert not any(c.startswith("transcribe_") for c in got[1])


def test_subscriptions_deliver_the_payload_until_unsubscribed(app):
    got = app.js_async("""
        const table = [['onTranscriptProgress', 'transcript-progress', {stage: 'Listening', percent: 40}],
                       ['onModelProgress', 'model-progress', 12],
                       ['onProxyProgress', 'proxy-progress', 55],
                       ['onMenuAction', 'menu-action', 'noSuchControl']];
        const out = {};
        for (const [method, event, payload] of table) {
          const seen = [];
          const stop = HomilBackend[method]((...a) => seen.push(a));
          await new Promise((r) => setTimeout(r, 0));
          window.__homiluxDispatch(event, payload);
          stop();
          stop();
          window.__homiluxDispatch(event, payload);
          out[method] = seen;
        }
        return out;
    """)
    assert got == {"onTranscriptProgress": [[{"stage": "Listening", "percent": 40}]],
                   "onModelProgress": [[12]], "onProxyProgress": [[55]], "onMenuAction": [["noSuchControl"]]}


def test_unsubscribe_before_registration_detaches_when_it_completes(app):
    got = app.js_async("""
        window.__realBridge = window.__realBridge || HomilBackend._bridge;
        const real = window.__realBridge;
        let release;
        const gate = new Promise((r) => { release = r; });
        let detached = 0;
        // Registration completes only when the test lets it.
        HomilBackend._bridge = {...real, listen: (name, cb) => {
          const registered = real.listen(name, cb);
          return gate.then(() => registered).then((d) => () => { detached += 1; d(); });
        }};
        const seen = [];
        const stop = HomilBackend.onModelProgress((p) => seen.push(p));
        HomilBackend._bridge = real;
        stop();
        stop();
        const before = detached;
        release();
        await new Promise((r) => setTimeout(r, 20));
        window.__homiluxDispatch('model-progress', 33);
        stop();
        return {before, after: detached, seen};
    """)
    assert got == {"before": 0, "after": 1, "seen": []}


# ---------------------------------------------------------------------------------------------
# Browser adapter: the same page from a loopback server standing in for the companion server
# ---------------------------------------------------------------------------------------------


class Companion:
    """Serves the built page files and answers the /api/ routes as the test scripts them."""

    TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".ico": "image/x-icon"}

    def __init__(self, page_dir):
        self.page_dir = Path(page_dir)
        self.requests = []  # (method, path, query, headers, body, time)
        self.status_replies = [(200, {})]  # replies to /api/export-status in order; the last repeats
        self.lock = threading.Lock()
        companion = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                companion.handle(self)

            def do_POST(self):
                companion.handle(self)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @staticmethod
    def reply(h, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        h.send_response(status)
        h.send_header("Content-Type", content_type)
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)

    def handle(self, h):
        length = int(h.headers.get("Content-Length") or 0)
        body = h.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(h.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        with self.lock:
            self.requests.append((h.command, url.path, query, dict(h.headers), body, time.monotonic()))
        if not url.path.startswith("/api/"):
            file = self.page_dir / url.path.lstrip("/")
            if not file.is_file():
                return self.reply(h, 404, b"", "text/plain")
            return self.reply(h, 200, file.read_bytes(), self.TYPES.get(file.suffix, "application/octet-stream"))
        if url.path == "/api/load-local":
            return self.load_local(h, query.get("path", ""))
        if url.path == "/api/export":
            # The test puts the reply it wants into the payload.
            reply = json.loads(body or b"{}").get("reply", {"success": True, "jobId": "web-1"})
            return self.reply(h, 200, reply)
        if url.path == "/api/export-status":
            with self.lock:
                status, reply = self.status_replies.pop(0) if len(self.status_replies) > 1 else self.status_replies[0]
            return self.reply(h, status, reply)
        return self.reply(h, 404, {"success": False, "error": "No such route"})

    def load_local(self, h, path):
        # The path names the reply the test wants.
        kind = path.split(":", 1)[0]
        if kind == "drop":
            h.close_connection = True
            h.connection.shutdown(2)
            return None
        canned = {
            "html": (200, b"<html>not json</html>", "text/html"),
            "empty-ok": (200, b"", "application/json"),
            "refused": (200, {"success": False, "error": "That file is not a video"}, "application/json"),
            "refused-silently": (400, {"success": False, "error": ""}, "application/json"),
            "status": (502, b"", "text/plain"),
            "status-object": (500, {}, "application/json"),
        }
        if kind in canned:
            return self.reply(h, *canned[kind])
        return self.reply(h, 200, {"success": True, "path": path, "filename": path.rsplit("/", 1)[-1],
                                   "streamUrl": "/stream/" + urllib.parse.quote(path)})

    def api_requests(self, path):
        with self.lock:
            return [r for r in self.requests if r[1] == path]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def browser_page():
    companion = Companion(BUILD / "page")
    # A window of its own, allowed to show a page other than the editor's.
    home = Home()
    app = App(home, env_extra={"HOMILUX_ALLOW_OTHER_PAGES": "1"})
    app.driver.get(companion.url + "/index.html")
    app.wait_ready()
    app.js(SETTLE)
    yield app, companion
    app.quit()
    home.cleanup()
    companion.close()


def test_browser_adapter_is_chosen_on_another_origin(browser_page):
    app, _ = browser_page
    assert app.js("return [typeof window.__HOMILUX__, HomilBackend.isDesktop, HomilBackend.canPickFile,"
                  " HomilBackend.aiAvailable]") == ["undefined", False, False, False]


@pytest.mark.parametrize("path,message", [
    ("drop:", "Could not reach the Homilux server: "),
    ("html:", "The server sent a malformed reply"),
    ("empty-ok:", "The server sent a malformed reply"),
    ("refused:", "That file is not a video"),
    ("refused-silently:", "The server rejected the request"),
    ("status:", "Request failed with status 502"),
    ("status-object:", "Request failed with status 500"),
    ("/home/pastor/Easter & Lent/Predigt 2024 – Ostern?#1.mp4", None),
])
def test_browser_server_replies(browser_page, path, message):
    app, companion = browser_page
    got = app.js_async("return await __settle(HomilBackend.loadLocal(args[0]))", path)
    if message is None:
        assert got == [True, {"path": path, "filename": path.rsplit("/", 1)[-1],
                              "mediaUrl": "/stream/" + urllib.parse.quote(path)}]
        # The path travels URL-encoded and arrives as it was.
        assert companion.api_requests("/api/load-local")[-1][2] == {"path": path}
    elif message.endswith(": "):
        # The network's own message follows the prefix.
        assert got[0] is False and got[1].startswith(message) and len(got[1]) > len(message) and got[2]
    else:
        assert got == [False, message, True]


# Watches the page's interval timers and fetches: the live ones and the ones still unanswered,
# so a test knows when polling has stopped and its last request has come back.
WATCH_POLLING = """
if (!window.__pollingWatched) {
  const set = window.setInterval, clear = window.clearInterval, get = window.fetch;
  window.__liveIntervals = new Set();
  window.__fetchesOut = 0;
  window.setInterval = function (...a) { const id = set.apply(this, a); __liveIntervals.add(id); return id; };
  window.clearInterval = function (id) { __liveIntervals.delete(id); return clear.call(this, id); };
  window.fetch = function (...a) {
    __fetchesOut++;
    const answer = get.apply(this, a);
    const back = () => setTimeout(() => { __fetchesOut--; }, 0);
    answer.then(back, back);
    return answer;
  };
  window.__pollingWatched = true;
}
"""

EXPORT_RUN = WATCH_POLLING + """
window.__log = [];
return await __settle(HomilBackend.startExport(args[0], {
  onProgress: (p) => __log.push(['progress', p]),
  onDone: (r) => __log.push(['done', r]),
  onFailed: (m) => __log.push(['failed', m]),
}));
"""


def run_browser_export(app, companion, status_replies, payload=None):
    companion.status_replies = list(status_replies)
    before = len(companion.api_requests("/api/export-status"))
    payload = payload or {"sourcePath": "/srv/sermon.mp4", "segments": [{"start": 0, "end": 5}]}
    started = app.js_async(EXPORT_RUN, payload)
    if started[0]:
        app.wait_for("return __log.some(([k]) => k !== 'progress')", timeout=15)
    return started, app.js("return __log"), companion.api_requests("/api/export-status")[before:]


def test_browser_export_polls_until_completed(browser_page):
    app, companion = browser_page
    first = len(companion.api_requests("/api/export-status"))
    started, log, polls = run_browser_export(app, companion, [
        (200, {"success": True, "status": "processing", "progress": 10}),
        (500, b""),  # a failed poll is skipped
        (200, {"success": True, "status": "processing"}),
        (200, {"success": True, "status": "completed", "downloadUrl": "/download/web-1", "outputFile": "Sermon.mp4"}),
    ])
    assert started == [True, "web-1"]
    assert log == [["progress", 10], ["progress", 0],
                   ["done", {"downloadUrl": "/download/web-1", "outputPath": "Sermon.mp4"}]]
    post = companion.api_requests("/api/export")[-1]
    assert post[0] == "POST" and post[3].get("Content-Type") == "application/json"
    assert json.loads(post[4]) == {"sourcePath": "/srv/sermon.mp4", "segments": [{"start": 0, "end": 5}]}
    assert [p[2] for p in polls] == [{"jobId": "web-1"}] * 4
    gaps = [b[5] - a[5] for a, b in zip(polls, polls[1:])]
    assert all(0.3 < g < 2 for g in gaps), gaps
    # Completed: the polling timer is stopped and every poll has come back, so none follows.
    app.wait_for("return __liveIntervals.size === 0 && __fetchesOut === 0")
    assert len(companion.api_requests("/api/export-status")) == first + 4


@pytest.mark.parametrize("replies,payload,expected", [
    ([(200, {"success": True, "status": "failed", "error": "Disk full"})], None, [["failed", "Disk full"]]),
    ([(200, {"success": True, "status": "processing", "progress": 50}),
      (200, {"success": True, "status": "failed"})], None, [["progress", 50], ["failed", "Rendering failed"]]),
    ([], {"reply": {"success": True}}, "The server did not start the export"),
    ([], {"reply": {"success": True, "error": "The render queue is full"}}, "The render queue is full"),
    ([], {"reply": {"success": False, "error": "No video loaded"}}, "No video loaded"),
])
def test_browser_export_failures(browser_page, replies, payload, expected):
    app, companion = browser_page
    started, log, _ = run_browser_export(app, companion, replies or [(200, {})], payload)
    if isinstance(expected, str):
        assert started == [False, expected, True] and log == []
    else:
        assert started == [True, "web-1"] and log == expected


def test_browser_cancel_stops_polling(browser_page):
    app, companion = browser_page
    companion.status_replies = [(200, {"success": True, "status": "processing", "progress": 5})]
    app.js_async(EXPORT_RUN, {"sourcePath": "/srv/sermon.mp4"})
    app.wait_for("return __log.length >= 1")
    app.js("HomilBackend.cancelExport()")
    count = len(companion.api_requests("/api/export-status"))
    # Cancelled: the polling timer is stopped; a poll already asked may still come back, and is
    # dropped.
    app.wait_for("return __liveIntervals.size === 0 && __fetchesOut === 0")
    assert len(companion.api_requests("/api/export-status")) <= count + 1
    assert all(k == "progress" for k, _ in app.js("return __log"))


def test_browser_downloads_for_project_and_image(browser_page):
    app, _ = browser_page
    got = app.js_async("""
        const clicks = [];
        const revoked = [];
        const click = HTMLAnchorElement.prototype.click;
        const revoke = URL.revokeObjectURL;
        HTMLAnchorElement.prototype.click = function () { clicks.push([this.download, this.href]); };
        URL.revokeObjectURL = (u) => { revoked.push([u, performance.now()]); revoke.call(URL, u); };
        try {
          const t0 = performance.now();
          const saved = await HomilBackend.saveProject('{"title":"Easter"}', '');
          const contents = await (await fetch(clicks[0][1])).text();
          const named = await HomilBackend.saveProject('{}', 'Lent 3');
          // Both object URLs are given back (a second after each download) before the image.
          for (const until = performance.now() + 60000; revoked.length < 2 && performance.now() < until;)
            await new Promise((r) => setTimeout(r, 50));
          const image = await HomilBackend.saveImage('iVBORw0KGgo=', '');
          return {saved, named, image, contents, clicks, revoked: revoked.map(([u, t]) => [u, t - t0])};
        } finally {
          HTMLAnchorElement.prototype.click = click;
          URL.revokeObjectURL = revoke;
        }
    """)
    assert got["saved"] == {"path": "Sermon.homilux"} and got["named"] == {"path": "Lent 3.homilux"}
    assert got["contents"] == '{"title":"Easter"}'
    assert got["image"] == "Thumbnail.png"
    assert [c[0] for c in got["clicks"]] == ["Sermon.homilux", "Lent 3.homilux", "Thumbnail.png"]
    assert got["clicks"][2][1] == "data:image/png;base64,iVBORw0KGgo="
    # Each object URL is given back a second after its download started.
    assert [u for u, _ in got["revoked"]] == [got["clicks"][0][1], got["clicks"][1][1]]
    assert got["revoked"][0][1] >= 990


DESKTOP_ONLY = [
    ("pickVideo()", "Native file picking is only available in the desktop app"),
    ("publishDir('Easter', '')", "Publishing a folder of files is only available in the desktop app"),
    ("writeFile('/tmp/x', 'y')", "Writing files is only available in the desktop app"),
    ("pickFolder()", "Choosing an export folder is only available in the desktop app"),
] + [(f"{m}()", "Transcription and scripture detection are only available in the desktop app") for m in (
    "transcriptionStatus", "saveTranscriptionSettings", "setGeminiKey", "downloadModel", "cachedTranscript",
    "saveTranscript", "grabFrame", "suggestTitle", "forgetTranscript", "transcribe", "detectScriptures",
    "suggestEdits", "generateBlog", "saveTextFile")]


def test_browser_desktop_only_failures(browser_page):
    app, _ = browser_page
    calls = ", ".join(f"__settle(HomilBackend.{call})" for call, _ in DESKTOP_ONLY)
    got = app.js_async(f"return await Promise.all([{calls}]);")
    assert got == [[False, message, True] for _, message in DESKTOP_ONLY]
    others = app.js_async("""
        const stops = ['onTranscriptProgress', 'onModelProgress', 'onProxyProgress', 'onMenuAction']
          .map((m) => HomilBackend[m](() => {}));
        stops.forEach((s) => s());
        return [stops.every((s) => typeof s === 'function'), await HomilBackend.ffmpegAvailable(),
                await HomilBackend.setUnsavedChanges(true)];
    """)
    assert others == [True, True, None]
