"""Misbehaving upload servers for the fault tests, written on raw sockets so that every byte
and every way of ending a connection is under the test's control: resets in the middle of the
request, replies cut short, replies that trickle, compressed replies that expand enormously,
redirect loops and TLS endpoints with certificates that must be refused.

Every server listens on 127.0.0.1 on a port the system picks, and every wait a handler does is
bounded, so a server stops by itself when its fixture ends, also when a test fails.
"""

from __future__ import annotations

import gzip
import json
import socket
import ssl
import struct
import threading
import time
import urllib.parse
import zlib
from typing import Callable, Optional

from support.requests import Request, parse_head

# No socket operation of a handler waits longer than this, and no trickle lasts longer.
LONGEST_WAIT = 30.0


class connection:
    """One accepted connection with buffered reading."""

    def __init__(self, sock: socket.socket, server: "faultServer"):
        self.sock = sock
        self.server = server
        self.buffer = b""

    def _fill(self) -> bool:
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buffer += data
        return True

    def read_head(self) -> Optional[Request]:
        """Reads the request line and headers; None when the client closed first."""
        while b"\r\n\r\n" not in self.buffer:
            if not self._fill():
                return None
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return parse_head(head)

    def read_bytes(self, count: int) -> bytes:
        while len(self.buffer) < count:
            if not self._fill():
                raise ConnectionError("the client closed inside the body")
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def read_large(self, count: int) -> bytes:
        """read_bytes for a body of many MiB, gathered in pieces rather than grown by copying."""
        pieces = [self.buffer[:count]]
        left = count - len(pieces[0])
        self.buffer = self.buffer[count:]
        while left > 0:
            data = self.sock.recv(min(left, 1 << 20))
            if not data:
                raise ConnectionError("the client closed inside the body")
            pieces.append(data)
            left -= len(data)
        return b"".join(pieces)

    def read_request(self) -> Optional[Request]:
        """Reads one whole request (the body by its Content-Length) and records it."""
        incoming = self.read_head()
        if incoming is None:
            return None
        incoming.body = self.read_bytes(int(incoming.header("Content-Length") or 0))
        self.server.record(incoming)
        return incoming

    def send(self, data: bytes) -> None:
        self.sock.sendall(data)

    def reset(self) -> None:
        """Closes with SO_LINGER 0, so the client gets a TCP reset instead of an orderly end."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def wait(self, seconds: float) -> bool:
        """Sleeps up to `seconds`; False when the server is stopping."""
        return not self.server.stopping.wait(min(seconds, LONGEST_WAIT))


# A reply is given the connection and the request it has read in full, and answers it; it
# returns True when the connection should carry on with the next request.
Reply = Callable[[connection, Request], bool]
# A handler takes over a fresh connection entirely.
Handler = Callable[[connection], None]


def head(status: str, headers: list[tuple[str, str]]) -> bytes:
    lines = [f"HTTP/1.1 {status}"] + [f"{name}: {value}" for name, value in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def json_reply(status: str, value) -> bytes:
    body = json.dumps(value).encode()
    return head(status, [("Content-Type", "application/json"),
                         ("Content-Length", str(len(body)))]) + body


def success_record(filename: str) -> dict:
    src = f"http://127.0.0.1/i/{filename}"
    return {"code": 0, "msg": "success", "filename": filename, "sender": "fault-server",
            "api": "1.6.0", "src": src, "tpl": {"URL": src}}


# --- Replies -----------------------------------------------------------------------------------

def answer(conn: connection, incoming: Request) -> bool:
    """A successful upload record naming the uploaded file."""
    conn.send(json_reply("200 OK", success_record(incoming.form().get("filename", ""))))
    return True


def html_page(conn: connection, incoming: Request) -> bool:
    """A web page where the upload record should be."""
    body = b"<html><body>Service unavailable</body></html>"
    conn.send(head("200 OK", [("Content-Type", "text/html"), ("Content-Length", str(len(body)))])
              + body)
    return True


def empty_reply(conn: connection, incoming: Request) -> bool:
    conn.send(head("200 OK", [("Content-Type", "application/json"), ("Content-Length", "0")]))
    return True


def headers_then_close(conn: connection, incoming: Request) -> bool:
    """Promises 100 bytes of body, sends none of them and ends the connection."""
    conn.send(head("200 OK", [("Content-Type", "application/json"), ("Content-Length", "100")]))
    return False


def truncated_chunked(conn: connection, incoming: Request) -> bool:
    """One chunk of a JSON record, then the end of the connection without the last chunk."""
    chunk = b'{"code":0,"msg":"'
    conn.send(head("200 OK", [("Content-Type", "application/json"),
                              ("Transfer-Encoding", "chunked")])
              + b"%x\r\n%s\r\n" % (len(chunk), chunk))
    return False


def trickle(conn: connection, incoming: Request) -> bool:
    """The headers, then one byte of the promised body per second until the client gives up."""
    body = b'{"msg":"' + b" " * 200
    conn.send(head("200 OK", [("Content-Type", "application/json"),
                              ("Content-Length", str(len(body) + 2))]))
    deadline = time.monotonic() + LONGEST_WAIT
    for byte in body:
        if time.monotonic() > deadline or not conn.wait(1.0):
            break
        conn.send(bytes([byte]))
    return False


def silence(conn: connection, incoming: Request) -> bool:
    """Reads the request and never answers."""
    conn.wait(LONGEST_WAIT)
    return False


def delayed(seconds: float, reply: Reply) -> Reply:
    def delayed_reply(conn: connection, incoming: Request) -> bool:
        return conn.wait(seconds) and reply(conn, incoming)
    return delayed_reply


def reset_after_request(conn: connection, incoming: Request) -> bool:
    conn.reset()
    return False


def close_after_request(conn: connection, incoming: Request) -> bool:
    """Ends the connection in order, without a word of reply."""
    return False


def redirect(status: str, targets: dict[str, str]) -> Reply:
    """Answers a request for a path in `targets` with a redirect to the path it maps to."""
    def redirect_reply(conn: connection, incoming: Request) -> bool:
        location = targets[urllib.parse.urlsplit(incoming.target).path]
        conn.send(head(status, [("Location", location), ("Content-Length", "0")]))
        return True
    return redirect_reply


def by_filename(replies: dict[str, Reply], default: Reply = answer) -> Reply:
    """Picks the reply by the file name the upload form carries."""
    def chosen(conn: connection, incoming: Request) -> bool:
        return replies.get(incoming.form().get("filename", ""), default)(conn, incoming)
    return chosen


def by_path(replies: dict[str, Reply]) -> Reply:
    """Picks the reply by the path of the request."""
    def chosen(conn: connection, incoming: Request) -> bool:
        return replies[urllib.parse.urlsplit(incoming.target).path](conn, incoming)
    return chosen


# A JSON text whose one string is `size` blanks long: `{"msg":"   ...   "}`.
BOMB_PREFIX = b'{"msg":"'
BOMB_SUFFIX = b'"}'
BOMB_BLOCK = 1 << 20


def gzip_bomb(size: int = 2 << 30) -> bytes:
    """A gzip stream of about a thousandth of `size` that inflates to a JSON text of `size`
    blanks in a string. After a full flush a block of blanks compresses to the same bytes every
    time and refers to nothing before it, so the stream repeats that one segment instead of
    compressing gigabytes; the end, compressed after two blocks, is valid after any number."""
    blocks = size // BOMB_BLOCK
    blanks = b" " * BOMB_BLOCK
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    start = compressor.compress(BOMB_PREFIX) + compressor.flush(zlib.Z_FULL_FLUSH)
    segment = compressor.compress(blanks) + compressor.flush(zlib.Z_FULL_FLUSH)
    again = compressor.compress(blanks) + compressor.flush(zlib.Z_FULL_FLUSH)
    assert segment == again, "a flushed block of blanks no longer compresses the same way"
    end = compressor.compress(BOMB_SUFFIX) + compressor.flush()
    crc = zlib.crc32(BOMB_PREFIX)
    for _ in range(blocks):
        crc = zlib.crc32(blanks, crc)
    crc = zlib.crc32(BOMB_SUFFIX, crc)
    inflated = len(BOMB_PREFIX) + blocks * BOMB_BLOCK + len(BOMB_SUFFIX)
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"
    trailer = struct.pack("<II", crc & 0xFFFFFFFF, inflated & 0xFFFFFFFF)
    return header + start + segment * blocks + end + trailer


def compressed(body: bytes) -> Reply:
    """Sends `body` as a gzip-encoded reply, for as long as the client reads it."""
    def compressed_reply(conn: connection, incoming: Request) -> bool:
        conn.send(head("200 OK", [("Content-Type", "application/json"),
                                  ("Content-Encoding", "gzip"),
                                  ("Content-Length", str(len(body)))]))
        conn.send(body)
        return False
    return compressed_reply


def raw_reply(status: str, headers: list[tuple[str, str]], body: bytes,
              keep_alive: bool = True) -> Reply:
    """Sends exactly this status, these headers and this body, with nothing added."""
    def fixed_reply(conn: connection, incoming: Request) -> bool:
        conn.send(head(status, headers) + body)
        return keep_alive
    return fixed_reply


def gzip_members(*parts: bytes) -> bytes:
    """One gzip member per part, one after another, as the gzip format allows."""
    return b"".join(gzip.compress(part) for part in parts)


# --- Handlers ----------------------------------------------------------------------------------

def serve_requests(reply: Reply) -> Handler:
    """Reads requests one after another on the connection and answers each with `reply`."""
    def handler(conn: connection) -> None:
        while not conn.server.stopping.is_set():
            incoming = conn.read_request()
            if incoming is None or not reply(conn, incoming):
                return
    return handler


def reset_inside_body(conn: connection) -> None:
    """Reads the headers and the first bytes of the body, then resets the connection."""
    incoming = conn.read_head()
    if incoming is None:
        return
    conn.server.record(incoming)
    conn.read_bytes(min(16, int(incoming.header("Content-Length") or 0)))
    conn.reset()


def head_before_reading_body(conn: connection) -> None:
    """Sends the head of each reply, with its Content-Length, as soon as the request's head has
    come; reads the whole body only then, and sends the reply's body after it: as application
    servers do that flush the head first."""
    record = json.dumps(success_record("head-first")).encode()
    while not conn.server.stopping.is_set():
        incoming = conn.read_head()
        if incoming is None:
            return
        conn.send(head("200 OK", [("Content-Type", "application/json"),
                                  ("Content-Length", str(len(record)))]))
        incoming.body = conn.read_large(int(incoming.header("Content-Length") or 0))
        conn.server.record(incoming)
        conn.send(record)


def answer_before_reading_body(framing: str, then: str) -> Handler:
    """Sends a whole reply as soon as the request's head has come and never reads the body:
    framed by its Content-Length (`framing` "length") or in chunks ("chunks"); `then` the
    connection is closed a moment later ("close") or kept open, unread ("keep-open"), as a
    server does that refuses an upload before taking it in."""
    record = json.dumps({"code": 7, "msg": "the image is too large", "src": ""}).encode()

    def handler(conn: connection) -> None:
        incoming = conn.read_head()
        if incoming is None:
            return
        conn.server.record(incoming)
        if framing == "length":
            framed = [("Content-Length", str(len(record)))], record
        else:
            framed = [("Transfer-Encoding", "chunked")], (
                b"%x\r\n%s\r\n%x\r\n%s\r\n0\r\n\r\n" % (10, record[:10], len(record) - 10,
                                                          record[10:]))
        conn.send(head("200 OK", [("Content-Type", "application/json"), *framed[0]]) + framed[1])
        conn.wait(0.3 if then == "close" else LONGEST_WAIT)
    return handler


# --- The server --------------------------------------------------------------------------------

class faultServer:
    """A server on 127.0.0.1 that hands each connection to `handler`, in its own thread, over
    TLS when a `tls` context is given. It records every request a handler read in full."""

    def __init__(self, handler: Handler, tls: Optional[ssl.SSLContext] = None):
        self.handler = handler
        self.tls = tls
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self._requests: list[Request] = []
        self._sockets: list[socket.socket] = []
        self._threads: list[threading.Thread] = []
        self.connections = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.listener.settimeout(0.1)  # lets the accept loop see `stopping`
        self.port = self.listener.getsockname()[1]
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        self._acceptor = threading.Thread(target=self._accept_loop, daemon=True)
        self._acceptor.start()

    @property
    def requests(self) -> list[Request]:
        with self.lock:
            return list(self._requests)

    def record(self, incoming: Request) -> None:
        with self.lock:
            self._requests.append(incoming)

    def _accept_loop(self) -> None:
        while not self.stopping.is_set():
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sock.settimeout(LONGEST_WAIT)
            worker = threading.Thread(target=self._serve, args=(sock,), daemon=True)
            with self.lock:
                self.connections += 1
                self._sockets.append(sock)
                self._threads.append(worker)
            worker.start()

    def _serve(self, sock: socket.socket) -> None:
        try:
            if self.tls is not None:
                sock = self.tls.wrap_socket(sock, server_side=True)
                with self.lock:
                    self._sockets.append(sock)
            self.handler(connection(sock, self))
        except (OSError, ConnectionError, ssl.SSLError, ValueError):
            pass  # the client went away or refused the handshake: that is what is tested
        finally:
            sock.close()

    def stop(self) -> None:
        self.stopping.set()
        self._acceptor.join(5)
        self.listener.close()
        with self.lock:
            sockets, threads = list(self._sockets), list(self._threads)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for worker in threads:
            worker.join(5)

    def __enter__(self) -> "faultServer":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()
