"""One HTTP request as a test server received it, kept exactly as it arrived, and the reading of
requests from a connection's bytes."""

from __future__ import annotations

import dataclasses
import urllib.parse
from typing import Optional


@dataclasses.dataclass
class Request:
    """The request line's method and target, the header lines in order and unchanged (without
    their line breaks), and the body."""

    method: str
    target: str
    header_lines: list[bytes]
    body: bytes = b""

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
        return dict(urllib.parse.parse_qsl(self.body.decode("latin-1"), keep_blank_values=True))


def parse_head(head: bytes) -> Request:
    """The request line and header lines of `head` (which ends before the blank line), with an
    empty body; lines may end in CR LF or in LF alone."""
    lines = [line.rstrip(b"\r") for line in head.split(b"\n")]
    method, target, _ = lines[0].decode("latin-1").split(" ", 2)
    return Request(method, target, [line for line in lines[1:] if line])


def read_request(reader) -> Optional[Request]:
    """Reads one whole request from the binary stream `reader` (a socket's makefile): the head,
    then the body by its Content-Length or its chunks. None when the client closed first."""
    head = reader.readline()
    if not head:
        return None
    while True:
        line = reader.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        head += line
    request = parse_head(head.rstrip(b"\r\n"))
    length = request.header("Content-Length")
    if length is not None:
        request.body = reader.read(int(length))
    elif (request.header("Transfer-Encoding") or "").lower() == "chunked":
        request.body = read_chunked(reader)
    return request


def read_chunked(reader) -> bytes:
    body = b""
    while True:
        size = int(reader.readline().split(b";")[0], 16)
        if size == 0:
            reader.readline()
            return body
        body += reader.read(size)
        reader.readline()
