"""End-to-end tests of uploads to broken and hostile servers. Whatever goes wrong, tovrel must
end with status 1, one diagnostic line that says what failed, nothing on standard output, no
temporary file left behind, and no secret in its diagnostics."""

from __future__ import annotations

import collections
import gzip
import json
import re
import sys
import time
import uuid

import pytest

from support.faults import (answer, by_filename, by_path, close_after_request, compressed,
                            delayed, empty_reply, faultServer, gzip_bomb, gzip_members,
                            headers_then_close, html_page, raw_reply, redirect,
                            reset_after_request, reset_inside_body, serve_requests, silence,
                            success_record, trickle, truncated_chunked)
from support.lumvo import write_png
from support.ports import free_port
from support.running import (memory_limits_apply, run_checked, run_tovrel, run_with_peak_memory,
                             tovrel_command, tovrel_environment)
from support.tls import PROXIED_HOST, tls_context

# Long and unique, so that the token leak check of every run has something to find.
TOKEN = f"fault-token-{uuid.uuid4().hex}"
PASSWORD = "s3cretpass"
DIAGNOSTIC_LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+$")
# A part of a message said twice over, as when two layers both put their label in front.
REPEATED_PART = re.compile(r"(\b[^:]{4,}: )\1")


@pytest.fixture
def servers():
    """Starts fault servers for a test and stops them all after it."""
    started: list[faultServer] = []

    def start(handler, tls=None) -> faultServer:
        started.append(faultServer(handler, tls))
        return started[-1]

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def temp_dir(tmp_path):
    directory = tmp_path / "tmp"
    directory.mkdir()
    return directory


@pytest.fixture
def upload(tmp_path, temp_dir):
    """Uploads small PNGs to `url` with TMPDIR set to an empty directory; `names` picks the
    files, one by default."""
    def run(url: str, names=("picture.png",), env=None, timeout=60):
        files = [str(write_png(tmp_path / name, seed=i)) for i, name in enumerate(names)]
        return run_tovrel("-u", url, "-t", TOKEN, *files,
                          env={"TMPDIR": str(temp_dir), **(env or {})}, timeout=timeout)
    return run


def failure_message(run, temp_dir) -> str:
    """Checks that the run failed cleanly and returns its one diagnostic message."""
    assert run.status == 1, run.stderr
    assert run.stdout == b""
    lines = run.stderr.splitlines()
    assert len(lines) == 1, f"expected one diagnostic line, got {run.stderr!r}"
    assert DIAGNOSTIC_LINE.match(lines[0]), lines[0]
    assert list(temp_dir.iterdir()) == [], "a temporary file was left behind"
    message = run.log_messages[0].decode("utf-8")
    repeated = REPEATED_PART.search(message)
    assert repeated is None, f"{repeated.group(1)!r} twice in a row: {message}"
    return message


def upload_address(server: faultServer) -> str:
    return f"{server.url}/api/upload"


# --- Broken connections and replies cut short --------------------------------------------------

@pytest.mark.parametrize("handler, reason", [
    pytest.param(reset_inside_body, r"reset", id="reset-inside-the-request-body"),
    pytest.param(serve_requests(reset_after_request), r"reset", id="reset-instead-of-a-reply"),
    pytest.param(serve_requests(headers_then_close), r"closed|remaining|partial",
                 id="headers-then-close"),
    pytest.param(serve_requests(truncated_chunked), r"closed|remaining|partial|chunk",
                 id="chunked-reply-without-last-chunk"),
])
def test_broken_connection_fails_naming_the_request(upload, servers, temp_dir, handler, reason):
    server = servers(handler)
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert f"POST {upload_address(server)}" in message
    assert re.search(reason, message, re.IGNORECASE), message


@pytest.mark.parametrize("reply", [
    pytest.param(html_page, id="web-page"),
    pytest.param(empty_reply, id="empty-body"),
])
def test_reply_that_is_no_record_fails_naming_the_request(upload, servers, temp_dir, reply):
    server = servers(serve_requests(reply))
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert f"POST {upload_address(server)}" in message


