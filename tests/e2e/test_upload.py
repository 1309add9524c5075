"""End-to-end tests of the upload: the real binary against a scripted local server, checking the
exact request on the wire, how replies and failures end the run, redirects, and concurrency."""

from __future__ import annotations

import base64
import json
import os
import pathlib
import re
import threading
import time
import urllib.request

import pytest

from support.build import VERSION
from support.lumvo import write_png
from support.ports import free_port
from support.scripted import Reply

TOKEN = "s3cr3t-token"
FORM_TYPE = "application/x-www-form-urlencoded"
USER_AGENT = re.compile(r"^lumvo-cli/" + re.escape(VERSION) + r" \S+/\S+ linux amd64$")


def api(server) -> str:
    return server.url + "/api/upload"


def write(path: pathlib.Path, data: bytes) -> pathlib.Path:
    path.write_bytes(data)
    return path


def printed_records(run) -> list[dict]:
    """The result list the default style printed."""
    return json.loads(run.stdout)


def assert_fatal(run, *fragments: str) -> str:
    """Exit status 1, nothing on stdout, one diagnostic line holding every fragment."""
    assert run.status == 1, run.stderr
    assert run.stdout == b""
    messages = run.log_messages
    assert len(messages) == 1, messages
    message = messages[0].decode()
    for fragment in fragments:
        assert fragment in message, message
    return message


# --- The request ---------------------------------------------------------------------------------

def test_plain_upload_sends_the_exact_form_and_headers(tovrel, fake_lumvo, tmp_path):
    # Bytes whose base64 is "+/+/AA==", so every escape of the alphabet shows up.
    image = write(tmp_path / "pic 1.png", b"\xfb\xff\xbf\x00")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, "-a", "my album", "-d", "t&x=ü", "-e", "0x10",
                 str(image))
    assert run.status == 0, run.stderr
    assert run.stderr == b""
    [request] = fake_lumvo.requests
    assert (request.method, request.target) == ("POST", "/api/upload")
    assert request.body == (b"album=my+album&expire=16&filename=pic+1.png"
                            b"&lumvo=%2B%2F%2B%2FAA%3D%3D&origin=cli%2F" + VERSION.encode()
                            + b"&title=t%26x%3D%C3%BC")

    names = [name for name, _ in request.headers]
    assert sorted(names) == sorted(["Host", "Accept-Encoding", "Content-Type", "Authorization",
                                    "User-Agent", "Content-Length"]), names
    assert request.header("Host") == f"127.0.0.1:{fake_lumvo.port}"
    assert request.header("Content-Type") == FORM_TYPE
    assert request.header("Authorization") == "LinkToken " + TOKEN
    assert USER_AGENT.match(request.header("User-Agent")), request.header("User-Agent")
    assert request.header("Accept-Encoding") == "gzip"
    assert request.header("Content-Length") == str(len(request.body))

    [record] = printed_records(run)
    assert record["filename"] == "pic 1.png"


def test_empty_file_and_unset_options_still_send_every_key(tovrel, fake_lumvo, tmp_path):
    image = write(tmp_path / "empty.png", b"")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    [request] = fake_lumvo.requests
    assert request.body == (b"album=&expire=0&filename=empty.png&lumvo=&origin=cli%2F"
                            + VERSION.encode() + b"&title=")
    assert request.header("Content-Length") == str(len(request.body))


def test_large_file_is_streamed_with_an_exact_length(tovrel, fake_lumvo, tmp_path):
    data = bytes(range(256)) * 20_000 + b"\xfb\xff"  # about 5 MiB, ending in a partial group
    image = write(tmp_path / "big.png", data)
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    [request] = fake_lumvo.requests
    assert request.header("Expect") is None
    assert request.header("Transfer-Encoding") is None
    assert int(request.header("Content-Length")) == len(request.body)
    assert request.form()["lumvo"] == base64.b64encode(data).decode()


def test_empty_token_sends_the_word_alone(tovrel, fake_lumvo, tmp_path):
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), str(image))
    assert run.status == 0, run.stderr
    [request] = fake_lumvo.requests
    assert [line for line in request.header_lines if line.lower().startswith(b"authorization")] \
        == [b"Authorization: LinkToken"]


@pytest.mark.parametrize("token", ["sec\nret", "sec\x01ret", "sec\x7fret", "secret\r"])
@pytest.mark.parametrize("source", ["option", "environment"])
def test_token_with_a_control_character_is_refused_without_showing_it(tovrel, fake_lumvo, tmp_path,
                                                                      token, source):
    image = write(tmp_path / "a.png", b"a")
    if source == "option":
        run = tovrel("-u", api(fake_lumvo), "-t", token, str(image))
    else:
        run = tovrel("-u", api(fake_lumvo), str(image), env={"lumvo_cli_apitoken": token})
    assert_fatal(run, "Authorization")
    assert b"sec" not in run.stderr
    assert fake_lumvo.requests == []


