"""End-to-end tests of replies that come before the server has read the upload, and of streams a
server refuses, against real servers from Debian with their default replies: nginx, Apache with
mod_http2, h2o and tinyproxy. Each case where the outcome depends on timing runs EARLY_RUNS times
(TOVREL_EARLY_RUNS, 20 unless set)."""

from __future__ import annotations

import json
import os
import pathlib
import re

import pytest

from support.early import (EARLY_NGINX_CONF, STREAMING_NGINX_CONF, apacheServer, h2oServer,
                           keepalive_nginx_conf, tinyproxyServer)
from support.faults import (answer_before_reading_body, faultServer, head_before_reading_body,
                            success_record)
from support.lumvo import TOKEN
from support.ports import logged_once
from support.tls import PROXIED_HOST, make_certificates
from support.transport import nginxServer

EARLY_RUNS = int(os.environ.get("TOVREL_EARLY_RUNS", "20"))
# A batch sends fifty bodies at once, so each of its runs already holds fifty cases.
BATCH_RUNS = max(1, EARLY_RUNS // 4)
# Under ThreadSanitizer, which makes the encoding many times slower, a batch of fifty 1 MiB bodies
# through a proxying server once ran past the 10-second limit each upload has, on a busy machine
# (every stream of the batch starts at once, so its clock runs for the whole batch); twenty still
# share one connection at once.
BATCH_FILES = 20 if os.environ.get("TOVREL_SANITIZER") == "thread" else 50

EARLY_RECORD = {"code": 0, "msg": "success", "filename": "early", "sender": "", "api": "",
                "src": "https://i.test/e.png", "tpl": None}

SIZES = {"1KiB": 1 << 10, "1MiB": 1 << 20, "50MiB": 50 << 20}


def stderr_text(run) -> str:
    return run.stderr.decode("utf-8", "replace")


def random_file(path: pathlib.Path, size: int) -> pathlib.Path:
    path.write_bytes(os.urandom(size))
    return path


@pytest.fixture(scope="module")
def early_certificates(tmp_path_factory):
    return make_certificates(tmp_path_factory.mktemp("early-certificates"))


@pytest.fixture(scope="module")
def early_nginx(tmp_path_factory, early_certificates):
    server = nginxServer(tmp_path_factory.mktemp("early-nginx"), early_certificates,
                         template=EARLY_NGINX_CONF)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def early_apache(tmp_path_factory, early_certificates):
    server = apacheServer(tmp_path_factory.mktemp("early-apache"), early_certificates)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def payloads(tmp_path_factory):
    """One file of each size, and a batch of fifty 1 MiB files, made once for the module."""
    directory = tmp_path_factory.mktemp("early-payloads")
    files = {name: random_file(directory / f"{name}.png", size) for name, size in SIZES.items()}
    files["batch"] = [random_file(directory / f"batch{n:02}.png", 1 << 20) for n in range(50)]
    return files


def servers(request, name: str):
    return request.getfixturevalue({"nginx": "early_nginx", "apache": "early_apache"}[name])


def logged_since(server, before: int, uris: set[str]) -> list[list[str]]:
    """The access log's lines after the first `before`, once every one of `uris` is among them
    (see logged_once)."""
    return logged_once(lambda: server.access_log()[before:],
                       lambda logged: uris <= {line[4] for line in logged})


# --- Replies that come before the body was read -----------------------------------------------

@pytest.mark.parametrize("server_name", ["nginx", "apache"])
@pytest.mark.parametrize("hop", ["direct", "r307", "r308"])
@pytest.mark.parametrize("size", list(SIZES))
def test_reply_sent_before_the_body_was_read_is_used(tovrel, request, early_certificates,
                                                     payloads, server_name, hop, size):
    # The server answers at once, ends the stream and resets it while the body is still on its
    # way: the reply is used (or its redirect followed with the body) at once, in every run,
    # well within the time limit.
    server = servers(request, server_name)
    url = f"{server.url}/{hop}/api/upload"
    env = {"SSL_CERT_FILE": str(early_certificates.ca)}
    for attempt in range(EARLY_RUNS):
        before = len(server.access_log())
        run = tovrel("-u", url, "-t", TOKEN, str(payloads[size]), env=env, timeout=30)
        assert run.status == 0, f"run {attempt + 1}: {stderr_text(run)}"
        assert json.loads(run.stdout) == [EARLY_RECORD]
        if server_name == "apache":
            continue  # Apache may log a request only after tovrel has ended
        hops = [f"/{hop}/api/upload"] + (["/direct/api/upload"] if hop != "direct" else [])
        logged = logged_since(server, before, set(hops))
        # A hop whose reply libcurl lost goes out again over HTTP/1.1 on a connection of its
        # own: each hop is first a POST over HTTP/2, and the rest of its lines are its resends.
        assert [line[3] for line in logged] == ["POST"] * len(logged), logged
        firsts = [line for n, line in enumerate(logged) if n == 0 or logged[n - 1][4] != line[4]]
        assert [(line[0], line[4]) for line in firsts] == [("HTTP/2.0", h) for h in hops], logged
        assert all(line[0] == "HTTP/1.1" for line in logged if line not in firsts), logged


@pytest.mark.parametrize("server_name", ["nginx", "apache"])
@pytest.mark.parametrize("hop", ["direct", "r307"])
def test_batch_answered_before_its_bodies_were_read_is_used(tovrel, request, early_certificates,
                                                            payloads, server_name, hop):
    # Fifty uploads share one connection; each reply is used as it comes, whatever the other
    # streams of the connection are doing.
    server = servers(request, server_name)
    url = f"{server.url}/{hop}/api/upload"
    files = [str(path) for path in payloads["batch"][:BATCH_FILES]]
    env = {"SSL_CERT_FILE": str(early_certificates.ca), "TOVREL_LANES": "1"}
    for attempt in range(BATCH_RUNS):
        run = tovrel("-u", url, "-t", TOKEN, *files, env=env, timeout=60)
        assert run.status == 0, f"run {attempt + 1}: {stderr_text(run)}"
        assert json.loads(run.stdout) == [EARLY_RECORD] * len(files)


def test_refusal_sent_before_the_bodies_were_read_is_named(tovrel, early_nginx, early_certificates,
                                                          payloads):
    # nginx refuses every body of a batch over its limit at once with its own 413 page and
    # resets each stream: the run ends with the status named, whatever the other streams do.
    url = f"{early_nginx.url}/small/api/upload"
    files = [str(path) for path in payloads["batch"]]
    env = {"SSL_CERT_FILE": str(early_certificates.ca), "TOVREL_LANES": "1"}
    for attempt in range(BATCH_RUNS):
        run = tovrel("-u", url, "-t", TOKEN, *files, env=env, timeout=30)
        assert run.status == 1
        assert run.stdout == b""
        message = stderr_text(run).strip()
        assert re.search(rf"POST {re.escape(url)}: HTTP 413\b.*the reply is not an upload record",
                         message), f"run {attempt + 1}: {message}"


# 50 MiB through nginx over HTTP/2 is left out, as nginx 1.22 stalls it on a busy host: when the
# backend's head comes while nginx is still waiting to write the body to the backend, nginx
# writes no more of it (its proxy stops sending a request body once it has begun to answer), so
# it grants the stream no more window. tovrel has then sent all the window it was given and
# waits, in most such runs without the head, which nginx does not relay either, until the time
# limit ends the run with status 1. Nothing of tovrel's holds the body there.
@pytest.mark.parametrize("transport,size",
                         [("http1", "1MiB"), ("http1", "50MiB"), ("http2", "1MiB")])
def test_head_sent_before_the_body_was_read_does_not_stall_it(tovrel, tmp_path, early_certificates,
                                                              payloads, transport, size):
    # The server sends its reply's head with a Content-Length at once, and the reply's body only
    # once it has read the whole upload: the upload goes on while the rest of the reply waits,
    # and the record is used, well within the time limit. Over HTTP/2 nginx relays the head as
    # the backend sends it.
    backend = faultServer(head_before_reading_body)
    front = None
    try:
        url = backend.url
        if transport == "http2":
            front = nginxServer(tmp_path / "nginx", early_certificates, backend=backend.url,
                                template=STREAMING_NGINX_CONF)
            url = front.url
        env = {"SSL_CERT_FILE": str(early_certificates.ca)}
        for attempt in range(EARLY_RUNS // 4):
            before = len(backend.requests)
            run = tovrel("-u", f"{url}/api/upload", "-t", TOKEN, str(payloads[size]), env=env,
                         timeout=30)
            assert run.status == 0, f"run {attempt + 1}: {stderr_text(run)}"
            assert json.loads(run.stdout) == [success_record("head-first")]
            bodies = [len(request.body) for request in backend.requests[before:]]
            assert len(bodies) == 1 and bodies[0] > SIZES[size], bodies
    finally:
        if front is not None:
            front.stop()
        backend.stop()


@pytest.mark.parametrize("framing", ["length", "chunks"])
@pytest.mark.parametrize("then", ["close", "keep-open"])
def test_whole_reply_before_the_body_was_read_ends_the_upload(tovrel, tmp_path, framing, then):
    # The server answers as soon as the request's head has come and reads none of the body,
    # which is larger than the sockets' buffers take in: its sending stops. The reply, whole by
    # its length or by its last chunk, ends the upload and is used; neither the closed connection
    # nor the time limit may end it first.
    server = faultServer(answer_before_reading_body(framing, then))
    image = tmp_path / "large.png"
    image.write_bytes(os.urandom(16 << 20))
    try:
        for attempt in range(max(1, EARLY_RUNS // 4)):
            run = tovrel("-u", f"{server.url}/api/upload", "-t", TOKEN, str(image), timeout=30)
            assert run.status == 0, f"run {attempt + 1}: {stderr_text(run)}"
            assert json.loads(run.stdout) == [{
                "code": 7, "msg": "the image is too large", "filename": "", "sender": "",
                "api": "", "src": "", "tpl": None}]
            assert len(server.requests) == attempt + 1
    finally:
        server.stop()


# --- Streams the server refused ---------------------------------------------------------------

@pytest.mark.parametrize("keepalive_requests", [None, 100], ids=["default", "100"])
@pytest.mark.parametrize("count", [1500, 10_000])
def test_http2_batch_beyond_the_requests_a_connection_may_carry(tovrel, tmp_path,
                                                                early_certificates,
                                                                keepalive_requests, count):
    # nginx ends a connection after keepalive_requests requests with GOAWAY; the streams above
    # its last one were never processed and go out again on a new connection. nginx reads each
    # body whole before it answers, so every file is processed exactly once.
    server = nginxServer(tmp_path / "nginx", early_certificates,
                         template=keepalive_nginx_conf(keepalive_requests), ports=2)
    try:
        pictures = tmp_path / "pictures"
        pictures.mkdir()
        files = []
        for n in range(count):
            path = pictures / f"i{n}.png"
            path.write_bytes(n.to_bytes(4, "big"))
            files.append(str(path))
        run = tovrel("-u", f"{server.url}/api/upload", "-t", TOKEN, *files,
                     env={"SSL_CERT_FILE": str(early_certificates.ca)}, timeout=120)
        assert run.status == 0, stderr_text(run)[-2000:]
        assert json.loads(run.stdout) == [EARLY_RECORD] * count
        logged = server.access_log()
        assert len(logged) == count, f"{len(logged)} requests logged"
        assert {(line[0], line[2]) for line in logged} == {("HTTP/2.0", "200")}
        # One lane for these small files: its connection ends after `limit` requests each time.
        limit = keepalive_requests or 1000
        assert len({line[1] for line in logged}) >= -(-count // limit)
    finally:
        server.stop()


@pytest.mark.parametrize("batch", [False, True], ids=["single", "batch"])
def test_stream_refused_for_an_oversized_body_is_named(tovrel, tmp_path, early_certificates,
                                                       payloads, batch):
    # h2o refuses a body over its limit with RST_STREAM(REFUSED_STREAM) and no reply, every time
    # it is asked: the request was never processed, and the diagnostic says so.
    server = h2oServer(tmp_path / "h2o", early_certificates)
    try:
        url = f"{server.url}/api/upload"
        files = [str(path) for path in payloads["batch"][:5]] if batch else [str(payloads["1MiB"])]
        env = {"SSL_CERT_FILE": str(early_certificates.ca), "TOVREL_LANES": "1"}
        for attempt in range(EARLY_RUNS // 4):
            run = tovrel("-u", url, "-t", TOKEN, *files, env=env, timeout=30)
            assert run.status == 1
            assert run.stdout == b""
            message = stderr_text(run).strip()
            assert message.endswith(
                f"POST {url}: the server refused the request's HTTP/2 stream (REFUSED_STREAM) 5 "
                "times without processing it"), f"run {attempt + 1}: {message}"
    finally:
        server.stop()


# --- A proxy that asks for credentials --------------------------------------------------------

@pytest.mark.parametrize("size", ["1KiB", "1MiB"])
def test_proxy_asking_for_credentials_is_named(tovrel, tmp_path, payloads, size):
    # tinyproxy answers 407 and closes the connection while the body is still on its way: the
    # diagnostic names the proxy and its 407, not the reset connection.
    proxy = tinyproxyServer(tmp_path / "tinyproxy")
    try:
        address = f"http://{PROXIED_HOST}:8080/api/upload"
        for attempt in range(EARLY_RUNS):
            run = tovrel("-u", address, "-t", TOKEN, str(payloads[size]),
                         env={"HTTP_PROXY": proxy.url}, timeout=30)
            assert run.status == 1
            assert run.stdout == b""
            message = stderr_text(run).strip()
            assert message.endswith(
                f"POST {address}: the proxy {proxy.url} refused the request: HTTP 407 Proxy "
                "Authentication Required (it asks for a user name and password)"), (
                f"run {attempt + 1}: {message}")
    finally:
        proxy.stop()