def test_refused_connection_fails_naming_the_request(upload, temp_dir):
    address = f"http://127.0.0.1:{free_port()}/api/upload"
    message = failure_message(upload(address), temp_dir)
    assert f"POST {address}" in message
    assert re.search(r"connect", message, re.IGNORECASE), message


@pytest.mark.parametrize("reply", [
    pytest.param(trickle, id="body-trickles-one-byte-a-second"),
    pytest.param(silence, id="no-answer-at-all"),
])
def test_slow_server_is_cut_off_by_the_time_limit(upload, servers, temp_dir, reply):
    server = servers(serve_requests(reply))
    started = time.monotonic()
    run = upload(upload_address(server))
    elapsed = time.monotonic() - started
    message = failure_message(run, temp_dir)
    assert 9 <= elapsed <= 20, f"ended after {elapsed:.1f} s"
    assert "time limit" in message
    assert f"POST {upload_address(server)}" in message


# Runs in a network namespace of its own, where port 53 is free to bind: brings the loopback
# interface up, binds a UDP socket on 127.0.0.1:53 that takes the queries and never answers,
# and then runs the command it is given.
SILENT_NAME_SERVER = """
import fcntl, socket, struct, subprocess, sys
SIOCSIFFLAGS, IFF_UP, IFF_LOOPBACK, IFF_RUNNING = 0x8914, 0x1, 0x8, 0x40
control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sH", b"lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING))
silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
silent.bind(("127.0.0.1", 53))
sys.exit(subprocess.run(sys.argv[1:]).returncode)
"""


def test_name_server_that_never_answers_is_cut_off_by_the_time_limit(tmp_path, temp_dir):
    # Three name servers that never answer keep the system's resolver trying for about half a
    # minute; the run must still end when the upload's time limit runs out.
    resolver_settings = tmp_path / "resolv.conf"
    resolver_settings.write_text("nameserver 127.0.0.1\n" * 3)
    in_namespace = ["unshare", "--map-root-user", "--mount", "--net", "sh", "-c",
                    'mount --bind "$0" /etc/resolv.conf && exec "$@"', str(resolver_settings),
                    sys.executable, "-c", SILENT_NAME_SERVER, *tovrel_command()]
    address = "http://images.unanswered.test/api/upload"
    picture = str(write_png(tmp_path / "picture.png"))
    started = time.monotonic()
    run = run_checked(in_namespace, ["-u", address, "-t", TOKEN, picture],
                      tovrel_environment({"TMPDIR": str(temp_dir)}))
    elapsed = time.monotonic() - started
    message = failure_message(run, temp_dir)
    assert 9 <= elapsed <= 15, f"ended after {elapsed:.1f} s"
    assert message == f"POST {address}: the 10-second time limit for the upload ran out"


@pytest.fixture(scope="module")
def bomb() -> bytes:
    return gzip_bomb(2 << 30)


def test_reply_that_inflates_to_gigabytes_is_refused_in_little_memory(
        upload, servers, temp_dir, tmp_path, monkeypatch, bomb):
    assert len(bomb) < 4 << 20
    server = servers(serve_requests(compressed(bomb)))
    run, peak_kib = run_with_peak_memory(
        monkeypatch, tmp_path, "-u", upload_address(server), "-t", TOKEN,
        str(write_png(tmp_path / "picture.png")), env={"TMPDIR": str(temp_dir)})
    message = failure_message(run, temp_dir)
    assert re.search(r"larg|too (big|long)", message, re.IGNORECASE), message
    assert "8 MiB" in message
    if memory_limits_apply():
        assert peak_kib < 64 * 1024, f"peak resident set {peak_kib} KiB"


# --- Compressed replies ------------------------------------------------------------------------

RECORD = json.dumps(success_record("picture.png")).encode()
WHOLE_GZIP = gzip.compress(RECORD)


