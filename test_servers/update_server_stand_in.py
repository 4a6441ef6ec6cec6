#!/usr/bin/env python3
"""A stand-in for the update server: serves the files of a folder, each path answered as the folder's
routes.json says (read anew for every request, so a test changes it between requests).

routes.json maps a request path (without the query) to how it is answered; a path not listed is served from
the file of that name in the folder (404 when there is none). Keys of a route, all optional:
  status        the HTTP status (default 200; 204 answers without a body)
  file          the file in the folder to send (default: the path's own name)
  body          a text to send instead of a file
  delay         seconds to wait before answering
  chunk         bytes per write (default 65536)
  length        "exact" (default), "none" (no Content-Length; the connection closes at the end) or a number
                to announce in place of the real size
  truncate      send only this many bytes of the body, then close the connection

Every request's path with its query is appended to requests.txt in the folder.

Usage: update_server_stand_in.py --root DIR [--port-file FILE] [--tls-cert CERT --tls-key KEY]
"""

import json
import os
import time
import urllib.parse

import local_http


class Handler(local_http.Handler):
    def do_GET(self):
        root = self.server.state
        with open(os.path.join(root, "requests.txt"), "a") as log:
            log.write(self.path + "\n")
        path = urllib.parse.urlsplit(self.path).path
        try:
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(path, {})
        time.sleep(route.get("delay", 0))
        status = route.get("status", 200)
        if status == 204:
            return self.answer(204)
        if "body" in route:
            body = route["body"].encode()
        else:
            name = os.path.basename(route.get("file", path))
            try:
                with open(os.path.join(root, name), "rb") as f:
                    body = f.read()
            except (FileNotFoundError, IsADirectoryError):
                return self.answer(404, "not found")
        self.send_body(status, body, route)

    def send_body(self, status, body, route):
        length = route.get("length", "exact")
        sent = body[: route["truncate"]] if "truncate" in route else body
        try:
            self.send_response(status)
            if length == "exact":
                self.send_header("Content-Length", str(len(body)))
            elif length != "none":
                self.send_header("Content-Length", str(length))
            if length == "none" or "truncate" in route:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            chunk = route.get("chunk", 65536)
            for at in range(0, len(sent), chunk):
                self.wfile.write(sent[at : at + chunk])
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    parser = local_http.argument_parser("update server stand-in")
    parser.add_argument("--root", required=True, help="the folder whose files are served")
    args = parser.parse_args()
    local_http.serve(Handler, args, state=args.root)


if __name__ == "__main__":
    main()
