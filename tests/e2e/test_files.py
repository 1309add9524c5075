"""End-to-end tests of what tovrel reads: files on disk that change while they are being sent,
pipes kept in memory and in temporary files, and the limits a user can set on the process (the
size of the files it writes, how many threads it may start)."""

from __future__ import annotations

import base64
import hashlib
import os
import random
import shutil
import tempfile
import threading
import time
import urllib.parse

import pytest

from support.faults import connection, faultServer, json_reply, success_record
from support.running import (memory_limits_apply, run_checked, run_with_peak_memory,
                             tovrel_command, tovrel_environment)

TOKEN = "files-token-7d1c0b9e"
MIB = 1024 * 1024
PIECE = 32 * 1024


class receivedBody:
    """What a receiving server kept of one request body: its length, its SHA-256 and the file
    name its form names."""

    def __init__(self, length: int, digest: str, filename: str):
        self.length = length
        self.digest = digest
        self.filename = filename


def receiving_server(rate: float = 0, during=None, answer_after: int = 0) -> faultServer:
    """A server that reads each request body, at `rate` bytes a second when one is given, calls
    `during(bytes read so far)` after each piece, and answers with a success record; with
    `answer_after`, only once that many bodies have arrived whole, so that every body is under
    way at once. It keeps each body's length and digest, not its bytes, in `server.bodies`."""
    arrived = threading.Condition()
    bodies: list[receivedBody] = []

    def handler(conn: connection) -> None:
        while True:
            incoming = conn.read_head()
            if incoming is None:
                return
            length = int(incoming.header("Content-Length") or 0)
            digest = hashlib.sha256()
            start = b""
            received = 0
            while received < length:
                piece = conn.read_bytes(min(PIECE, length - received))
                received += len(piece)
                digest.update(piece)
                if len(start) < 4096:
                    start += piece[:4096]
                if during is not None:
                    during(received)
                if rate and not conn.wait(len(piece) / rate):
                    return
            fields = dict(urllib.parse.parse_qsl(start.split(b"&lumvo=")[0].decode()))
            filename = fields.get("filename", "")
            with arrived:
                bodies.append(receivedBody(length, digest.hexdigest(), filename))
                arrived.notify_all()
                arrived.wait_for(lambda: len(bodies) >= answer_after, timeout=30)
            conn.send(json_reply("200 OK", success_record(filename)))

    server = faultServer(handler)
    server.bodies = bodies
    return server


def upload_address(server: faultServer) -> str:
    return f"{server.url}/api/upload"


def form_body(filename: str, image: bytes) -> bytes:
    """The request body tovrel sends for `image` with the default fields."""
    return urllib.parse.urlencode([
        ("album", ""), ("expire", "0"), ("filename", filename),
        ("lumvo", base64.b64encode(image).decode()), ("origin", "cli/0.5.0"), ("title", ""),
    ]).encode()


def run(args, env=None, wrapper=(), timeout=60):
    return run_checked([*wrapper, *tovrel_command()], args, tovrel_environment(env),
                       timeout=timeout)


def only_message(outcome) -> str:
    """Exit status 1, nothing on standard output, and the one diagnostic line's message."""
    assert outcome.status == 1, outcome.stderr
    assert outcome.stdout == b""
    assert len(outcome.log_messages) == 1, outcome.stderr
    return outcome.log_messages[0].decode()


# --- Files that change while they are sent -----------------------------------------------------

# Several times what a lone body has encoded ahead of what is sent (eight spans of 2 MiB of
# text, about 12 MiB of the file), so that most of the file is read after the change.
IMAGE_SIZE = 48 * MIB
RATE = 32 * MIB  # body bytes a second: the upload takes about two seconds
CHANGE_AT = 1 * MIB  # of the body received; most of the file is still to be read by then


def rename_over(path, other: bytes) -> None:
    """What an editor does when it saves: a new file, renamed over the old one."""
    fresh = path.with_name(path.name + ".new")
    fresh.write_bytes(other)
    os.replace(fresh, path)


def copy_over(path, other: bytes) -> None:
    """What an in-place copy does: the same file, emptied and written again."""
    with open(path, "wb") as out:
        out.write(other)


def write_over(path, other: bytes) -> None:
    """The same file written over from its start without ever changing its size."""
    with open(path, "r+b") as out:
        out.write(other)


def grow(path, other: bytes) -> None:
    with open(path, "ab") as out:
        out.write(other[:1000])


