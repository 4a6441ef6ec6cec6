"""Serves the built page (ui/dist) on 127.0.0.1 with the fake host installed before the page's own script, as the
Chromium browser tests inject it. Each page load names its scenario in the query ("?scenario=N"): the scenario is
JavaScript source text evaluated in the page, where `S` is the module of the browser tests' scenarios
(ui/tests/browser/scenarios.mjs), so that both engines' tests share them."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

UI = Path(__file__).resolve().parents[2]
DIST = UI / "dist"
BROWSER_TESTS = UI / "tests" / "browser"
SETTINGS_RANGES = UI.parent / "core" / "recorder_core" / "settings" / "settings_ranges.json"
TYPES = {".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
         ".svg": "image/svg+xml"}
# What the tests serve beside the page, under a prefix the page's own assets never use.
TEST_FILES = {"/__test/fake-host.js": BROWSER_TESTS / "fake-host.js",
              "/__test/scenarios.mjs": BROWSER_TESTS / "scenarios.mjs"}
APP_SCRIPT = '<script type="module" crossorigin'


class PageServer:
    def __init__(self):
        if not (DIST / "index.html").exists():
            raise RuntimeError(f"{DIST} is not built: run `npm run build` in ui/ first")
        self._scenarios = []
        self._ranges = SETTINGS_RANGES.read_text()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        self.base = f"http://127.0.0.1:{self._server.server_address[1]}"

    def url(self, route, scenario):
        """The address of the page at `route` ("#/settings") with the fake host holding `scenario`."""
        self._scenarios.append(scenario)
        return f"{self.base}/index.html?scenario={len(self._scenarios) - 1}{route}"

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def _index(self, query):
        scenario = self._scenarios[int(parse_qs(query)["scenario"][0])]
        page = (DIST / "index.html").read_text()
        # Module scripts run in document order, so the host is there before the page's script asks for it.
        install = ('<script src="/__test/fake-host.js"></script>\n'
                   '<script type="module">import * as S from "/__test/scenarios.mjs";\n'
                   f"installFakeHost({{ settingsRanges: {self._ranges}, ...({scenario}) }});</script>\n")
        if APP_SCRIPT not in page:
            raise RuntimeError("the built index.html has no module script to put the fake host before")
        return page.replace(APP_SCRIPT, install + APP_SCRIPT, 1).encode()

    def _handler(server_self):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                parts = urlsplit(self.path)
                path = parts.path
                try:
                    if path in ("/", "/index.html"):
                        body, kind = server_self._index(parts.query), ".html"
                    else:
                        file = TEST_FILES.get(path) or (DIST / path.lstrip("/")).resolve()
                        if not file.is_relative_to(DIST) and path not in TEST_FILES:
                            return self.send_error(403)
                        body, kind = file.read_bytes(), file.suffix
                except (OSError, KeyError, ValueError, IndexError):
                    return self.send_error(404)
                self.send_response(200)
                self.send_header("Content-Type", TYPES.get(kind, "application/octet-stream"))
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        return Handler
