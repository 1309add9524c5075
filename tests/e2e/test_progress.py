"""The progress line: on a terminal's standard error while a slow run is still uploading after a
second, redrawn in place, erased before any other line and when the run ends; never on a pipe
or in a file, where the output stays exactly as without it. It counts the files' bytes, not the
larger encoded request bodies, and says when everything is sent and the replies are due. The
slow server reads every request body at a fixed rate, so a run of a few megabytes takes a few
seconds."""

from __future__ import annotations

import fcntl
import os
import pty
import re
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

import pytest

from support.faults import answer, connection, delayed, faultServer, head, serve_requests
from support.requests import Request
from support.running import assert_no_secret_leaked, tovrel_command, tovrel_environment

RATE = 4 * 1024 * 1024  # body bytes per second the server reads, on each connection
CHUNK = 32 * 1024
STATUS = re.compile(r"(\d+)/(\d+) files  ([\d.]+ [KMG]?i?B) of ([\d.]+ [KMG]?i?B)  "
                    r"([\d.]+ [KMG]?i?B)/s  (\d+:\d\d left|--:-- left|waiting for the server)")
WAITING = "waiting for the server"
DIAGNOSTIC = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
UNITS = {"B": 1, "KiB": 1024, "MiB": 1024 ** 2, "GiB": 1024 ** 3}


def slow_server(reply) -> faultServer:
    """A server that takes in each request body at RATE, then answers with `reply`."""
    def handler(conn: connection) -> None:
        while True:
            incoming = conn.read_head()
            if incoming is None:
                return
            length = int(incoming.header("Content-Length") or 0)
            body = bytearray()
            while len(body) < length:
                body += conn.read_bytes(min(CHUNK, length - len(body)))
                if not conn.wait(CHUNK / RATE):
                    return
            incoming.body = bytes(body)
            conn.server.record(incoming)
            if not reply(conn, incoming):
                return

    server = faultServer(handler)
    # A small receive window keeps the bytes tovrel counts as sent closer to what was read; the
    # client's send buffer still takes in up to a few megabytes at once.
    server.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    return server


def answer_garbage_for(name: str):
    def reply(conn: connection, incoming: Request) -> bool:
        if incoming.form().get("filename") != name:
            return answer(conn, incoming)
        conn.send(head("200 OK", [("Content-Length", "8")]) + b"no json!")
        return True
    return reply


def images(directory, sizes: dict[str, int]) -> list[str]:
    paths = []
    for name, size in sizes.items():
        path = directory / name
        path.write_bytes(os.urandom(size))
        paths.append(str(path))
    return paths


# The start of a drawn status line: "N/M files".
STATUS_START = re.compile(rb"\d+/\d+ files")


# Runs the command after its first argument as a job of the terminal on standard error, as a
# shell with job control does: the terminal becomes the controlling terminal of a new session
# whose first process group, this one, holds the foreground. With "background" the job runs in
# the background from its start ("command &"); with "moved" it starts in the foreground and is
# moved to the background after 2 s, as Ctrl+Z and "bg" do. With "tostop" set, a background
# job that writes to the terminal is stopped. Ends with the job's status, a signal's as the
# shell gives it.
BACKGROUND_JOB = """\
import fcntl, os, signal, subprocess, sys, termios, time
os.setsid()
fcntl.ioctl(2, termios.TIOCSCTTY, 0)
settings = termios.tcgetattr(2)
settings[3] |= termios.TOSTOP
termios.tcsetattr(2, termios.TCSANOW, settings)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # so that this group may take the terminal back
job = subprocess.Popen(sys.argv[2:], process_group=0,
                       preexec_fn=lambda: signal.signal(signal.SIGTTOU, signal.SIG_DFL))
if sys.argv[1] == "moved":
    os.tcsetpgrp(2, job.pid)
    time.sleep(2)
    os.tcsetpgrp(2, os.getpgrp())
status = job.wait()
sys.exit(status if status >= 0 else 128 - status)
"""