# --- The reply -----------------------------------------------------------------------------------

# A body that is not JSON at all is described; one that looks like JSON keeps the decoder's
# reason.
@pytest.mark.parametrize("body, expected", [
    ("<html><body>hello</body></html>", "HTTP 200 OK: the reply is not an upload record "
     '(application/json, 31 bytes: "<html><body>hello</body></html\u2026")'),
    ("", "HTTP 200 OK: invalid reply: the body is empty"),
    ("[]", "HTTP 200 OK: invalid reply: expected a JSON object"),
    ('{"code":"1"}', "HTTP 200 OK: invalid reply: "),
    ('{"tpl":{"a":1}}', "HTTP 200 OK: invalid reply: "),
    ('{"code":1} x', "HTTP 200 OK: invalid reply: "),
])
def test_a_reply_that_does_not_decode_ends_the_run(tovrel, fake_lumvo, tmp_path, body, expected):
    fake_lumvo.script("/api/upload", Reply(body=body))
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert_fatal(run, f"POST {api(fake_lumvo)}: {expected}")


# Replies the JSON reader must not be fooled by: a NUL byte would end its input, a number beyond
# a double under a skipped key must not matter, and only simple case folding matches keys.
@pytest.mark.parametrize("body, record", [
    pytest.param(b'{"code":0,"src":"http://x/y.png"}\0{"code":1}', None, id="nul-then-more"),
    pytest.param(b'{"code":0,"src":"http://x/y.png"}\0', None, id="nul-at-the-end"),
    pytest.param(b'{"size":1e999,"src":"s"}', {"code": 0, "src": "s", "filename": ""},
                 id="huge-number-under-an-unknown-key"),
    pytest.param('{"f\u0131lename":"x","src":"s"}'.encode(), {"code": 0, "src": "s", "filename": ""},
                 id="dotless-i-is-no-i"),
    pytest.param('{"F\u0130LENAME":"x","src":"s"}'.encode(), {"code": 0, "src": "s", "filename": ""},
                 id="dotted-capital-i-is-no-i"),
    pytest.param('{"FILENAME":"x","\u017frc":"s"}'.encode(), {"code": 0, "src": "s", "filename": "x"},
                 id="simple-folds-still-match"),
])
def test_reply_edge_cases_of_the_json_reader(tovrel, fake_lumvo, tmp_path, body, record):
    fake_lumvo.script("/api/upload", Reply(body=body))
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    if record is None:
        assert_fatal(run, f"POST {api(fake_lumvo)}: HTTP 200 OK: invalid reply: ", "NUL byte")
        return
    assert run.status == 0, run.stderr
    [printed] = printed_records(run)
    assert {key: printed[key] for key in record} == record


def test_error_status_with_a_record_is_stored_like_any_other(tovrel, fake_lumvo, tmp_path):
    fake_lumvo.script("/api/upload", Reply(status=500, body={"code": 500, "msg": "x"}))
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    [record] = printed_records(run)
    assert (record["code"], record["msg"], record["src"]) == (500, "x", "")


def test_gzip_reply_is_decoded(tovrel, fake_lumvo, tmp_path):
    fake_lumvo.script("/api/upload", Reply(gzip=True, body={"code": 0, "src": "http://x/y.png"}))
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    [record] = printed_records(run)
    assert record["src"] == "http://x/y.png"


def test_reply_larger_than_the_limit_ends_the_run(tovrel, fake_lumvo, tmp_path):
    fake_lumvo.script("/api/upload", Reply(body=b'{"msg":"' + b"x" * (9 << 20) + b'"}'))
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert_fatal(run, f"POST {api(fake_lumvo)}", "larger than 8 MiB")


def test_a_server_that_does_not_answer_hits_the_time_limit(tovrel, fake_lumvo, tmp_path):
    fake_lumvo.script("/api/upload", Reply(delay=15, body={"code": 0}))
    image = write(tmp_path / "a.png", b"a")
    started = time.monotonic()
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    elapsed = time.monotonic() - started
    assert_fatal(run, f"POST {api(fake_lumvo)}", "10-second time limit")
    assert 9.5 <= elapsed < 14, elapsed


