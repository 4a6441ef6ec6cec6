#!/usr/bin/env python3
"""A stand-in for the CRM server on 127.0.0.1, for tests and for driving the login window by hand.

It takes the common command line of the local test servers (see local_http.py: --port, --port-file, TLS), then
serves until it is terminated. It speaks the three exchanges of the CRM client:

  POST /admin/api/phone-transcripts  header X-Admin-Api-Key, body {"text": ...}  -> 201 {"id": N}
  GET  /admin/api/key                header X-Admin-Api-Key                      -> 200 key information
  POST /admin/api-keys               header Cookie with a login session, body {"label": ...}
                                                                                 -> 201 {"key", "expiresAt"}

and the login pages: GET /tarnadm shows a login form, POST /tarnadm with the right user name and password sets
the session cookie "tarn_session" and redirects to /admin; /admin/... without a session redirects to /tarnadm.
The admin page also tries to reach the host of a desktop window it may be shown in (its command handler and
its "playback" scheme) and writes what became of each attempt into window.hostProbe.
--session gives a cookie value that counts as logged in from the start. A key is valid when it was given with
--key or created through /admin/api-keys and has not expired; otherwise the API answers 401.

--mode makes every API request (the three above) fail in one way:
  ok           normal answers
  401-uploads  every transcript upload is answered 401, the other requests normally
  503-key-info every question about a key is answered 503, the other requests normally
  401-once     the first API request is answered 401, later ones normally
  401-always   every API request is answered 401
  403          every API request is answered 403 (a login that may not create keys)
  422          422 with "errors" and "error"
  302          a redirect to the login page
  503          503 with an "error" text
  malformed    200 with a body that is not JSON

--log FILE appends one JSON line per request before it is answered:
  {"method", "path", "query", "headers": [[name, value], ...], "body"}
"""

import datetime
import html
import json
import secrets
import sys
import threading
import urllib.parse

import local_http

MODES = ["ok", "401-uploads", "503-key-info", "401-once", "401-always", "403", "422", "302", "503", "malformed"]
SESSION_COOKIE = "tarn_session"
# Times are written with a non-zero offset so that clients must convert them.
OFFSET = datetime.timezone(datetime.timedelta(hours=1))


# What a hostile page in the login window would try: call a host command, read a call's audio.
HOST_PROBE = """<script>
window.hostProbe = {};
(async () => {
  try {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmoor;
    window.hostProbe.command = handler
      ? "answered: " + await handler.postMessage({cmd: "backend_logout", args: {}})
      : "no handler";
  } catch (e) {
    window.hostProbe.command = "refused: " + e;
  }
  try {
    const answer = await fetch("playback://localhost/1");
    window.hostProbe.playback = "answered: " + answer.status;
  } catch (e) {
    window.hostProbe.playback = "refused: " + e;
  }
})();
</script>"""


def rfc3339(instant):
    return instant.astimezone(OFFSET).isoformat(timespec="seconds")


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.mode = args.mode
        self.user = args.user
        self.password = args.password
        self.lifetime = datetime.timedelta(seconds=args.key_lifetime)
        self.log_path = args.log
        self.keys = {}
        self.sessions = set()
        self.next_transcript_id = 1
        self.failed_once = False
        for key in args.key:
            self.add_key(key, "Quillmoor (fake)")
        self.sessions.update(args.session)

    def add_key(self, key, label):
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        self.keys[key] = {"label": label, "createdAt": now, "expiresAt": now + self.lifetime}
        return self.keys[key]

    def log(self, entry):
        if self.log_path is None:
            return
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()