class terminalRun:
    """tovrel run with standard error on a pseudo-terminal COLUMNS wide and standard output on
    a pipe; the terminal's bytes are kept with the time each arrived."""

    def __init__(self, args, columns=120, timeout=60.0, narrowed_to=None, signalled=None,
                 background=None, held=False):
        """With `narrowed_to`, the terminal is made that narrow once the first line is drawn;
        `narrowed_at` is then when. With `signalled`, that signal is sent to tovrel then. With
        `background` ("background" or "moved"), tovrel runs as a job of the terminal that is
        in the background from its start or from 2 s on (see BACKGROUND_JOB).
        With `held`, the terminal's output is held (Ctrl+S) before the signal is sent."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        started = time.monotonic()
        environment = tovrel_environment()
        command = [*tovrel_command(), *args]
        if background:
            command = [sys.executable, "-c", BACKGROUND_JOB, background, *command]
        # No core file from SIGQUIT in the current directory.
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=slave, env=environment,
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE,
                                                                         (0, 0)))
        os.close(slave)
        self.chunks: list[tuple[float, bytes]] = []
        self.narrowed_at = None
        deadline = started + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], deadline - time.monotonic())
            if not ready:
                break
            try:
                data = os.read(master, 65536)
            except OSError:  # the terminal's last writer has gone
                break
            if not data:
                break
            self.chunks.append((time.monotonic() - started, data))
            if narrowed_to and self.narrowed_at is None and STATUS_START.search(data):
                fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, narrowed_to, 0, 0))
                self.narrowed_at = time.monotonic() - started
            if signalled and STATUS_START.search(data):
                if held:
                    os.write(master, b"\x13")  # Ctrl+S: the terminal takes no more output
                    time.sleep(0.2)
                process.send_signal(signalled)
                signalled = None
        os.close(master)
        try:
            self.stdout, _ = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            pytest.fail(f"tovrel did not end within {timeout:.0f} s and 10 s more")
        self.status = process.returncode
        assert_no_secret_leaked(b"".join(data for _, data in self.chunks), args, environment)

    @property
    def stream(self) -> str:
        return b"".join(data for _, data in self.chunks).decode()

    def screen(self) -> list[str]:
        """The lines a terminal shows at the end: carriage returns overwrite in place."""
        lines, column = [""], 0
        for char in self.stream:
            if char == "\r":
                column = 0
            elif char == "\n":
                lines.append("")
                column = 0
            else:
                line = lines[-1].ljust(column)
                lines[-1] = line[:column] + char + line[column + 1:]
                column += 1
        lines = [line.rstrip() for line in lines]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def status_draws(self) -> list[tuple[float, re.Match]]:
        """Each status line drawn, with the time its bytes arrived."""
        draws = []
        for arrived, data in self.chunks:
            for piece in re.split(r"[\r\n]", data.decode()):
                match = STATUS.fullmatch(piece.rstrip(" "))
                if match:
                    draws.append((arrived, match))
        return draws


def byte_count(text: str) -> float:
    number, unit = text.split(" ")
    return float(number) * UNITS[unit]


def test_progress_line_during_a_slow_upload_leaves_the_terminal_clean(tmp_path):
    sizes = {"one.png": 8 << 20, "two.png": 64 << 10}
    files = images(tmp_path, sizes)
    with slow_server(answer) as server:
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "line",
                           str(tmp_path / "missing.png"), *files])
        bodies = sum(len(r.body) for r in server.requests)
    assert run.status == 0, run.stream
    assert run.stdout == b"".join(b"http://127.0.0.1/i/%s\n" % n for n in (b"one.png", b"two.png"))
    # Only the skipping line is left on the screen: every status line was erased.
    screen = run.screen()
    assert len(screen) == 1 and DIAGNOSTIC.match(screen[0]), screen
    assert screen[0].endswith('skipping "%s": no such file' % (tmp_path / "missing.png"))

    draws = run.status_draws()
    assert draws, run.stream
    first, last = draws[0][0], draws[-1][0]
    assert first >= 0.9, f"first status line after {first:.2f} s"
    assert len(draws) <= 10 * (last - first) + 2, f"{len(draws)} draws in {last - first:.2f} s"
    assert all(int(m[2]) == 2 for _, m in draws)
    done = [int(m[1]) for _, m in draws]
    sent = [byte_count(m[3]) for _, m in draws]
    assert done == sorted(done) and sent == sorted(sent)
    # The total is the two files, not the request bodies that carry them, a third larger.
    assert bodies > 1.3 * sum(sizes.values())
    assert abs(byte_count(draws[-1][1][4]) - sum(sizes.values())) <= 0.05 * (1 << 20)
    assert 0 < sent[-1] <= sum(sizes.values()) + 0.05 * (1 << 20)
    # The body is larger than what the socket buffers take in at once: the count grows.
    assert sent[0] < sent[-1]
    assert any(m[6].endswith(" left") and m[6] != "--:-- left" for _, m in draws)
    # Waiting for the server only once everything that has started is sent.
    assert all(m[3] == m[4] for _, m in draws if m[6] == WAITING)


def test_progress_line_waits_for_the_server_once_everything_is_sent(tmp_path):
    """The server takes in the whole body at once and answers four seconds later: the line says
    so rather than showing no time left, and its bytes and rate are the file's."""
    files = images(tmp_path, {"big.png": 4 << 20})
    with faultServer(serve_requests(delayed(4.0, answer))) as server:
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "line", *files])
        body = len(server.requests[0].body)
    assert run.status == 0, run.stream
    assert run.stdout == b"http://127.0.0.1/i/big.png\n"
    assert run.screen() == []
    # A draw may fall between the reply's arrival and the line's erasure, when the file is done:
    # only the draws before that are the wait.
    draws = [(at, match) for at, match in run.status_draws() if match[1] == "0"]
    assert draws and draws[-1][0] > 3, run.stream
    assert body > 5 << 20
    for _, match in draws:
        assert match.group(1, 2, 3, 4, 6) == ("0", "1", "4.0 MiB", "4.0 MiB", WAITING), match[0]
    # The rate is the file's bytes over the time since the run began, not the body's.
    arrived, match = draws[-1]
    elapsed = byte_count(match[3]) / byte_count(match[5])
    assert arrived - 0.5 <= elapsed <= arrived * 1.05, (arrived, match[0])


