"""Ports on 127.0.0.1: free ones for servers that must be told their port, and waiting until a
started server listens."""

from __future__ import annotations

import os
import pathlib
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


def listening_inodes(port: int) -> set[str]:
    """The socket inodes listening on `port` of any local address, from /proc/net."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = pathlib.Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:  # LISTEN
                inodes.add(fields[9])
    return inodes


def process_tree(pid: int) -> list[int]:
    """`pid` and every process below it."""
    tree, pending = [], [pid]
    while pending:
        current = pending.pop()
        tree.append(current)
        for task in pathlib.Path(f"/proc/{current}/task").glob("*/children"):
            try:
                pending.extend(int(child) for child in task.read_text().split())
            except OSError:
                pass
    return tree


def listens_itself(process: subprocess.Popen, port: int) -> bool:
    """Whether a socket listening on `port` belongs to `process` or a process it started."""
    sockets = {f"socket:[{inode}]" for inode in listening_inodes(port)}
    for pid in process_tree(process.pid):
        try:
            descriptors = list(pathlib.Path(f"/proc/{pid}/fd").iterdir())
        except OSError:
            continue
        for descriptor in descriptors:
            try:
                if os.readlink(descriptor) in sockets:
                    return True
            except OSError:
                pass
    return False


def wait_until_listening(port: int, process: subprocess.Popen | None = None) -> None:
    """Returns once 127.0.0.1:`port` takes connections, and with `process`, once the listener
    is that process's own: a free port may be taken by another test's server or connection
    before `process` binds it, which `process` then fails to do. Fails when `process` ends
    first or it does not listen within START_TIMEOUT seconds."""
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"server exited with status {process.returncode} before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                if process is None or listens_itself(process, port):
                    return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError(f"nothing of its own listens on 127.0.0.1:{port}")


START_ATTEMPTS = 4


def start_listening(start, count: int = 1) -> tuple[subprocess.Popen, list[int]]:
    """Starts a server on `count` free ports: `start(ports)` starts it, to listen on ports[0]
    (and whichever others it is told), and returns its process. Returns that process and the
    ports once it listens. A port found free may be taken by another test's server or connection
    before the server binds it, which it then fails to do: a server that does not come to
    listen is stopped and started again on other ports, START_ATTEMPTS times in all, and the
    last failure is raised."""
    for attempt in range(START_ATTEMPTS):
        ports = free_ports(count)
        process = start(ports)
        try:
            wait_until_listening(ports[0], process)
            return process, ports
        except RuntimeError:
            stop_process(process)
            if process.stderr is not None:
                process.stderr.close()
            if attempt + 1 == START_ATTEMPTS:
                raise
    raise AssertionError("unreachable")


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