def test_connection_failure_names_method_and_address(tovrel, tmp_path):
    port = free_port()
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", f"http://127.0.0.1:{port}", "-t", TOKEN, str(image))
    assert_fatal(run, f"POST http://127.0.0.1:{port}/api/upload: ")


# --- Redirects -----------------------------------------------------------------------------------

@pytest.mark.parametrize("status", [307, 308])
def test_307_and_308_repeat_the_post_with_its_body(tovrel, fake_lumvo, tmp_path, status):
    fake_lumvo.script("/api/upload", Reply(status=status, location="/v2/upload", body="moved"))
    image = write(tmp_path / "a.png", b"\xfb\xff\xbf" * 1000)
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    first, second = fake_lumvo.requests
    assert (second.method, second.path) == ("POST", "/v2/upload")
    assert second.body == first.body
    assert second.header("Content-Length") == str(len(first.body))
    assert second.header("Content-Type") == FORM_TYPE
    assert second.header("Authorization") == "LinkToken " + TOKEN
    assert second.header("Referer") == api(fake_lumvo)


@pytest.mark.parametrize("status", [301, 302, 303])
def test_301_302_303_continue_as_get_without_body(tovrel, fake_lumvo, tmp_path, status):
    fake_lumvo.script("/api/upload", Reply(status=status, location="/done"))
    fake_lumvo.script("/done", Reply(body={"code": 0, "src": "http://x/done.png"}))
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    _, second = fake_lumvo.requests
    assert (second.method, second.path, second.body) == ("GET", "/done", b"")
    assert second.header("Content-Length") is None
    assert second.header("Authorization") == "LinkToken " + TOKEN
    assert second.header("Referer") == api(fake_lumvo)
    [record] = printed_records(run)
    assert record["src"] == "http://x/done.png"


def test_authorization_is_dropped_for_another_host_and_port(tovrel, fake_lumvo, other_fake_lumvo,
                                                            tmp_path):
    target = f"http://localhost:{other_fake_lumvo.port}/elsewhere"
    fake_lumvo.script("/api/upload", Reply(status=307, location=target))
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    [moved] = other_fake_lumvo.requests
    assert moved.method == "POST"
    assert moved.header("Authorization") is None
    assert moved.header("Referer") == api(fake_lumvo)
    assert moved.body == fake_lumvo.requests[0].body


def test_nine_redirects_are_followed_and_a_tenth_ends_the_run(tovrel, fake_lumvo, tmp_path):
    for hop in range(10):
        fake_lumvo.script(f"/hop{hop}", Reply(status=302, location=f"/hop{hop + 1}"))
    image = write(tmp_path / "a.png", b"a")

    fake_lumvo.script("/hop0/api/upload", Reply(status=302, location="/hop1"))
    fake_lumvo.script("/hop9", Reply(body={"code": 0}))  # nine redirects, then a record
    run = tovrel("-u", fake_lumvo.url + "/hop0/api/upload", "-t", TOKEN, str(image))
    assert run.status == 0, run.stderr
    assert len(fake_lumvo.requests) == 10

    fake_lumvo.script("/hop9", Reply(status=302, location="/hop10"))
    run = tovrel("-u", fake_lumvo.url + "/hop0/api/upload", "-t", TOKEN, str(image))
    assert_fatal(run, f"GET {fake_lumvo.url}/hop9: stopped after 10 redirects")
    assert not any(r.path == "/hop10" for r in fake_lumvo.requests)


# --- The batch -----------------------------------------------------------------------------------

def test_records_come_back_in_argument_order_whatever_order_replies_arrive(tovrel, fake_lumvo,
                                                                           tmp_path):
    delays = {"one.png": 0.8, "two.png": 1.4, "three.png": 0.2}

    def reply(request):
        filename = request.form()["filename"]
        return Reply(delay=delays[filename], body=fake_lumvo.default_reply(request).body)

    fake_lumvo.script("/api/upload", reply)
    images = [write(tmp_path / name, name.encode()) for name in delays]
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, *map(str, images))
    assert run.status == 0, run.stderr
    assert [record["filename"] for record in printed_records(run)] == list(delays)


def test_all_uploads_run_at_the_same_time(tovrel, fake_lumvo, tmp_path):
    count = 12

    def reply(request):
        # Answers only once all uploads are in flight; on its own it would never get there.
        return Reply(wait_for_in_flight=count, body=fake_lumvo.default_reply(request).body)

    fake_lumvo.script("/api/upload", reply)
    images = [write(tmp_path / f"{k}.png", bytes([k]) * 1000) for k in range(count)]
    started = time.monotonic()
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, *map(str, images))
    assert run.status == 0, run.stderr
    assert time.monotonic() - started < 8
    assert len(fake_lumvo.requests) == count
    assert [record["filename"] for record in printed_records(run)] == [f"{k}.png"
                                                                      for k in range(count)]


