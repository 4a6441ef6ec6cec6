"""Shared pieces of the local test servers: the common command line, reading request bodies (with a length or
chunked), splitting multipart forms, and answering.

Every server listens on 127.0.0.1 only. With --port 0 (the default) the system picks a free port; the server
prints "listening on 127.0.0.1:PORT" on standard output and, with --port-file, writes the bare port number to
that file (written under a temporary name and renamed, so a reader never sees half a number).
"""

import argparse
import hashlib
import http.server
import json
import os
import ssl
import sys


def argument_parser(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default 0: a free port)")
    parser.add_argument("--port-file", help="write the port number to this file once listening")
    parser.add_argument("--tls-cert", help="serve HTTPS with this PEM certificate (needs --tls-key)")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    return parser


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(handler_class, args, state=None):
    server = Server((args.host, args.port), handler_class)
    server.state = state
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write(f"{port}\n")
        os.replace(temporary, args.port_file)
    print(f"listening on {args.host}:{port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive and "Expect: 100-continue" as real services speak them
    disable_nagle_algorithm = True  # the head and the body go out in two writes; do not hold the second back

    def log_message(self, format, *args):
        if os.environ.get("QM_SERVER_VERBOSE"):
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))

    def read_body(self):
        """The whole request body, whether sent with a length or chunked."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode()
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up (a time-out test); nothing to do

    def answer_json(self, status, value):
        self.answer(status, json.dumps(value), [("Content-Type", "application/json")])

    def drop(self):
        """Closes the connection without any answer."""
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass


def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body in order, each a dict with "name", "filename" (or None),
    "content_type" (or None), "size", "sha256" and, for parts without a file name, "value" as text."""
    boundary = None
    for parameter in content_type.split(";")[1:]:
        key, _, value = parameter.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    if not content_type.lower().startswith("multipart/form-data") or not boundary:
        return None
    delimiter = b"--" + boundary.encode()
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, content = chunk[2:].partition(b"\r\n\r\n")
        content = content[:-2] if content.endswith(b"\r\n") else content
        part = {"name": None, "filename": None, "content_type": None}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            if key.lower() == "content-disposition":
                for item in value.split(";")[1:]:
                    item_key, _, item_value = item.strip().partition("=")
                    if item_key in ("name", "filename"):
                        part[item_key] = item_value.strip('"')
            elif key.lower() == "content-type":
                part["content_type"] = value.strip()
        part["size"] = len(content)
        part["sha256"] = hashlib.sha256(content).hexdigest()
        if part["filename"] is None:
            part["value"] = content.decode("utf-8", "replace")
        parts.append(part)
    return parts
