#!/usr/bin/env python3
"""A plain local HTTP(S) server for testing an HTTP client.

Routes (any method):
  /status/CODE[?empty=1]   answers CODE with the body "status CODE" (or no body with empty=1)
  /redirect/N              answers 302 to /redirect/N-1 while N > 0, then 200 "arrived"
  /slow?seconds=S          waits S seconds, then answers 200 "slow"
  /echo                    answers 200 with JSON describing the request: method, path, headers (in order),
                           body (text), body_length, chunked, and the multipart form parts when there is one
  /log                     answers the paths of every request so far (then forgets them), as a JSON list
  /peer                    answers 200 with the client's port, which tells one connection from another
  /drop                    reads the request, then closes the connection without any answer
  /big?bytes=N[&chunked=1] answers 200 with N bytes, announced with Content-Length or sent chunked

Usage: http_test_server.py [--port-file FILE] [--tls-cert CERT --tls-key KEY]
"""

import json
import threading
import time
import urllib.parse

import local_http


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.paths = []


class Handler(local_http.Handler):
    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        segments = url.path.strip("/").split("/")
        body = self.read_body()
        state = self.server.state
        if segments[0] == "log":
            with state.lock:
                paths, state.paths = state.paths, []
            return self.answer_json(200, paths)
        with state.lock:
            state.paths.append(self.path)
        if segments[0] == "status":
            code = int(segments[1])
            return self.answer(code, b"" if "empty" in query else f"status {code}")
        if segments[0] == "redirect":
            remaining = int(segments[1])
            if remaining > 0:
                return self.answer(302, "redirect", [("Location", f"/redirect/{remaining - 1}")])
            return self.answer(200, "arrived")
        if segments[0] == "slow":
            time.sleep(float(query.get("seconds", ["5"])[0]))
            return self.answer(200, "slow")
        if segments[0] == "peer":
            return self.answer(200, str(self.client_address[1]))
        if segments[0] == "drop":
            return self.drop()
        if segments[0] == "big":
            return self.answer_big(int(query["bytes"][0]), "chunked" in query)
        if segments[0] == "echo":
            content_type = self.headers.get("Content-Type", "")
            return self.answer_json(200, {
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body": body.decode("utf-8", "replace") if len(body) < 65536 else None,
                "body_length": len(body),
                "chunked": self.headers.get("Transfer-Encoding", "").lower() == "chunked",
                "parts": local_http.parse_multipart(content_type, body) if content_type else None,
            })
        return self.answer(404, "no such route")

    def answer_big(self, count, chunked):
        piece = b"x" * 65536
        self.send_response(200)
        self.send_header("Transfer-Encoding" if chunked else "Content-Length", "chunked" if chunked else str(count))
        self.end_headers()
        try:
            while count > 0:
                part = piece[:count]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part) if chunked else part)
                count -= len(part)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client refused the answer

    do_GET = do_POST = do_DELETE = do_PUT = handle_any


if __name__ == "__main__":
    args = local_http.argument_parser(__doc__.splitlines()[0]).parse_args()
    local_http.serve(Handler, args, State())
