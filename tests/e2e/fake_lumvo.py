"""A programmable stand-in for the lumvo upload API, for tests of what tovrel sends and how it
handles what comes back.

It is a small HTTP/1.1 server on 127.0.0.1 (raw sockets, one thread per connection, keep-alive)
that records every request exactly as it arrived: request line, header lines in order and
unchanged, and body. What it answers is scripted per path with `Reply` values or functions of
the request. Everything stops when the fixture ends, also when a test fails.
"""

from __future__ import annotations

import dataclasses
import gzip
import json
import socket
import threading
import time
import urllib.parse
from typing import Callable, Optional, Union

import pytest

# How long a scripted wait (a delay or a barrier) may last at most, so no test can hang.
LONGEST_WAIT = 20.0


@dataclasses.dataclass
class Request:
    """One request as the server received it."""

    method: str
    target: str
    header_lines: list[bytes]  # raw lines without their line break, in order
    body: bytes

    @property
    def path(self) -> str:
        return self.target.split("?", 1)[0]

    @property
    def headers(self) -> list[tuple[str, str]]:
        """(name, value) pairs in order; the value without the blanks after the colon."""
        pairs = []
        for line in self.header_lines:
            name, _, value = line.decode("latin-1").partition(":")
            pairs.append((name, value.lstrip(" \t")))
        return pairs

    def header_values(self, name: str) -> list[str]:
        return [value for key, value in self.headers if key.lower() == name.lower()]

    def header(self, name: str) -> Optional[str]:
        values = self.header_values(name)
        return values[0] if values else None

    def form(self) -> dict[str, str]:
        """The URL-encoded body decoded into a dict."""
        return dict(urllib.parse.parse_qsl(self.body.decode("ascii"), keep_blank_values=True))


@dataclasses.dataclass
class Reply:
    """What the server answers. `body` may be text, bytes or a JSON-able value (dict, list)."""

    status: int = 200
    body: Union[str, bytes, dict, list, None] = None
    headers: list[tuple[str, str]] = dataclasses.field(default_factory=list)
    gzip: bool = False
    delay: float = 0.0  # seconds to wait before answering
    location: Optional[str] = None  # a Location header, for redirects
    wait_for_in_flight: int = 0  # answer only once this many requests have been in hand at once


Behaviour = Union[Reply, Callable[[Request], Reply]]

REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other",
           307: "Temporary Redirect", 308: "Permanent Redirect", 500: "Internal Server Error"}


class FakeLumvo:
    """The server. `script(path, behaviour)` decides the reply for a path; other paths get a
    successful upload record naming the uploaded file."""

    def __init__(self) -> None:
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(512)
        self._listener.settimeout(0.1)  # so the accept loop notices a stop
        self.port = self._listener.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._lock = threading.Condition()
        self._requests: list[Request] = []
        self._routes: dict[str, Behaviour] = {}
        self._in_flight = 0
        self.peak_in_flight = 0  # the most requests in hand at the same time
        self._stopping = threading.Event()
        self._connections: list[socket.socket] = []
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    # --- Scripting and inspection -------------------------------------------------------------

    def script(self, path: str, behaviour: Behaviour) -> None:
        with self._lock:
            self._routes[path] = behaviour

    @property
    def requests(self) -> list[Request]:
        with self._lock:
            return list(self._requests)

    def default_reply(self, request: Request) -> Reply:
        filename = request.form().get("filename", "") if request.method == "POST" else ""
        src = f"{self.url}/i/{filename}"
        return Reply(body={"code": 0, "msg": "ok", "filename": filename, "sender": "fake",
                           "api": "1.6.0", "src": src,
                           "tpl": {"URL": src, "Markdown": f"![{filename}]({src})",
                                   "rST": f".. image:: {src}"}})

    # --- Serving ------------------------------------------------------------------------------

    def _accept_loop(self) -> None:
        while not self._stopping.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            connection.settimeout(None)
            with self._lock:
                self._connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection: socket.socket) -> None:
        reader = connection.makefile("rb")
        try:
            while not self._stopping.is_set():
                request = self._read_request(reader)
                if request is None:
                    return
                with self._lock:
                    self._requests.append(request)
                    self._in_flight += 1
                    self.peak_in_flight = max(self.peak_in_flight, self._in_flight)
                    self._lock.notify_all()
                    behaviour = self._routes.get(request.path)
                try:
                    if behaviour is None:
                        reply = self.default_reply(request)
                    elif isinstance(behaviour, Reply):
                        reply = behaviour
                    else:
                        reply = behaviour(request)
                    self._wait(reply)
                finally:
                    with self._lock:
                        self._in_flight -= 1
                if self._stopping.is_set():
                    return
                connection.sendall(self._encode(reply, request))
        except OSError:
            return
        finally:
            reader.close()
            connection.close()

    def _wait(self, reply: Reply) -> None:
        deadline = time.monotonic() + min(reply.delay, LONGEST_WAIT)
        while time.monotonic() < deadline and not self._stopping.is_set():
            time.sleep(0.02)
        if reply.wait_for_in_flight:
            with self._lock:
                # The peak, not the current count: the first answers sent lower the count.
                self._lock.wait_for(lambda: self.peak_in_flight >= reply.wait_for_in_flight
                                    or self._stopping.is_set(), timeout=LONGEST_WAIT)

    @staticmethod
    def _read_request(reader) -> Optional[Request]:
        request_line = reader.readline()
        if not request_line:
            return None
        method, target, _ = request_line.decode("latin-1").rstrip("\r\n").split(" ", 2)
        lines = []
        while True:
            line = reader.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            lines.append(line.rstrip(b"\r\n"))
        request = Request(method, target, lines, b"")
        length = request.header("Content-Length")
        if length is not None:
            request.body = reader.read(int(length))
        elif (request.header("Transfer-Encoding") or "").lower() == "chunked":
            request.body = FakeLumvo._read_chunked(reader)
        return request

    @staticmethod
    def _read_chunked(reader) -> bytes:
        body = b""
        while True:
            size = int(reader.readline().split(b";")[0], 16)
            if size == 0:
                reader.readline()
                return body
            body += reader.read(size)
            reader.readline()

    @staticmethod
    def _encode(reply: Reply, request: Request) -> bytes:
        body = reply.body
        if body is None:
            body = b""
        elif isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        headers = list(reply.headers)
        if reply.gzip:
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        if reply.location is not None:
            headers.append(("Location", reply.location))
        if not any(name.lower() == "content-type" for name, _ in headers):
            headers.append(("Content-Type", "application/json"))
        headers.append(("Content-Length", str(len(body))))
        head = f"HTTP/1.1 {reply.status} {REASONS.get(reply.status, 'Status')}\r\n"
        head += "".join(f"{name}: {value}\r\n" for name, value in headers)
        return (head + "\r\n").encode("latin-1") + (b"" if request.method == "HEAD" else body)

    def stop(self) -> None:
        self._stopping.set()
        self._thread.join(timeout=5)
        self._listener.close()
        with self._lock:
            self._lock.notify_all()
            connections = list(self._connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()


@pytest.fixture
def fake_lumvo():
    server = FakeLumvo()
    yield server
    server.stop()


@pytest.fixture
def other_fake_lumvo():
    """A second server, for redirects to another port."""
    server = FakeLumvo()
    yield server
    server.stop()