def test_a_failure_erases_the_progress_line_before_its_diagnostic(tmp_path):
    files = images(tmp_path, {"good.png": 64 << 10, "bad.png": 8 << 20})
    with slow_server(answer_garbage_for("bad.png")) as server:
        run = terminalRun(["-u", server.url, "-t", "token", *files])
    assert run.status == 1
    assert run.stdout == b""
    assert run.status_draws(), run.stream
    screen = run.screen()
    assert len(screen) == 1 and DIAGNOSTIC.match(screen[0]), screen
    assert "the reply is not an upload record" in screen[0]
    # Nothing is drawn after the diagnostic line.
    assert run.stream.endswith("\r\n") and not STATUS.search(run.stream.split(screen[0][:19])[-1])


def test_a_narrow_terminal_gets_the_line_cut_to_its_width(tmp_path):
    files = images(tmp_path, {"one.png": 8 << 20})
    with slow_server(answer) as server:
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "empty", *files], columns=30)
    assert run.status == 0
    pieces = [p for p in re.split(r"[\r\n]", run.stream) if p.strip()]
    assert pieces and all(len(p) <= 29 for p in pieces), pieces
    assert any(p.startswith("0/1 files  ") for p in pieces)
    assert run.screen() == []


def test_a_terminal_made_narrower_gets_no_line_wider_than_it(tmp_path):
    # Blanks over the wider line drawn before would wrap on the narrower terminal, and each
    # redraw would leave a copy of the line on the row above.
    files = images(tmp_path, {"one.png": 8 << 20})
    with slow_server(answer) as server:
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "empty", *files],
                          columns=120, narrowed_to=20)
    assert run.status == 0
    assert run.narrowed_at is not None, run.stream
    # A draw already under way as the width changed may still be the old width.
    later = b"".join(data for at, data in run.chunks if at > run.narrowed_at + 0.5).decode()
    pieces = [p for p in re.split(r"[\r\n]", later) if p]
    assert pieces and all(len(p) <= 19 for p in pieces), pieces