class Handler(local_http.Handler):
    @property
    def state(self):
        return self.server.state

    # --- answers -----------------------------------------------------------------------------------------

    def answer_body(self, status, body, content_type, headers=()):
        self.answer(status, body, [("Content-Type", content_type), *headers])

    def redirect(self, location, status=302):
        self.answer_body(status, "<p>Weiter zu " + html.escape(location) + "</p>", "text/html",
                         [("Location", location)])

    def page(self, title, content):
        self.answer_body(200, "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>" + title +
                         "</title></head><body>" + content + "</body></html>", "text/html; charset=utf-8")

    # --- request plumbing --------------------------------------------------------------------------------

    def read_request(self):
        self.body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        self.route = url.path
        self.state.log({
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": self.body.decode("utf-8", errors="replace"),
        })

    def json_body(self):
        if not (self.headers.get("Content-Type") or "").startswith("application/json"):
            return None
        try:
            return json.loads(self.body)
        except ValueError:
            return None

    def session(self):
        for part in (self.headers.get("Cookie") or "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == SESSION_COOKIE and value in self.state.sessions:
                return value
        return None

    def mode_failure(self):
        """Answers the API request as --mode says; true when it did."""
        mode = self.state.mode
        if mode == "401-once":
            with self.state.lock:
                first = not self.state.failed_once
                self.state.failed_once = True
            mode = "401-always" if first else "ok"
        if mode in ("ok", "401-uploads", "503-key-info"):
            return False
        if mode == "401-always":
            self.answer_json(401, {"error": "Unauthorized"})
        elif mode == "403":
            self.answer_json(403, {"error": "Forbidden"})
        elif mode == "422":
            self.answer_json(422, {"errors": ["Text fehlt", 5], "error": "Ungültige Anfrage"})
        elif mode == "302":
            self.redirect("/tarnadm")
        elif mode == "503":
            self.answer_json(503, {"error": "Wartung"})
        elif mode == "malformed":
            self.answer_body(200, '{"id": 7, "key": "abc"', "application/json")
        return True

    # --- methods -----------------------------------------------------------------------------------------

    def do_GET(self):
        self.read_request()
        if self.route == "/admin/api/key":
            self.key_info()
        elif self.route == "/tarnadm":
            self.login_form("")
        elif self.route == "/admin" or self.route.startswith("/admin/"):
            self.admin_page()
        else:
            self.answer_json(404, {"error": "Not Found"})

    def do_POST(self):
        self.read_request()
        if self.route == "/admin/api/phone-transcripts":
            self.upload()
        elif self.route == "/admin/api-keys":
            self.create_key()
        elif self.route == "/tarnadm":
            self.login()
        else:
            self.answer_json(404, {"error": "Not Found"})

    # --- the API -----------------------------------------------------------------------------------------

    def known_key(self):
        key = self.headers.get("X-Admin-Api-Key")
        with self.state.lock:
            record = self.state.keys.get(key)
        if record is None:
            return None
        if record["expiresAt"] <= datetime.datetime.now(datetime.timezone.utc):
            return None
        return key, record

    def upload(self):
        if self.state.mode == "401-uploads":
            self.answer_json(401, {"error": "Unauthorized"})
            return
        if self.mode_failure():
            return
        if self.known_key() is None:
            self.answer_json(401, {"error": "Unauthorized"})
            return
        body = self.json_body()
        if not isinstance(body, dict) or not isinstance(body.get("text"), str) or not body["text"]:
            self.answer_json(422, {"errors": ["text: must be a non-empty string"]})
            return
        with self.state.lock:
            transcript_id = self.state.next_transcript_id
            self.state.next_transcript_id += 1
        self.answer_json(201, {"id": transcript_id})

    def key_info(self):
        if self.state.mode == "503-key-info":
            self.answer_json(503, {"error": "Wartung"})
            return
        if self.mode_failure():
            return
        known = self.known_key()
        if known is None:
            self.answer_json(401, {"error": "Unauthorized"})
            return
        key, record = known
        self.answer_json(200, {
            "label": record["label"],
            "hint": "…" + key[-4:],
            "username": self.state.user,
            "createdAt": rfc3339(record["createdAt"]),
            "expiresAt": rfc3339(record["expiresAt"]),
        })

    def create_key(self):
        if self.mode_failure():
            return
        if self.session() is None:
            self.redirect("/tarnadm")
            return
        body = self.json_body()
        if not isinstance(body, dict) or not isinstance(body.get("label"), str):
            self.answer_json(422, {"errors": ["label: must be a string"]})
            return
        key = "crm_" + secrets.token_hex(16)
        with self.state.lock:
            record = self.state.add_key(key, body["label"])
        self.answer_json(201, {"key": key, "expiresAt": rfc3339(record["expiresAt"])})

    # --- the login pages ---------------------------------------------------------------------------------

    def login_form(self, message):
        self.page("Anmeldung",
                  "<h1>Anmeldung</h1>" + ("<p id=\"error\">" + html.escape(message) + "</p>" if message else "") +
                  "<form method=\"post\" action=\"/tarnadm\">"
                  "<input name=\"username\" autocomplete=\"username\">"
                  "<input name=\"password\" type=\"password\" autocomplete=\"current-password\">"
                  "<button type=\"submit\">Anmelden</button></form>")

    def login(self):
        form = urllib.parse.parse_qs(self.body.decode("utf-8", errors="replace"))
        if form.get("username") != [self.state.user] or form.get("password") != [self.state.password]:
            self.login_form("Benutzername oder Passwort falsch")
            return
        session = secrets.token_hex(16)
        with self.state.lock:
            self.state.sessions.add(session)
        self.answer(303, b"", [
            ("Location", "/admin"),
            ("Set-Cookie", SESSION_COOKIE + "=" + session + "; Path=/; HttpOnly; SameSite=Lax"),
        ])

    def admin_page(self):
        if self.session() is None:
            self.redirect("/tarnadm")
            return
        self.page("Verwaltung", "<h1>Angemeldet als " + html.escape(self.state.user) + "</h1>" + HOST_PROBE)


def main():
    parser = local_http.argument_parser(__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=MODES, default="ok", help="how the API requests are answered")
    parser.add_argument("--key", action="append", default=[], help="a valid CRM key (repeatable)")
    parser.add_argument("--user", default="admin", help="login user name, also the keys' owner")
    parser.add_argument("--password", default="geheim", help="login password")
    parser.add_argument("--key-lifetime", type=int, default=90 * 24 * 3600, help="seconds a key stays valid")
    parser.add_argument("--session", action="append", default=[],
                        help="a value of the session cookie that counts as logged in from the start (repeatable)")
    parser.add_argument("--log", help="append one JSON line per request to this file")
    args = parser.parse_args()
    local_http.serve(Handler, args, State(args))


if __name__ == "__main__":
    sys.exit(main())
