"""Ports on 127.0.0.1: free ones for servers that must be told their port, and waiting until a
started server listens."""

from __future__ import annotations

import socket
import subprocess
import time

START_TIMEOUT = 15


def free_ports(count: int) -> list[int]:
    """`count` distinct ports on 127.0.0.1 where nothing listens at the moment of asking. All
    are held open together while they are picked, so no two are the same."""
    probes = [socket.socket() for _ in range(count)]
    try:
        for probe in probes:
            probe.bind(("127.0.0.1", 0))
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def free_port() -> int:
    """A port on 127.0.0.1 where nothing listens, so connections to it are refused until a
    server takes it."""
    return free_ports(1)[0]


def wait_until_listening(port: int, process: subprocess.Popen | None = None) -> None:
    """Returns once 127.0.0.1:`port` takes connections; fails when `process` ends first or
    nothing listens within START_TIMEOUT seconds."""
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"server exited with status {process.returncode} before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


def stop_process(process: subprocess.Popen, grace: float = 10) -> None:
    """Ends a server the tests started: asked to stop first, killed when it has not within
    `grace` seconds, and waited for either way."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def logged_once(read_log, complete, seconds: float = 2) -> list:
    """What `read_log()` gives once `complete` holds for it, or after `seconds`: a server such
    as nginx logs a request when it has finished with it, which may be a moment after its reply
    reached the client."""
    deadline = time.monotonic() + seconds
    while True:
        lines = read_log()
        if complete(lines) or time.monotonic() > deadline:
            return lines
        time.sleep(0.02)
