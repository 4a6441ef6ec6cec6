#!/usr/bin/env python3
"""A local stand-in for the DeepScript speech-to-text service, for tests.

It speaks the service's API under the path /v1 on 127.0.0.1 (point the client's base address at
http://127.0.0.1:PORT/v1):

  POST   /v1/transcriptions              multipart upload ("file", "model", "language", optional
                                         "num_speakers" and "vocabulary"); 202 {"data": {"id": ...}}
  GET    /v1/transcriptions/ID/status    200 {"data": {"status": ...}}, one step of the job's status list per poll
  GET    /v1/transcriptions/ID           200 {"data": {"errorMessage": ..., "resultJson": {"words": [...]}}}
  DELETE /v1/transcriptions/ID           204, or 404 for a job it does not know

Every request needs "Authorization: Bearer KEY" (401 problem record otherwise). Error answers are problem
records {"type", "title", "detail"} without an envelope. Job ids in paths are percent-decoded per segment.

Jobs. A new job runs through the statuses "queued", "processing", "completed" (one per status poll; the last
repeats) and then serves words derived from the uploaded file name: the name without its extension, split at
"-", "_", "." and blanks, one word per piece, 0.5 s apart, speaker "A". A job table (--jobs FILE, or POST
/_control/jobs) overrides this per uploaded file name:
  {"call-7-out.flac": {"id": "job/7",                          job id to answer (default "job-N")
                       "statuses": ["queued", "failed"],       the statuses of successive polls
                       "errorMessage": "NO_SPOKEN_AUDIO",      what the detail of a failed job says
                       "words": [{"word": "Hallo", "start": 0, "end": 0.4, "speaker": "B"}],
                       "detail": {...}}}                       a whole "data" object for the detail answer

Faults. A fault list (--faults FILE, or POST /_control/faults, which appends) makes the next requests of a
route fail; each fault is used "times" times (default 1), the first matching one first:
  [{"route": "status",          one of "submit", "status", "detail", "delete"
    "status": 503,              the status to answer
    "json": {...},              a JSON body (e.g. a problem record), or
    "body": "not json",         a raw body
    "delay": 3.0,               seconds to wait before answering (time-outs)
    "drop": true,               close the connection without any answer, or
    "pass": true,               answer this request normally (to place faults between normal answers)
    "file": "call-7-mic.flac"}] only uploads of this file name (submit faults)
A fault applies before the key is checked.

Inspection, for tests (no key needed):
  GET  /_control/requests   every API request so far: method, path, authorization, content_type,
                            content_length, chunked and, for uploads, the form parts (name, filename,
                            content_type, size, sha256, value of text parts)
  GET  /_control/jobs       the jobs the service holds: {id: {"file_name", "polls", "status"}}
  POST /_control/reset      forget jobs, faults, table and requests; job ids start again at "job-1"

Usage: deepscript_stand_in.py [--port-file FILE] [--api-key KEY] [--jobs FILE] [--faults FILE]
                          [--tls-cert CERT --tls-key KEY]
It prints "listening on 127.0.0.1:PORT" once it accepts connections and stops on SIGTERM or Ctrl-C.
"""

import json
import re
import threading
import time
import urllib.parse

import local_http

DEFAULT_STATUSES = ["queued", "processing", "completed"]


def problem(kind, title, detail):
    return {"type": f"https://deepscript.invalid/problems/{kind}", "title": title, "detail": detail}


def words_from_file_name(file_name):
    stem = file_name.rsplit(".", 1)[0] if "." in file_name.lstrip(".") else file_name
    pieces = [piece for piece in re.split(r"[-_. ]+", stem) if piece]
    return [{"word": piece, "start": i * 0.5, "end": i * 0.5 + 0.4, "speaker": "A"} for i, piece in enumerate(pieces)]


class State:
    def __init__(self, api_key, table, faults):
        self.lock = threading.Lock()
        self.api_key = api_key
        self.table = table
        self.faults = faults
        self.jobs = {}
        self.requests = []
        self.next_job = 1

    def take_fault(self, route, file_name=None):
        with self.lock:
            for fault in self.faults:
                if fault.get("file") not in (None, file_name):
                    continue
                if fault.get("route") == route and fault.get("times", 1) > 0:
                    fault["times"] = fault.get("times", 1) - 1
                    return dict(fault)
        return None


def upload_file_name(parts):
    return next((part["filename"] for part in parts or [] if part["name"] == "file"), None)


