"""Loopback stand-ins for the services the app reaches over HTTP: the speech-model repository
and the Gemini API. The page tests' fixtures `models` and `gemini` (conftest.py) start them.
"""

import http.server
import json
import threading
import time


class ModelServer:
    """Stands in for the model repository: GET /ggml-<name>.bin answers a small file in slow
    pieces (so curl reports progress); names in `missing` answer 404."""

    def __init__(self):
        self.missing = set()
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
                piece = b"stand-in model bytes\n" * 5000
                self.send_response(200)
                self.send_header("Content-Length", str(len(piece) * 10))
                self.end_headers()
                for _ in range(10):
                    self.wfile.write(piece)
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
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                index = len(outer.requests)
                outer.requests.append({"path": self.path, "body": body})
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

    def stop(self):
        self.server.shutdown()
