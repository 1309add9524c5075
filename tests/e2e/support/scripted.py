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
import ssl
import threading
import time
from typing import Callable, Optional, Union

from support.requests import Request, read_request

# How long a scripted wait (a delay or a barrier) may last at most, so no test can hang.
LONGEST_WAIT = 20.0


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
    """The server. `script(path, behaviour)` decides the reply for a path; other paths get what
    `answer_others` chose, by default a successful upload record naming the uploaded file. With
    a `tls` context it speaks HTTPS."""

    def __init__(self, tls: Optional[ssl.SSLContext] = None) -> None:
        self._tls = tls
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(512)
        self._listener.settimeout(0.1)  # so the accept loop notices a stop
        self.port = self._listener.getsockname()[1]
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        self._lock = threading.Condition()
        self._requests: list[Request] = []
        self._routes: dict[str, Behaviour] = {}
        self._others: Behaviour = self.default_reply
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

    def answer_others(self, behaviour: Behaviour) -> None:
        """The reply for every path that has no script of its own."""
        with self._lock:
            self._others = behaviour

    @property
    def requests(self) -> list[Request]:
        with self._lock:
            return list(self._requests)

    def uploads(self) -> list[Request]:
        """The POST requests, oldest first."""
        return [request for request in self.requests if request.method == "POST"]

    def forms(self) -> list[dict[str, str]]:
        """The decoded forms of the POST requests, oldest first."""
        return [request.form() for request in self.uploads()]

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
        if self._tls is not None:
            # The handshake happens here, in the connection's thread, so one the client refuses
            # ends only that connection.
            try:
                connection = self._tls.wrap_socket(connection, server_side=True)
            except (OSError, ssl.SSLError):
                connection.close()
                return
            with self._lock:
                self._connections.append(connection)
        reader = connection.makefile("rb")
        try:
            while not self._stopping.is_set():
                request = read_request(reader)
                if request is None:
                    return
                with self._lock:
                    self._requests.append(request)
                    self._in_flight += 1
                    self.peak_in_flight = max(self.peak_in_flight, self._in_flight)
                    self._lock.notify_all()
                    behaviour = self._routes.get(request.path, self._others)
                try:
                    if isinstance(behaviour, Reply):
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


def records_by_filename(records: dict[str, dict],
                        otherwise: Optional[dict] = None) -> Callable[[Request], Reply]:
    """Answers each upload with the record given for the file name its form carries, and any
    other with `otherwise` (by default a refusal with code 404)."""
    refusal = otherwise if otherwise is not None else {"code": 404, "msg": "unknown file"}

    def reply(request: Request) -> Reply:
        return Reply(body=records.get(request.form().get("filename", ""), refusal))
    return reply