class Handler(local_http.Handler):
    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        state = self.server.state
        if url.path.startswith("/_control/"):
            return self.control(url.path[len("/_control/"):], body)

        segments = [urllib.parse.unquote(segment) for segment in url.path.split("/")]
        route, job_id = self.route(segments)
        content_type = self.headers.get("Content-Type", "")
        record = {
            "method": self.command,
            "path": url.path,
            "authorization": self.headers.get("Authorization"),
            "content_type": content_type or None,
            "content_length": self.headers.get("Content-Length"),
            "chunked": self.headers.get("Transfer-Encoding", "").lower() == "chunked",
        }
        if route == "submit":
            record["parts"] = local_http.parse_multipart(content_type, body)
        with state.lock:
            state.requests.append(record)

        if route is None:
            return self.answer_json(404, problem("not-found", "Not Found", f"no route {url.path}"))
        fault = state.take_fault(route, upload_file_name(record.get("parts")))
        if fault and not fault.get("pass"):
            return self.fail(fault)
        if self.headers.get("Authorization") != f"Bearer {state.api_key}":
            return self.answer_json(401, problem("unauthorized", "Unauthorized", "invalid API key"))
        if route == "submit":
            return self.submit(record["parts"])
        with state.lock:
            job = state.jobs.get(job_id)
            if job is None:
                return self.answer_json(404, problem("not-found", "Not Found", f"no job {job_id}"))
            if route == "status":
                job["status"] = job["statuses"][min(job["polls"], len(job["statuses"]) - 1)]
                job["polls"] += 1
                return self.answer_json(200, {"data": {"status": job["status"]}})
            if route == "detail":
                return self.answer_json(200, {"data": self.detail(job)})
            del state.jobs[job_id]
            return self.answer(204)

    do_GET = do_POST = do_DELETE = handle_any

    def route(self, segments):
        """("submit" | "status" | "detail" | "delete" | None, job id)"""
        if segments[:3] != ["", "v1", "transcriptions"]:
            return None, None
        rest = segments[3:]
        if not rest and self.command == "POST":
            return "submit", None
        if len(rest) == 2 and rest[1] == "status" and self.command == "GET":
            return "status", rest[0]
        if len(rest) == 1 and self.command in ("GET", "DELETE"):
            return ("detail" if self.command == "GET" else "delete"), rest[0]
        return None, None

    def fail(self, fault):
        time.sleep(fault.get("delay", 0))
        if fault.get("drop"):
            return self.drop()
        if "json" in fault:
            return self.answer_json(fault.get("status", 500), fault["json"])
        return self.answer(fault.get("status", 500), fault.get("body", ""))

    def submit(self, parts):
        state = self.server.state
        named = {part["name"]: part for part in parts or []}
        upload = named.get("file")
        if upload is None or upload["filename"] is None:
            return self.answer_json(422, problem("missing-file", "Unprocessable Entity", "no file part"))
        if "model" not in named or "language" not in named:
            return self.answer_json(422, problem("missing-field", "Unprocessable Entity", "model and language needed"))
        with state.lock:
            script = state.table.get(upload["filename"], {})
            job_id = script.get("id", f"job-{state.next_job}")
            state.next_job += 1
            state.jobs[job_id] = {
                "file_name": upload["filename"],
                "statuses": script.get("statuses", DEFAULT_STATUSES),
                "polls": 0,
                "status": None,
                "script": script,
            }
        return self.answer_json(202, {"data": {"id": job_id}})

    def detail(self, job):
        script = job["script"]
        if "detail" in script:
            return script["detail"]
        if job["status"] == "completed":
            words = script.get("words", words_from_file_name(job["file_name"]))
            return {"errorMessage": None, "resultJson": {"words": words}}
        if job["status"] == "failed":
            return {"errorMessage": script.get("errorMessage", "transcription failed"), "resultJson": None}
        return {"errorMessage": None, "resultJson": None}

    def control(self, command, body):
        state = self.server.state
        with state.lock:
            if command == "requests" and self.command == "GET":
                return self.answer_json(200, state.requests)
            if command == "jobs" and self.command == "GET":
                return self.answer_json(200, {job_id: {key: job[key] for key in ("file_name", "polls", "status")}
                                              for job_id, job in state.jobs.items()})
            if command == "jobs" and self.command == "POST":
                state.table.update(json.loads(body))
                return self.answer(204)
            if command == "faults" and self.command == "POST":
                state.faults.extend(json.loads(body))
                return self.answer(204)
            if command == "reset" and self.command == "POST":
                state.jobs, state.faults, state.table, state.requests = {}, [], {}, []
                state.next_job = 1
                return self.answer(204)
        return self.answer(404, "no such control")


def load(path, empty):
    if not path:
        return empty
    with open(path) as f:
        return json.load(f)


if __name__ == "__main__":
    parser = local_http.argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--api-key", default="test-key", help='the bearer key it accepts (default "test-key")')
    parser.add_argument("--jobs", help="JSON job table by uploaded file name (see above)")
    parser.add_argument("--faults", help="JSON fault list (see above)")
    args = parser.parse_args()
    local_http.serve(Handler, args, State(args.api_key, load(args.jobs, {}), load(args.faults, [])))