def test_one_failing_upload_ends_the_run_while_others_are_in_flight(tovrel, fake_lumvo, tmp_path):
    def reply(request):
        if request.form()["filename"] == "bad.png":
            return Reply(body="<html>")
        return Reply(delay=8, body=fake_lumvo.default_reply(request).body)

    fake_lumvo.script("/api/upload", reply)
    images = [write(tmp_path / name, b"x") for name in ("slow1.png", "bad.png", "slow2.png")]
    started = time.monotonic()
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, *map(str, images))
    assert_fatal(run, "HTTP 200 OK: the reply is not an upload record")
    assert time.monotonic() - started < 4


def test_missing_files_and_directories_are_skipped_with_a_line_each(tovrel, fake_lumvo, tmp_path):
    image = write(tmp_path / "a.png", b"a")
    (tmp_path / "folder").mkdir()
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, "missing.png", "folder", "a.png", cwd=tmp_path)
    assert run.status == 0, run.stderr
    assert run.log_messages == [b'skipping "missing.png": no such file',
                                b'skipping "folder": is a directory']
    [request] = fake_lumvo.requests
    assert request.form()["filename"] == image.name
    assert len(printed_records(run)) == 1


def test_only_skipped_arguments_make_no_request(tovrel, fake_lumvo, tmp_path):
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(tmp_path))
    assert run.status == 0, run.stderr
    assert fake_lumvo.requests == []
    assert printed_records(run) == []


@pytest.mark.parametrize("token", [TOKEN, "sec\x01ret-token"])
def test_a_file_that_cannot_be_read_ends_the_run_with_its_path(tovrel, fake_lumvo, tmp_path,
                                                               token):
    # /proc/self/mem opens like a file, but reading its first bytes fails. The file is read
    # before the request is made, so its failure is the one reported even when the token is
    # bad too.
    good = write(tmp_path / "good.png", b"\x89PNG")
    unreadable = "/proc/self/mem"
    # With a bad token a readable file would fail on its token, so only the bad file is named.
    files = [str(good), unreadable] if token == TOKEN else [unreadable]
    run = tovrel("-u", api(fake_lumvo), "-t", token, *files, timeout=15)
    message = assert_fatal(run)
    # The system's reason for the failed read follows the path.
    assert message.startswith(f"read image failed for {unreadable}: read: "), message


def test_a_path_is_shown_with_its_control_characters_escaped(tovrel, fake_lumvo, tmp_path):
    # A name may hold a line feed or a terminal escape sequence; the diagnostic stays one line
    # and shows them inert, the rest of the path as it is.
    link = tmp_path / 'shot "1"\n\x1b[31mred\\.png'
    link.symlink_to("/proc/self/mem")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(link), timeout=15)
    message = assert_fatal(run)
    assert message.startswith(
        f'read image failed for {tmp_path}/shot "1"\\n\\x1b[31mred\\.png: read: '), message


# --- Files that are not on disk ------------------------------------------------------------------

def test_pipes_and_devices_are_read_once_and_uploaded_as_read(tovrel, fake_lumvo, tmp_path):
    # Standard input holds more than is kept in memory, so it goes through a temporary file;
    # the named pipe's writer comes only after tovrel has opened it.
    piped = os.urandom(12 * 1024 * 1024 + 1)
    fifo = tmp_path / "grab.png"
    os.mkfifo(fifo)
    fifo_bytes = b"\x89PNG from a named pipe"

    def write_fifo():
        time.sleep(0.3)
        # Opened without waiting, so that a run that never opens the pipe cannot hang the test.
        deadline = time.monotonic() + 20
        while True:
            try:
                descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.05)
        os.set_blocking(descriptor, True)
        with os.fdopen(descriptor, "wb", buffering=0) as out:
            for byte in fifo_bytes:
                out.write(bytes([byte]))

    writer = threading.Thread(target=write_fifo, daemon=True)
    writer.start()
    spool = tmp_path / "spool"
    spool.mkdir()
    files = ["/dev/stdin", str(fifo), "/dev/null", "/proc/self/cmdline"]
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, *files, input=piped,
                 env={"TMPDIR": str(spool)}, timeout=30)
    writer.join(timeout=25)
    assert run.status == 0, run.stderr
    assert [r["filename"] for r in printed_records(run)] == ["stdin", "grab.png", "null",
                                                             "cmdline"]
    sent = {r.form()["filename"]: base64.b64decode(r.form()["lumvo"])
            for r in fake_lumvo.requests}
    assert sent["stdin"] == piped
    assert sent["grab.png"] == fifo_bytes
    assert sent["null"] == b""
    assert sent["cmdline"].endswith(b"\0/proc/self/cmdline\0")
    assert list(spool.iterdir()) == []