@pytest.mark.parametrize("signalled",
                         [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT],
                         ids=lambda s: s.name)
def test_a_run_ended_by_a_signal_leaves_no_progress_line(tmp_path, signalled):
    # Ended by `kill` or `timeout`, the shell gets no new line first: its prompt would follow
    # the line left drawn.
    files = images(tmp_path, {"one.png": 8 << 20})
    with slow_server(answer) as server:
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "line", *files],
                          signalled=signalled)
    assert run.status == -signalled, run.stream
    assert STATUS_START.search(run.stream.encode()), run.stream
    assert run.screen() == [], run.stream
    assert run.stdout == b""


def test_a_signal_ends_the_run_while_the_terminal_holds_its_output(tmp_path):
    # Erasing the line cannot wait for a terminal held by Ctrl+S: the signal must end the run.
    files = images(tmp_path, {"one.png": 8 << 20})
    with slow_server(answer) as server:
        started = time.monotonic()
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "line", *files],
                          signalled=signal.SIGTERM, held=True, timeout=20)
        took = time.monotonic() - started
    assert run.status == -signal.SIGTERM, run.stream
    assert took < 10, f"ended after {took:.1f} s"


@pytest.mark.parametrize("job", ["background", "moved"])
def test_a_background_job_writes_nothing_to_the_terminal_and_is_not_stopped(tmp_path, job):
    # A progress line drawn, or erased, from the background would mix with the foreground's
    # output, and with "tostop" it would stop tovrel until brought back: past the uploads' time
    # limit, or before its links are printed.
    files = images(tmp_path, {"one.png": 16 << 20})
    with slow_server(answer) as server:
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "line", *files],
                          background=job)
    assert run.status == 0, run.stream
    assert run.stdout == b"http://127.0.0.1/i/one.png\n"
    if job == "background":
        assert run.stream == ""
    else:
        # Drawn while in the foreground, then left as it was. A build under a sanitizer may
        # start too slowly to draw before the move.
        draws = run.status_draws()
        assert draws or os.environ.get("TOVREL_SANITIZER"), run.stream
        assert all(arrived < 2.3 for arrived, _ in draws), run.chunks


def test_a_quick_run_draws_nothing_on_the_terminal(tmp_path):
    files = images(tmp_path, {"small.png": 1000})
    with faultServer(serve_requests(answer)) as server:
        run = terminalRun(["-u", server.url, "-t", "token", "-s", "line", *files])
    assert run.status == 0
    assert run.stream == ""
    assert run.stdout == b"http://127.0.0.1/i/small.png\n"


@pytest.mark.parametrize("where", ["pipe", "file"])
def test_no_progress_line_when_stderr_is_no_terminal(tmp_path, where):
    files = images(tmp_path, {"one.png": 8 << 20, "two.png": 64 << 10})
    log = tmp_path / "stderr.log"
    with slow_server(answer) as server, open(log, "wb") as log_file:
        started = time.monotonic()
        completed = subprocess.run(
            [*tovrel_command(), "-u", server.url, "-t", "token", "-s", "line", *files],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if where == "pipe" else log_file, env=tovrel_environment(),
            timeout=60)
        took = time.monotonic() - started
    assert took > 1.5, "the run was too quick to show a progress line anywhere"
    assert completed.returncode == 0
    assert completed.stdout == b"http://127.0.0.1/i/one.png\nhttp://127.0.0.1/i/two.png\n"
    assert (completed.stderr if where == "pipe" else log.read_bytes()) == b""
