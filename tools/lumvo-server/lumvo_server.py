#!/usr/bin/env python3
"""A small local lumvo service for development, tests and the demo.

It speaks the upload API tovrel uses (POST /api/upload with a URL-encoded form), stores the
images in a directory, serves them back, and remembers every request so that tests can check
exactly what the client sent. Python standard library only.
"""

from __future__ import annotations

import argparse
import base64
import binascii
import gzip
import itertools
import json
import mimetypes
import os
import re
import signal
import socket
import sys
import threading
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SENDER = "lumvo-server/1.0"
API_VERSION = "1.6.0"
UPLOAD_PATH = "/api/upload"
REQUESTS_PATH = "/_requests"
# Bodies up to this size are kept verbatim in the request log; larger ones only by length.
LOGGED_BODY_LIMIT = 1 << 20
# The largest body the server takes: it holds each body in memory while it decodes it.
BODY_LIMIT = 1 << 30
# A body is read in pieces, so that memory grows with what arrives, not with what is announced.
READ_PIECE = 1 << 20
# The names store() makes; a file of such a name in the storage directory is an image stored
# before, also by an earlier run of the server.
STORED_NAME = re.compile(r"\d{6}-[0-9a-f]{12}(\.[a-z0-9]{1,10})?")


class lumvoState:
    """What the server remembers: its settings, the stored images and the request log."""

    def __init__(self, storage: str, token: str | None, use_gzip: bool):
        self.storage = storage
        self.token = token
        self.use_gzip = use_gzip
        self.lock = threading.Lock()
        self.stored: dict[str, str] = {}  # served name -> path on disk
        self.requests: list[dict] = []
        self.counter = itertools.count(1)

    def record(self, entry: dict) -> None:
        with self.lock:
            self.requests.append(entry)

    def request_log(self) -> list[dict]:
        with self.lock:
            return list(self.requests)

    def store(self, filename: str, data: bytes) -> str:
        """Writes `data` under a new name that keeps only a plain extension of `filename`, so no
        client-chosen name can reach outside the storage directory."""
        name = f"{next(self.counter):06d}-{uuid.uuid4().hex[:12]}{safe_extension(filename)}"
        path = os.path.join(self.storage, name)
        with open(path, "xb") as out:
            out.write(data)
        with self.lock:
            self.stored[name] = path
        return name

    def stored_path(self, name: str) -> str | None:
        with self.lock:
            path = self.stored.get(name)
        if path is None and STORED_NAME.fullmatch(name):
            kept = os.path.join(self.storage, name)
            if os.path.isfile(kept):
                return kept
        return path

    def authorized(self, authorization: str | None) -> bool:
        """Whether a request with this Authorization header may upload and read the log. A
        header's value reaches the server without its trailing blanks, so an empty token comes
        as the bare word."""
        if self.token is None:
            return True
        return (authorization or "").rstrip() == f"LinkToken {self.token}".rstrip()


def http_origin(host: str, port: int) -> str:
    """The http address of a listening host and port, an IPv6 address in brackets."""
    return f"http://[{host}]:{port}" if ":" in host else f"http://{host}:{port}"


def safe_extension(filename: str) -> str:
    """The extension of the file's own name when it is short and alphanumeric, else none."""
    own_name = re.split(r"[/\\]", filename)[-1]
    extension = os.path.splitext(own_name)[1]
    if re.fullmatch(r"\.[A-Za-z0-9]{1,10}", extension):
        return extension.lower()
    return ""


def reply_record(code: int, msg: str, filename: str = "", src: str = "",
                 tpl: dict | None = None) -> dict:
    return {"code": code, "msg": msg, "filename": filename, "sender": SENDER,
            "api": API_VERSION, "src": src, "tpl": tpl}


def link_templates(filename: str, src: str) -> dict:
    return {
        "URL": src,
        "Markdown": f"![{filename}]({src})",
        "HTML": f'<img src="{src}" alt="{filename}">',
        "rST": f".. image:: {src}",
    }


class lumvoHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps connections alive, as the real service does
    server_version = "lumvo-server/1.0"
    state: lumvoState  # set on the subclass made by make_server

    def log_message(self, format: str, *args) -> None:  # noqa: A002 - name fixed by the base
        if self.server.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))

    # --- request handling -------------------------------------------------------------------

    def announced_length(self) -> int | None:
        """The body length the Content-Length header announces (0 without one), or None when
        it is no length at all."""
        text = (self.headers.get("Content-Length") or "0").strip()
        if not (text.isascii() and text.isdigit()):
            return None
        digits = text.lstrip("0")
        # Longer than the limit's own digits is over the limit, and too long for int() besides.
        return int(digits or "0") if len(digits) <= len(str(BODY_LIMIT)) else BODY_LIMIT + 1

    def read_body(self, announced: int) -> bytes:
        """Up to `announced` bytes of the body: fewer when the client stops sending."""
        body = bytearray()
        while len(body) < announced:
            piece = self.rfile.read1(min(READ_PIECE, announced - len(body)))
            if not piece:
                break
            body += piece
        return bytes(body)

    def refuse_body(self, message: str, status: int = 400) -> None:
        """Answers `status` and closes the connection, as what is left of it cannot be trusted
        to hold a next request. A client that has gone does not get the answer."""
        self.close_connection = True
        try:
            self.send_json(status, reply_record(status, message))
        except OSError:
            pass

    def log_request_entry(self, body: bytes) -> None:
        self.state.record({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_length": len(body),
            "body": body.decode("latin-1") if len(body) <= LOGGED_BODY_LIMIT else None,
        })

    def do_POST(self) -> None:
        announced = self.announced_length()
        if announced is None:
            self.log_request_entry(b"")
            self.refuse_body("invalid Content-Length")
            return
        if announced > BODY_LIMIT:
            self.log_request_entry(b"")
            self.refuse_body(f"the body is larger than {BODY_LIMIT} bytes", status=413)
            return
        body = self.read_body(announced)
        self.log_request_entry(body)
        if len(body) < announced:
            # The client stopped sending: part of an image is no image, so nothing is stored.
            self.refuse_body(f"the body ended after {len(body)} of its {announced} bytes")
            return
        if urllib.parse.urlsplit(self.path).path != UPLOAD_PATH:
            self.send_json(404, reply_record(404, "not found"))
            return
        self.handle_upload(body)

    def do_GET(self) -> None:
        path = urllib.parse.urlsplit(self.path).path
        if path == REQUESTS_PATH:
            # The log holds every request's headers, LinkTokens among them: only for those
            # who hold the token themselves.
            if not self.state.authorized(self.headers.get("Authorization")):
                self.send_json(401, reply_record(401, "invalid LinkToken"))
                return
            self.send_json(200, self.state.request_log())
            return
        self.log_request_entry(b"")
        stored = self.state.stored_path(urllib.parse.unquote(path.lstrip("/")))
        if stored is None:
            self.send_json(404, reply_record(404, "not found"))
            return
        with open(stored, "rb") as image:
            data = image.read()
        content_type = mimetypes.guess_type(stored)[0] or "application/octet-stream"
        self.send_bytes(200, data, content_type)

    def handle_upload(self, body: bytes) -> None:
        if not self.state.authorized(self.headers.get("Authorization")):
            self.send_json(401, reply_record(401, "invalid LinkToken"))
            return
        form = dict(urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                           encoding="utf-8", errors="replace"))
        filename = form.get("filename", "")
        if "lumvo" not in form:
            self.send_json(400, reply_record(400, "missing form key lumvo", filename))
            return
        try:
            data = base64.b64decode(form["lumvo"], validate=True)
        except (binascii.Error, ValueError):
            self.send_json(400, reply_record(400, "lumvo is not valid base64", filename))
            return
        if "reject" in filename:
            self.send_json(200, reply_record(1, "rejected by server", filename))
            return
        name = self.state.store(filename, data)
        # The address the client reached the server at: one listening on all addresses
        # (0.0.0.0) is reached at one of its own.
        src = f"{http_origin(*self.connection.getsockname()[:2])}/{name}"
        self.send_json(200, reply_record(0, "success", filename, src,
                                         link_templates(filename, src)))

    # --- replies ----------------------------------------------------------------------------

    def send_json(self, status: int, value) -> None:
        text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
        self.send_bytes(status, text.encode("utf-8"), "application/json; charset=utf-8")

    def send_bytes(self, status: int, data: bytes, content_type: str) -> None:
        accepts_gzip = "gzip" in (self.headers.get("Accept-Encoding") or "").lower()
        encode = self.state.use_gzip and accepts_gzip
        if encode:
            data = gzip.compress(data)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        if encode:
            self.send_header("Content-Encoding", "gzip")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)


class lumvoHTTPServer(ThreadingHTTPServer):
    # A client uploading a whole album opens hundreds of connections at once; the default
    # listen backlog of five would have the kernel reset most of them.
    request_queue_size = 2048


def make_server(host: str, port: int, state: lumvoState, verbose: bool) -> ThreadingHTTPServer:
    handler = type("boundHandler", (lumvoHandler,), {"state": state})
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    server_class = type("boundServer", (lumvoHTTPServer,), {"address_family": family})
    server = server_class((host, port), handler)
    server.daemon_threads = True
    server.verbose = verbose
    return server


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Local lumvo upload service.")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--port", type=int, default=0, help="port; 0 picks a free one")
    parser.add_argument("--storage", required=True, help="directory for the stored images")
    parser.add_argument("--token", default=None, help="LinkToken the uploads must carry")
    parser.add_argument("--gzip", action="store_true",
                        help="gzip-encode replies to requests that accept gzip")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    return parser.parse_args(argv)


def main(argv: list[str]) -> int:
    arguments = parse_arguments(argv)
    if not os.path.isdir(arguments.storage):
        print(f"storage directory does not exist: {arguments.storage}", file=sys.stderr)
        return 2
    state = lumvoState(arguments.storage, arguments.token, arguments.gzip)
    server = make_server(arguments.host, arguments.port, state, arguments.verbose)

    def stop(_signum, _frame) -> None:
        # shutdown() waits for serve_forever() to return, so it must run on another thread.
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"listening on {http_origin(*server.server_address[:2])}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)  # a short poll makes stopping quick
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