def test_a_transfer_under_way_is_fed_while_every_other_file_is_still_being_read(
        tovrel, fake_lumvo, tmp_path):
    # More pipes than cores, none giving a byte until the large file has arrived whole: their
    # reading takes every worker that may read, and the large file's upload, which needs many
    # refills, must still be fed and finish within its time limit.
    large = os.urandom(4 * 1024 * 1024)
    write(tmp_path / "large.png", large)
    pipes = []
    for i in range(len(os.sched_getaffinity(0)) + 1):
        pipes.append(tmp_path / f"slow{i}.png")
        os.mkfifo(pipes[-1])
    released = threading.Event()

    def feed(pipe: pathlib.Path):
        deadline = time.monotonic() + 30
        while True:  # opened without waiting, so a run that never reads it cannot hang the test
            try:
                descriptor = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.02)
        released.wait(30)
        os.set_blocking(descriptor, True)
        with os.fdopen(descriptor, "wb") as out:
            out.write(pipe.name.encode())

    feeders = [threading.Thread(target=feed, args=(pipe,), daemon=True) for pipe in pipes]
    for feeder in feeders:
        feeder.start()
    outcome = []
    runner = threading.Thread(target=lambda: outcome.append(tovrel(
        "-u", api(fake_lumvo), "-t", TOKEN, str(tmp_path / "large.png"), *map(str, pipes),
        timeout=60)))
    runner.start()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not any(
            r.form()["filename"] == "large.png" for r in fake_lumvo.requests):
        time.sleep(0.05)
    arrived = any(r.form()["filename"] == "large.png" for r in fake_lumvo.requests)
    released.set()
    runner.join()
    [run] = outcome
    assert arrived, run.stderr
    assert run.status == 0, run.stderr
    sent = {r.form()["filename"]: base64.b64decode(r.form()["lumvo"])
            for r in fake_lumvo.requests}
    assert sent.pop("large.png") == large
    assert sent == {pipe.name: pipe.name.encode() for pipe in pipes}


def test_the_same_file_twice_is_uploaded_twice(tovrel, fake_lumvo, tmp_path):
    image = write(tmp_path / "a.png", b"a")
    run = tovrel("-u", api(fake_lumvo), "-t", TOKEN, str(image), str(image))
    assert run.status == 0, run.stderr
    assert len(fake_lumvo.requests) == 2
    assert len(printed_records(run)) == 2


# --- Addresses in diagnostics --------------------------------------------------------------------

def test_an_address_without_a_scheme_is_refused(tovrel, fake_lumvo, tmp_path):
    image = write(tmp_path / "a.png", b"a")
    address = f"http127.0.0.1:{fake_lumvo.port}"  # begins with "http", so no scheme is added
    run = tovrel("-u", address, "-t", TOKEN, str(image))
    assert_fatal(run, f'"{address}/api/upload"', "no scheme")
    assert fake_lumvo.requests == []


def test_a_password_in_the_address_never_shows_in_diagnostics(tovrel, fake_lumvo, tmp_path):
    fake_lumvo.script("/api/upload", Reply(body="<html>"))
    image = write(tmp_path / "a.png", b"a")
    address = f"http://user:hunter2@127.0.0.1:{fake_lumvo.port}"
    run = tovrel("-u", address, "-t", TOKEN, str(image))
    assert_fatal(run, f"POST http://user@127.0.0.1:{fake_lumvo.port}/api/upload")
    assert b"hunter2" not in run.stderr


# --- Against the bundled lumvo server ------------------------------------------------------------

def test_round_trip_through_the_bundled_server(tovrel, lumvo_server, tmp_path):
    images = [write_png(tmp_path / f"shot{k}.png", seed=k) for k in range(3)]
    run = tovrel("-u", lumvo_server.url, "-t", lumvo_server.token, *map(str, images))
    assert run.status == 0, run.stderr
    assert len(lumvo_server.uploads()) == 3
    records = printed_records(run)
    assert [record["filename"] for record in records] == [image.name for image in images]
    for record, image in zip(records, images):
        assert record["code"] == 0
        with urllib.request.urlopen(record["src"], timeout=10) as stored:
            assert stored.read() == image.read_bytes()
