"""Stand-ins for what the app reaches outside itself: loopback servers for the speech-model
repository and the Gemini API, a file manager on the session bus, and a whisper.cpp executable.
The page tests' fixtures `models`, `gemini` and `file_manager` (conftest.py) start them.
"""

import http.server
import json
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

# A stand-in file manager: the real ones speak org.freedesktop.FileManager1 on the session bus;
# this one writes down what it was asked to show.
FILE_MANAGER = Path(__file__).resolve().parents[2] / "native" / "tests" / "data" / "file_manager.py"


class ModelServer:
    """Stands in for the model repository: GET /ggml-<name>.bin answers a small file in slow
    pieces (so curl reports progress), starting as a ggml model does and whole for a catalogue
    counted in kilobytes (stand_in_env sets that); names in `missing` answer 404, names in
    `junk` a megabyte that is no model."""

    def __init__(self):
        self.missing = set()
        self.junk = set()
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                name = self.path.rsplit("/", 1)[-1]
                if name in outer.missing or not name.startswith("ggml-"):
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if name in outer.junk:
                    body = bytes(range(256)) * 4096
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                piece = b"stand-in model bytes\n" * 5000
                self.send_response(200)
                self.send_header("Content-Length", str(len(piece) * 10))
                self.end_headers()
                for i in range(10):
                    self.wfile.write(b"lmgg" + piece[4:] if i == 0 else piece)
                    self.wfile.flush()
                    time.sleep(0.12)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/models"

    def stop(self):
        self.server.shutdown()


class GeminiServer:
    """Stands in for the Gemini API like the native tests' server: every POST is recorded and
    answered with the next scripted reply (the last one repeats)."""

    def __init__(self):
        self.replies = [(200, self.answer_text("[]"))]
        self.requests = []
        # While held, a request is recorded and its answer waits until released.
        self.gate = threading.Event()
        self.gate.set()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                index = len(outer.requests)
                outer.requests.append({"path": self.path, "body": body})
                outer.gate.wait(120)
                status, out = outer.replies[min(index, len(outer.replies) - 1)]
                out = out.encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/v1beta/models"

    @staticmethod
    def answer_text(text):
        return json.dumps({"candidates": [{"content": {"parts": [{"text": text}], "role": "model"},
                                           "finishReason": "STOP"}]})

    def script(self, *replies):
        self.requests.clear()
        self.replies = list(replies)

    def hold(self):
        """Answers nothing more until released: the page stays in the middle of its request."""
        self.gate.clear()

    def release(self):
        self.gate.set()

    def stop(self):
        self.gate.set()
        self.server.shutdown()


class FileManager:
    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="homilux-fm-"))
        self.shown = self.dir / "shown.txt"
        ready = self.dir / "ready"
        self.proc = subprocess.Popen(["/usr/bin/python3", str(FILE_MANAGER), str(self.shown), str(ready)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Generous: on a busy machine an interpreter can take many seconds to start.
        deadline = time.monotonic() + 60
        while not ready.exists() and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.up = ready.exists()

    def items(self):
        return self.shown.read_text().splitlines() if self.shown.exists() else []

    def wait_for(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while len(self.items()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.items()

    def stop(self):
        # Stopped and reaped first; its folder goes only then.
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def whisper_json(words):
    """whisper.cpp's JSON output for words ({"text", "start", "end"} in seconds)."""
    return json.dumps({"transcription": [
        {"offsets": {"from": round(w["start"] * 1000), "to": round(w["end"] * 1000)}, "text": " " + w["text"]}
        for w in words]})


def install_stand_in_whisper(tools, words, refuse_model=False):
    """Puts a whisper-cli into the folder `tools` that "hears" `words` whatever it is given; with
    refuse_model it cannot load the model it is given and says so as the real one does, giving
    as its reason the line refuse_model names (a broken file's when it is True)."""
    (tools / "output.json").write_text(whisper_json(words))
    script = tools / "whisper-cli"
    if refuse_model:
        reason = "whisper_model_load: invalid model data (bad magic)" if refuse_model is True else refuse_model
        script.write_text(
            "#!/bin/sh\n"
            f"echo '{reason}' >&2\n"
            "echo 'error: failed to initialize whisper context' >&2\n"
            "exit 3\n")
        script.chmod(0o755)
        return
    script.write_text(
        "#!/bin/sh\n"
        "out=''; prev=''\n"
        'for a in "$@"; do [ "$prev" = -of ] && out=$a; prev=$a; done\n'
        "echo 'whisper_print_progress_callback: progress =  50%' >&2\n"
        "echo 'whisper_print_progress_callback: progress = 100%' >&2\n"
        f"cp '{tools / 'output.json'}' \"$out.json\"\n")
    script.chmod(0o755)
