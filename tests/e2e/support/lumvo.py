"""The bundled local lumvo server on a port it picks, and the small PNG images the tests upload."""

from __future__ import annotations

import json
import pathlib
import struct
import subprocess
import sys
import threading
import urllib.request
import zlib

from support.ports import stop_process

ROOT = pathlib.Path(__file__).resolve().parents[3]
SERVER_SCRIPT = ROOT / "tools" / "lumvo-server" / "lumvo_server.py"
TOKEN = "test-token-4f2a"
START_TIMEOUT = 15


class LumvoServer:
    """A running server: its address, token and storage directory, and its request log."""

    def __init__(self, process: subprocess.Popen, url: str, token: str | None,
                 storage: pathlib.Path):
        self.process = process
        self.url = url
        self.token = token
        self.storage = storage

    def requests(self) -> list[dict]:
        """Every request the server saw (method, path, headers as [name, value] pairs,
        body_length, body), oldest first."""
        asking = urllib.request.Request(self.url + "/_requests")
        if self.token is not None:
            asking.add_header("Authorization", f"LinkToken {self.token}")
        with urllib.request.urlopen(asking, timeout=10) as reply:
            return json.loads(reply.read())

    def uploads(self) -> list[dict]:
        return [r for r in self.requests() if r["method"] == "POST"]

    def stop(self) -> None:
        stop_process(self.process, grace=5)
        if self.process.stdout:
            self.process.stdout.close()


def start_lumvo_server(storage: pathlib.Path, token: str | None = TOKEN,
                       use_gzip: bool = False, host: str = "127.0.0.1") -> LumvoServer:
    """Starts the server on `host` on a port it picks and waits until it listens; its `url`
    is on the loopback address of the host's family whatever it listens on."""
    storage.mkdir(parents=True, exist_ok=True)
    command = [sys.executable, str(SERVER_SCRIPT), "--host", host, "--port", "0",
               "--storage", str(storage)]
    if token is not None:
        command += ["--token", token]
    if use_gzip:
        command.append("--gzip")
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                               text=True)
    first_line: list[str] = []
    reader = threading.Thread(target=lambda: first_line.append(process.stdout.readline()),
                              daemon=True)
    reader.start()
    reader.join(START_TIMEOUT)
    line = first_line[0].strip() if first_line else ""
    if not line.startswith("listening on "):
        process.kill()
        process.wait()
        raise RuntimeError(f"lumvo server did not start (first line: {line!r})")
    port = line.rsplit(":", 1)[1]
    loopback = "[::1]" if ":" in host else "127.0.0.1"
    return LumvoServer(process, f"http://{loopback}:{port}", token, storage)


def png_bytes(width: int = 4, height: int = 3, seed: int = 0) -> bytes:
    """A valid RGB PNG whose pixels depend on `seed`, so different seeds give different files."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    def pixel(x: int, y: int) -> bytes:
        return bytes(((x * 40 + seed * 7) % 256, (y * 60 + seed * 13) % 256, (seed * 31) % 256))

    # Each scanline starts with filter type 0 (none).
    rows = b"".join(b"\x00" + b"".join(pixel(x, y) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def write_png(path: pathlib.Path, seed: int = 0, width: int = 4, height: int = 3) -> pathlib.Path:
    path.write_bytes(png_bytes(width, height, seed))
    return path