def shrink(path, other: bytes) -> None:
    os.truncate(path, IMAGE_SIZE // 2)


def delete(path, other: bytes) -> None:
    path.unlink()


@pytest.mark.parametrize("change", [
    pytest.param(rename_over, id="renamed-over"),
    pytest.param(copy_over, id="copied-over"),
    pytest.param(write_over, id="written-over-in-place"),
    pytest.param(grow, id="grown"),
    pytest.param(shrink, id="shrunk"),
    pytest.param(delete, id="deleted"),
])
def test_a_file_that_changes_while_it_is_sent_fails_naming_it(tmp_path, change):
    path = tmp_path / "shot.png"
    path.write_bytes(os.urandom(IMAGE_SIZE))
    # Saved an hour ago, as a file being uploaded usually was: a change during the upload can
    # then never share the file system's clock tick with the save before it.
    an_hour_ago = time.time() - 3600
    os.utime(path, (an_hour_ago, an_hour_ago))
    other = os.urandom(IMAGE_SIZE)
    changed = threading.Event()

    def during(received: int) -> None:
        if received >= CHANGE_AT and not changed.is_set():
            changed.set()
            change(path, other)

    with receiving_server(RATE, during) as server:
        outcome = run(["-u", upload_address(server), "-t", TOKEN, str(path)])
    assert changed.is_set(), "the upload ended before the file was changed"
    assert only_message(outcome) == f"read image failed for {path}: it changed while being sent"


def test_a_file_read_by_others_while_it_is_sent_arrives_whole(tmp_path):
    path = tmp_path / "shot.png"
    image = os.urandom(IMAGE_SIZE)
    path.write_bytes(image)
    read_back = []

    def during(received: int) -> None:
        if received >= CHANGE_AT and not read_back:
            read_back.append(path.read_bytes())

    with receiving_server(RATE, during) as server:
        outcome = run(["-u", upload_address(server), "-t", TOKEN, str(path)])
        assert outcome.status == 0, outcome.stderr
        [body] = server.bodies
    assert read_back == [image]
    assert body.digest == hashlib.sha256(form_body("shot.png", image)).hexdigest()


# --- Pipes -------------------------------------------------------------------------------------

# Bytes a pipe gives: just under the 8 MiB that one pipe may keep in memory, in blocks of a
# multiple of three bytes, so that the base64 of the whole is that of its blocks one after another.
BLOCK = 3 * 21845
BLOCKS_PER_PIPE = 8 * MIB // BLOCK


def pipe_block(index: int) -> bytes:
    return random.Random(index).randbytes(BLOCK)


def expected_digest(filename: str, block: bytes, blocks: int) -> str:
    """The SHA-256 of the body of a file of `blocks` times `block`, without building it whole."""
    head, tail = form_body(filename, b"").split(b"&lumvo=")
    text = form_body(filename, block)[len(head) + len(b"&lumvo="):-len(tail)]
    digest = hashlib.sha256(head + b"&lumvo=")
    for _ in range(blocks):
        digest.update(text)
    digest.update(tail)
    return digest.hexdigest()


def feed_pipe(path, block: bytes, blocks: int) -> None:
    """Writes `blocks` times `block` into the named pipe once tovrel opens it. Opened without
    waiting, so that a run that never opens it cannot hang the test."""
    deadline = time.monotonic() + 60
    while True:
        try:
            descriptor = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            if time.monotonic() > deadline:
                return
            time.sleep(0.02)
    os.set_blocking(descriptor, True)
    try:
        with os.fdopen(descriptor, "wb") as out:
            for _ in range(blocks):
                out.write(block)
    except BrokenPipeError:
        pass  # tovrel gave up on it; the test says why


def test_many_pipes_together_are_held_in_bounded_memory(tmp_path, monkeypatch):
    # Every body is under way at once, as the server answers none before all have arrived:
    # 32 pipes of nearly 8 MiB would hold 256 MiB in memory if each kept its own 8 MiB.
    count = 32 if memory_limits_apply() else 8
    spool = tmp_path / "spool"
    spool.mkdir()
    pipes = []
    for i in range(count):
        pipes.append(tmp_path / f"grab{i}.png")
        os.mkfifo(pipes[-1])
    feeders = [threading.Thread(target=feed_pipe, args=(pipe, pipe_block(i), BLOCKS_PER_PIPE),
                                daemon=True) for i, pipe in enumerate(pipes)]
    for feeder in feeders:
        feeder.start()
    with receiving_server(answer_after=count) as server:
        outcome, peak_kib = run_with_peak_memory(
            monkeypatch, tmp_path, "-u", upload_address(server), "-t", TOKEN, *map(str, pipes),
            env={"TMPDIR": str(spool)}, timeout=120)
        bodies = {body.filename: body.digest for body in server.bodies}
    for feeder in feeders:
        feeder.join(10)
    assert outcome.status == 0, outcome.stderr
    assert bodies == {pipe.name: expected_digest(pipe.name, pipe_block(i), BLOCKS_PER_PIPE)
                      for i, pipe in enumerate(pipes)}
    assert list(spool.iterdir()) == [], "a temporary file was left behind"
    if memory_limits_apply():
        assert peak_kib < 160 * 1024, f"peak resident set {peak_kib} KiB"


# --- Limits on the process ------------------------------------------------------------------

def test_a_file_size_limit_is_a_write_failure_of_the_temporary_file(tmp_path):
    # Standard input holds more than one pipe keeps in memory, so it goes to a temporary file,
    # which may not grow beyond 1 MiB.
    spool = tmp_path / "spool"
    spool.mkdir()
    with receiving_server() as server:
        outcome = run_checked(
            ["prlimit", f"--fsize={MIB}", *tovrel_command()],
            ["-u", upload_address(server), "-t", TOKEN, "/dev/stdin"],
            tovrel_environment({"TMPDIR": str(spool)}), input=os.urandom(12 * MIB))
        assert server.bodies == []
    assert only_message(outcome) == (
        "read image failed for /dev/stdin: keeping it in a temporary file: write temporary file "
        f"in {spool}: file too large")
    assert list(spool.iterdir()) == []


LANES = 4
# ThreadSanitizer has a thread of its own in the process.
SANITIZER_THREADS = 1 if os.environ.get("TOVREL_SANITIZER") == "thread" else 0
# The main thread, one thread per lane and one worker per lane: less cannot upload.
LEAST_THREADS = 1 + 2 * LANES + SANITIZER_THREADS


@pytest.fixture
def shared_directory():
    """A directory that any user can read, for a run under another user's identity."""
    directory = tempfile.mkdtemp(prefix="tovrel-threads-", dir="/tmp")
    os.chmod(directory, 0o755)
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


def unused_user_id() -> int:
    """A user id that no process on the machine has: the process-count limit counts every
    process and thread of the user."""
    return 1_500_000_000 + os.getpid()


@pytest.mark.optional_skip("a process-count limit holds only for a user other than root, and "
                           "only root can run tovrel as another user")
@pytest.mark.parametrize("threads, uploads", [
    pytest.param(LEAST_THREADS, True, id="one-worker-per-lane"),
    pytest.param(LEAST_THREADS + 3, True, id="a-few-more"),
    pytest.param(LEAST_THREADS + 12, True, id="a-dozen-more"),
    pytest.param(LEAST_THREADS - 1, False, id="one-lane-without-a-worker"),
])
def test_a_thread_limit_leaves_the_workers_their_threads(shared_directory, threads, uploads):
    # Twelve large files, each counted by several threads where the limit lets them start;
    # the files are sparse, so the test writes and reads little.
    if os.geteuid() != 0:
        pytest.skip("not running as root")
    binary = shutil.copy(tovrel_command()[-1], shared_directory)
    files = []
    for i in range(12):
        files.append(os.path.join(shared_directory, f"large{i}.png"))
        with open(files[-1], "wb") as out:
            out.truncate(32 * MIB)
        os.chmod(files[-1], 0o644)
    user = str(unused_user_id())
    limited = ["prlimit", f"--nproc={threads}", "setpriv", f"--reuid={user}", f"--regid={user}",
               "--clear-groups", *tovrel_command()[:-1], binary]
    with receiving_server() as server:
        outcome = run_checked(limited, ["-u", upload_address(server), "-t", TOKEN, *files],
                              tovrel_environment({"TOVREL_LANES": str(LANES)}), timeout=60)
        lengths = {body.filename: body.length for body in server.bodies}
    if uploads:
        assert outcome.status == 0, outcome.stderr
        assert outcome.stderr == b""
        encoded = base64.b64encode(bytes(32 * MIB))
        escapes = sum(encoded.count(c) for c in (b"+", b"/", b"="))
        assert lengths == {
            os.path.basename(name): len(form_body(os.path.basename(name), b"")) + len(encoded)
            + 2 * escapes for name in files}
    else:
        assert only_message(outcome) == (
            "starting the upload workers failed: Resource temporarily unavailable")