def gzip_encoded(body: bytes):
    """`body` as the whole of a gzip-encoded reply, framed by its length, so that only the
    gzip stream itself can tell whether it is complete."""
    return raw_reply("200 OK", [("Content-Type", "application/json"),
                                ("Content-Encoding", "gzip"),
                                ("Content-Length", str(len(body)))], body)


@pytest.mark.parametrize("stream", [
    pytest.param(gzip_members(RECORD[:10], RECORD[10:30], RECORD[30:]), id="three-members"),
    pytest.param(gzip_members(RECORD[:10], b"", RECORD[10:]), id="with-an-empty-member"),
])
def test_gzip_reply_of_several_members_is_decoded_whole(upload, servers, stream):
    server = servers(serve_requests(gzip_encoded(stream)))
    run = upload(upload_address(server))
    assert run.status == 0, run.stderr
    assert json.loads(run.stdout) == [success_record("picture.png")]


@pytest.mark.parametrize("stream, reason", [
    pytest.param(WHOLE_GZIP[:-8], "cut short", id="without-its-trailer"),
    pytest.param(WHOLE_GZIP[:-3], "cut short", id="with-half-a-trailer"),
    pytest.param(WHOLE_GZIP[:len(WHOLE_GZIP) // 2], "cut short", id="cut-in-the-middle"),
    pytest.param(WHOLE_GZIP + WHOLE_GZIP[:15], "cut short", id="second-member-cut-short"),
    pytest.param(WHOLE_GZIP[:-8] + b"\0\0\0\0" + WHOLE_GZIP[-4:], "cannot be decoded",
                 id="wrong-checksum"),
])
def test_gzip_reply_cut_short_or_broken_fails_as_a_read_failure(upload, servers, temp_dir, stream,
                                                                reason):
    server = servers(serve_requests(gzip_encoded(stream)))
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert f"POST {upload_address(server)}: reading the reply failed: " in message
    assert reason in message
    assert "disk" not in message


def test_reply_in_an_encoding_not_asked_for_fails_naming_it(upload, servers, temp_dir):
    server = servers(serve_requests(raw_reply(
        "200 OK", [("Content-Type", "application/json"), ("Content-Encoding", "br"),
                   ("Content-Length", str(len(RECORD)))], RECORD)))
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert f"POST {upload_address(server)}: reading the reply failed: " in message
    assert 'encoded as "br"' in message


# --- Reply headers and pages that are no record ------------------------------------------------

@pytest.mark.parametrize("length", [100 * 1024, 300 * 1024])
def test_reply_header_too_large_is_named(upload, servers, temp_dir, length):
    server = servers(serve_requests(raw_reply(
        "200 OK", [("X-Padding", "a" * length), ("Content-Length", str(len(RECORD)))], RECORD)))
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert f"POST {upload_address(server)}: the reply's header is too large" in message
    assert "memory" not in message


def test_reply_header_just_below_the_limit_is_read(upload, servers):
    server = servers(serve_requests(raw_reply(
        "200 OK", [("X-Padding", "a" * (100 * 1024 - 100)),
                   ("Content-Length", str(len(RECORD)))], RECORD)))
    run = upload(upload_address(server))
    assert run.status == 0, run.stderr


NGINX_413 = (b"<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n"
             b"<center><h1>413 Request Entity Too Large</h1></center>\r\n"
             b"<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n")
PAGE_502 = b"<html><body><h1>502 Bad Gateway</h1>\nThe upstream server is down.</body></html>\n"
PAGE_504 = b"<html>\n  <body>\n    Gateway\ttimed out\n  </body>\n</html>\n"


def page(status: str, body: bytes, content_type: str = "text/html"):
    return raw_reply(status, [("Content-Type", content_type),
                              ("Content-Length", str(len(body)))], body)


@pytest.mark.parametrize("reply, expected", [
    pytest.param(page("413 Request Entity Too Large", NGINX_413),
                 'HTTP 413 Request Entity Too Large: the reply is not an upload record '
                 '(text/html, 183 bytes: "<html><head><title>413 Request\u2026")', id="413"),
    pytest.param(page("502 Bad Gateway", PAGE_502),
                 'HTTP 502 Bad Gateway: the reply is not an upload record (text/html, 80 bytes: '
                 '"<html><body><h1>502 Bad Gatewa\u2026")', id="502"),
    pytest.param(page("504 Gateway Time-out", PAGE_504, "text/html; charset=utf-8"),
                 'HTTP 504 Gateway Time-out: the reply is not an upload record (text/html; '
                 'charset=utf-8, 56 bytes: "<html> <body> Gateway timed ou\u2026")', id="504"),
    pytest.param(page("200 OK", b'{"code":0,"src"', "application/json"),
                 "HTTP 200 OK: invalid reply: parse error at line 1, column 16",
                 id="json-cut-short-keeps-the-position"),
])
def test_reply_that_is_no_record_is_described(upload, servers, temp_dir, reply, expected):
    server = servers(serve_requests(reply))
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert f"POST {upload_address(server)}: {expected}" in message


def test_proxy_refusal_page_is_described(upload, servers, temp_dir):
    body = b"<html><head><title>407 Proxy Authentication Required</title></head></html>"
    proxy = servers(serve_requests(raw_reply(
        "407 Proxy Authentication Required",
        [("Proxy-Authenticate", 'Basic realm="proxy"'), ("Content-Type", "text/html"),
         ("Content-Length", str(len(body)))], body)))
    address = f"http://{PROXIED_HOST}/api/upload"
    message = failure_message(upload(address, env={"HTTP_PROXY": proxy.url}), temp_dir)
    assert message.endswith(
        f"POST {address}: the proxy {proxy.url} refused the request: HTTP 407 Proxy "
        "Authentication Required (it asks for a user name and password)"), message


# --- Redirects ---------------------------------------------------------------------------------

@pytest.mark.parametrize("status, targets, last_hop", [
    pytest.param("302 Found", {"/api/upload": "/api/upload"}, "GET /api/upload",
                 id="302-to-itself"),
    pytest.param("307 Temporary Redirect", {"/api/upload": "/b", "/b": "/api/upload"},
                 "POST /b", id="307-between-two-paths"),
])
def test_redirect_loop_stops_after_ten_redirects(upload, servers, temp_dir, status, targets,
                                                 last_hop):
    server = servers(serve_requests(redirect(status, targets)))
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert "stopped after 10 redirects" in message
    method, path = last_hop.split()
    assert f"{method} {server.url}{path}" in message
    # The first request and nine followed redirects; the tenth redirect is not followed.
    assert len(server.requests) == 10


# --- Certificates ------------------------------------------------------------------------------

@pytest.mark.parametrize("kind, reason", [
    pytest.param("self_signed", r"self.signed", id="self-signed"),
    pytest.param("expired", r"expired", id="expired"),
])
def test_untrusted_certificate_is_refused_before_anything_is_sent(
        upload, servers, temp_dir, test_certificates, kind, reason):
    server = servers(serve_requests(answer),
                     tls=tls_context(getattr(test_certificates, kind), test_certificates.key))
    # The test authority signed the expired certificate, so only its dates can be the reason.
    message = failure_message(upload(upload_address(server),
                                     env={"SSL_CERT_FILE": str(test_certificates.ca)}), temp_dir)
    assert f"POST {upload_address(server)}" in message
    assert re.search(r"certificate", message, re.IGNORECASE), message
    assert re.search(reason, message, re.IGNORECASE), message
    assert server.requests == [], "the request went out over an unverified connection"


# --- Proxies and passwords in addresses --------------------------------------------------------

@pytest.mark.parametrize("variable, proxy, address", [
    ("HTTP_PROXY", "http://127.0.0.1:{port}", "http://{host}/api/upload"),
    ("http_proxy", "127.0.0.1:{port}", "http://{host}/api/upload"),
    ("HTTP_PROXY", "http://user:{password}@127.0.0.1:{port}", "http://{host}/api/upload"),
    ("http_proxy", "http://user:{password}@127.0.0.1:{port}/", "http://{host}/api/upload"),
    ("HTTPS_PROXY", "http://user:{password}@127.0.0.1:{port}", "https://{host}/api/upload"),
])
def test_refusing_proxy_fails_without_showing_its_password(upload, temp_dir, variable, proxy,
                                                           address):
    address = address.format(host=PROXIED_HOST)
    value = proxy.format(password=PASSWORD, port=free_port())
    run = upload(address, env={variable: value})
    message = failure_message(run, temp_dir)
    assert f"POST {address}" in message
    assert PASSWORD.encode() not in run.stderr


@pytest.mark.parametrize("handler", [
    pytest.param(None, id="connection-refused"),
    pytest.param(serve_requests(headers_then_close), id="headers-then-close"),
    pytest.param(serve_requests(redirect("302 Found", {"/api/upload": "/api/upload"})),
                 id="redirect-loop"),
    pytest.param(serve_requests(reset_after_request), id="reset"),
])
def test_password_in_the_upload_address_never_reaches_a_diagnostic(upload, servers, temp_dir,
                                                                    handler):
    port = servers(handler).port if handler else free_port()
    run = upload(f"http://user:{PASSWORD}@127.0.0.1:{port}/")
    assert PASSWORD.encode() not in run.stderr
    message = failure_message(run, temp_dir)
    assert f"127.0.0.1:{port}/api/upload" in message


# --- One failure among several uploads ---------------------------------------------------------

SEVERAL_FAILURES = [
    pytest.param(reset_after_request, id="reset"),
    pytest.param(close_after_request, id="closed-without-reply"),
    pytest.param(headers_then_close, id="headers-then-close"),
]


@pytest.fixture
def one_failing_of_three(upload, servers):
    """Uploads a.png, b.png and c.png; b.png's reply fails in the given way a second after its
    request arrived, when the other two have their records and their connections are idle in
    the pool."""
    def run(failure):
        server = servers(serve_requests(by_filename({"b.png": delayed(1.0, failure)})))
        return server, upload(upload_address(server), names=("a.png", "b.png", "c.png"))
    return run


@pytest.mark.parametrize("failure", SEVERAL_FAILURES)
def test_one_failed_upload_among_several_fails_the_run(one_failing_of_three, temp_dir, failure):
    server, run = one_failing_of_three(failure)
    message = failure_message(run, temp_dir)
    assert f"POST {upload_address(server)}" in message


@pytest.mark.parametrize("failure", SEVERAL_FAILURES)
def test_request_written_in_full_is_never_sent_again(one_failing_of_three, failure):
    # The server read the whole request, so it may have stored the image; sending it again,
    # even on a new connection, could store it twice.
    server, run = one_failing_of_three(failure)
    assert run.status == 1
    sent = collections.Counter(r.form()["filename"] for r in server.requests)
    assert sent == {"a.png": 1, "b.png": 1, "c.png": 1}, f"requests per file: {dict(sent)}"


@pytest.mark.parametrize("failure", SEVERAL_FAILURES)
def test_request_written_in_full_on_a_reused_connection_is_never_sent_again(
        upload, servers, temp_dir, failure):
    # The 307 keeps the connection alive, so the repeated POST goes out on a reused connection;
    # the server reads all of it before the reply fails.
    server = servers(serve_requests(by_path({
        "/api/upload": redirect("307 Temporary Redirect", {"/api/upload": "/b"}),
        "/b": failure})))
    message = failure_message(upload(upload_address(server)), temp_dir)
    assert f"POST {server.url}/b" in message
    assert [r.target for r in server.requests] == ["/api/upload", "/b"]
