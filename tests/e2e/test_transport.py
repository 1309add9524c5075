"""End-to-end tests of the transport: HTTPS trust, HTTP/2 over one shared connection, and
proxies from the environment, against the real binary and real local servers."""

from __future__ import annotations

import hashlib
import json
import os
import pathlib
import re
import urllib.parse

import pytest

from support.faults import answer, faultServer, head, raw_reply, serve_requests
from support.lumvo import TOKEN, start_lumvo_server, write_png
from support.ports import logged_once
from support.tls import PROXIED_HOST, make_certificates, tls_context
from support.transport import BATCH_NGINX_CONF, EARLY_NGINX_CONF, nginxServer, recordingProxy


def image(directory: pathlib.Path, name: str = "picture.png", seed: int = 0) -> pathlib.Path:
    return write_png(directory / name, seed=seed)


@pytest.fixture
def proxies():
    """Starts recording proxies in front of a port; stops them after the test."""
    started: list[recordingProxy] = []

    def start(target_port: int) -> recordingProxy:
        started.append(recordingProxy(target_port))
        return started[-1]

    yield start
    for proxy in started:
        proxy.stop()


def records(run) -> list[dict]:
    return json.loads(run.stdout)


def stderr_text(run) -> str:
    return run.stderr.decode("utf-8", "replace")


def port_of(url: str) -> int:
    return int(urllib.parse.urlsplit(url).port)


# --- HTTPS ------------------------------------------------------------------------------------

@pytest.mark.parametrize("variable", ["SSL_CERT_FILE", "SSL_CERT_DIR"])
def test_https_trusts_the_named_authority(tovrel, tmp_path, tls_server, test_certificates,
                                          variable):
    trusted = test_certificates.ca if variable == "SSL_CERT_FILE" else test_certificates.ca_directory
    run = tovrel("-u", tls_server.url, "-t", TOKEN, str(image(tmp_path)),
                 env={variable: str(trusted)})
    assert run.status == 0, run.stderr
    assert [r["code"] for r in records(run)] == [0]
    [upload] = tls_server.records
    assert upload.target == "/api/upload"
    assert ("Authorization", f"LinkToken {TOKEN}") in upload.headers
    assert b"filename=picture.png" in upload.body


@pytest.mark.parametrize("directories, trusted", [
    ("{empty}:{ca}", True),
    ("{ca}:{empty}", True),
    ("{empty}::{other}:{ca}:", True),
    ("{empty}:{other}", False),
], ids=["authorityLast", "authorityFirst", "authorityThirdWithEmptyEntries", "authorityMissing"])
def test_https_trusts_every_directory_of_a_list(tovrel, tmp_path, tls_server, test_certificates,
                                                directories, trusted):
    empty, other = tmp_path / "empty", tmp_path / "other"
    empty.mkdir()
    other.mkdir()
    value = directories.format(empty=empty, other=other, ca=test_certificates.ca_directory)
    run = tovrel("-u", tls_server.url, "-t", TOKEN, str(image(tmp_path)),
                 env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": value})
    if trusted:
        assert run.status == 0, run.stderr
        assert len(tls_server.records) == 1
    else:
        assert run.status == 1
        assert re.search(r"certificate", stderr_text(run), re.IGNORECASE), stderr_text(run)
        assert tls_server.records == []


def test_https_by_host_name_matches_the_certificate(tovrel, tmp_path, tls_server,
                                                    test_certificates):
    url = f"https://localhost:{tls_server.port}"
    run = tovrel("-u", url, "-t", TOKEN, str(image(tmp_path)),
                 env={"SSL_CERT_FILE": str(test_certificates.ca)})
    assert run.status == 0, run.stderr
    assert len(tls_server.records) == 1


def test_https_without_the_authority_is_refused(tovrel, tmp_path, tls_server):
    run = tovrel("-u", tls_server.url, "-t", TOKEN, str(image(tmp_path)),
                 env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": ""})
    assert run.status == 1
    assert run.stdout == b""
    message = stderr_text(run)
    assert f"127.0.0.1:{tls_server.port}" in message
    assert re.search(r"certificate", message, re.IGNORECASE), message
    assert tls_server.records == []


def test_https_with_an_expired_certificate_is_refused(tovrel, tmp_path, expired_tls_server,
                                                      test_certificates):
    run = tovrel("-u", expired_tls_server.url, "-t", TOKEN, str(image(tmp_path)),
                 env={"SSL_CERT_FILE": str(test_certificates.ca)})
    assert run.status == 1
    assert run.stdout == b""
    message = stderr_text(run)
    assert f"127.0.0.1:{expired_tls_server.port}" in message
    assert re.search(r"expired", message, re.IGNORECASE), message
    assert expired_tls_server.records == []


# --- HTTP/2 -----------------------------------------------------------------------------------

def test_http2_carries_a_batch_over_one_connection(tovrel, tmp_path, http2_front,
                                                   test_certificates):
    front, backend = http2_front
    files = [str(image(tmp_path, f"image{n}.png", seed=n)) for n in range(5)]
    run = tovrel("-u", front.url, "-t", TOKEN, *files,
                 env={"SSL_CERT_FILE": str(test_certificates.ca)})
    assert run.status == 0, run.stderr
    assert [r["filename"] for r in records(run)] == [f"image{n}.png" for n in range(5)]
    lines = front.logged(5, uri="/api/upload")
    assert len(lines) == 5, lines
    assert {line[0] for line in lines} == {"HTTP/2.0"}, lines
    assert len({line[1] for line in lines}) == 1, f"more than one connection: {lines}"
    assert len(backend.uploads()) == 5


def test_http2_keeps_a_batch_beyond_the_stream_limit_on_one_connection(tovrel, tmp_path,
                                                                       test_certificates):
    # More uploads than nginx allows streams on one connection: the ones beyond wait for a stream
    # instead of opening more connections, the same in every run.
    front = nginxServer(tmp_path / "nginx", test_certificates, template=BATCH_NGINX_CONF, ports=2)
    try:
        count = 300
        pictures = tmp_path / "pictures"
        pictures.mkdir()
        files = [str(image(pictures, f"image{n}.png", seed=n)) for n in range(count)]
        seen = 0
        for attempt in range(2):
            run = tovrel("-u", front.url, "-t", TOKEN, *files,
                         env={"SSL_CERT_FILE": str(test_certificates.ca)})
            assert run.status == 0, run.stderr
            assert [r["code"] for r in records(run)] == [0] * count
            lines = front.logged(count, since=seen)
            seen += len(lines)
            assert len(lines) == count, f"run {attempt}: {len(lines)} uploads logged"
            assert {(line[0], line[2]) for line in lines} == {("HTTP/2.0", "200")}, lines[:5]
            connections = {line[1] for line in lines}
            assert len(connections) == 1, f"run {attempt}: {len(connections)} connections"
    finally:
        front.stop()


def expected_lanes(files: int, image_bytes: int) -> int:
    """The lanes tovrel spreads a batch over by itself: one per 4 MiB of images, one per two
    of the cores it may run on (its affinity, as taskset sets it), at most four, at most one per
    file."""
    return max(1, min(4, len(os.sched_getaffinity(0)) // 2, files, image_bytes // (4 << 20)))


def random_images(directory: pathlib.Path, count: int, size: int) -> list[pathlib.Path]:
    paths = []
    for n in range(count):
        path = directory / f"image{n:02}.png"
        path.write_bytes(os.urandom(size))
        paths.append(path)
    return paths


@pytest.mark.parametrize("asked", [None, "3"], ids=["byTheMachine", "asked"])
def test_http2_spreads_a_large_batch_over_a_fixed_set_of_connections(tovrel, tmp_path,
                                                                     http2_front,
                                                                     test_certificates, asked):
    # A batch with bytes enough is sent by several lanes, each on one connection of its own:
    # the same number in every run, every file stored whole and the records in the files' order.
    # TOVREL_LANES sets the number whatever the machine's cores.
    front, backend = http2_front
    count, size = 24, 1 << 20
    files = random_images(tmp_path, count, size)
    lanes = int(asked) if asked else expected_lanes(count, count * size)
    env = {"SSL_CERT_FILE": str(test_certificates.ca)}
    if asked:
        env["TOVREL_LANES"] = asked
    seen = 0
    for attempt in range(2):
        run = tovrel("-u", front.url, "-t", TOKEN, *map(str, files), env=env)
        assert run.status == 0, run.stderr
        assert [r["filename"] for r in records(run)] == [path.name for path in files]
        lines = front.logged(count, since=seen, uri="/api/upload")
        seen += len(lines)
        assert len(lines) == count, f"run {attempt}: {len(lines)} uploads logged"
        assert len({line[1] for line in lines}) == lanes, f"run {attempt}: {lines}"
    stored = sorted(hashlib.sha256(path.read_bytes()).hexdigest()
                    for path in backend.storage.iterdir())
    sent = sorted(hashlib.sha256(path.read_bytes()).hexdigest() for path in files) * 2
    assert stored == sorted(sent)


@pytest.mark.parametrize("value", ["0", "17", "four", "2x"])
def test_an_invalid_number_of_lanes_is_refused_before_any_upload(tovrel, fake_lumvo, tmp_path,
                                                                  value):
    image = tmp_path / "a.png"
    image.write_bytes(b"a")
    run = tovrel("-u", fake_lumvo.url, "-t", TOKEN, str(image), env={"TOVREL_LANES": value})
    assert run.status == 1
    assert run.stdout == b""
    assert (f'invalid TOVREL_LANES "{value}": it must be a number from 1 to 16'
            in stderr_text(run)), stderr_text(run)
    assert fake_lumvo.uploads() == []


def test_a_file_that_cannot_be_read_ends_a_batch_spread_over_lanes(tovrel, tmp_path, http2_front,
                                                                   test_certificates):
    # Whichever lane meets the unreadable file, the run ends with its diagnostic and prints no
    # records, however far the other lanes have got.
    front, _ = http2_front
    files = [str(path) for path in random_images(tmp_path, 24, 1 << 20)]
    files[13] = "/proc/self/mem"
    run = tovrel("-u", front.url, "-t", TOKEN, *files,
                 env={"SSL_CERT_FILE": str(test_certificates.ca), "TOVREL_LANES": "4"})
    assert run.status == 1
    assert run.stdout == b""
    assert "read image failed for /proc/self/mem" in stderr_text(run), stderr_text(run)


@pytest.fixture(scope="module")
def early_answering_nginx(tmp_path_factory):
    """nginx over HTTP/2 answering before it reads the upload (see EARLY_NGINX_CONF)."""
    directory = tmp_path_factory.mktemp("early-nginx")
    certs = make_certificates(directory / "certificates")
    # Promises a record of 100 bytes, sends the first 17 and ends the connection.
    cut_short = faultServer(serve_requests(raw_reply(
        "200 OK", [("Content-Type", "application/json"), ("Content-Length", "100")],
        b'{"code":0,"src":"', keep_alive=False)))
    try:
        server = nginxServer(directory / "nginx", certs, backend=cut_short.url,
                             template=EARLY_NGINX_CONF)
    except Exception:
        cut_short.stop()
        raise
    yield server, certs
    server.stop()
    cut_short.stop()


EARLY_RECORD = {"code": 0, "msg": "success", "filename": "early", "sender": "", "api": "",
                "src": "https://i.test/e.png", "tpl": None}
# Each case runs several times: whether libcurl still wants to send when the reset comes varies
# from run to run.
EARLY_RUNS = 20


@pytest.mark.parametrize("size", [1 << 20, 1 << 10], ids=["1MiB", "1KiB"])
@pytest.mark.parametrize("path, hops", [
    ("direct", [("POST", "/direct")]),
    ("r307", [("POST", "/r307"), ("POST", "/direct")]),
    ("r301", [("POST", "/r301"), ("GET", "/direct")]),
])
def test_http2_reply_sent_before_the_body_was_read_is_used(tovrel, tmp_path,
                                                           early_answering_nginx, size, path,
                                                           hops):
    server, certs = early_answering_nginx
    picture = tmp_path / "picture.png"
    picture.write_bytes(os.urandom(size))
    url = f"{server.url}/{path}/api/upload"
    for attempt in range(EARLY_RUNS):
        before = len(server.access_log())
        run = tovrel("-u", url, "-t", TOKEN, str(picture), env={"SSL_CERT_FILE": str(certs.ca)})
        assert run.status == 0, f"run {attempt + 1}: {stderr_text(run)}"
        assert records(run) == [EARLY_RECORD]
        # nginx logs a request once it is done with it, which may be a moment after its early
        # reply reached tovrel.
        logged = logged_once(lambda: server.access_log()[before:],
                             lambda lines: len(lines) >= len(hops))
        assert [(line[3], line[4]) for line in logged] == [
            (method, f"{hop}/api/upload") for method, hop in hops], logged
        assert {line[0] for line in logged} == {"HTTP/2.0"}, logged


def test_http2_refusal_sent_before_the_body_was_read_is_reported(tovrel, tmp_path,
                                                                 early_answering_nginx):
    server, certs = early_answering_nginx
    url = f"{server.url}/small/api/upload"
    big = tmp_path / "big.png"
    big.write_bytes(os.urandom(1 << 20))
    small = tmp_path / "small.png"
    small.write_bytes(os.urandom(200))
    for attempt in range(EARLY_RUNS):
        run = tovrel("-u", url, "-t", TOKEN, str(big), env={"SSL_CERT_FILE": str(certs.ca)})
        assert run.status == 1
        assert run.stdout == b""
        assert re.search(
            rf"POST {re.escape(url)}: HTTP 413 Content Too Large: the reply is not an upload "
            r'record \(text/html, \d+ bytes: "<html><head><title>413 Request\u2026"\)$',
            stderr_text(run).strip()), f"run {attempt + 1}: {stderr_text(run)}"
        # Below the limit the same location answers with a record.
        run = tovrel("-u", url, "-t", TOKEN, str(small), env={"SSL_CERT_FILE": str(certs.ca)})
        assert run.status == 0, f"run {attempt + 1}: {stderr_text(run)}"
        assert [r["msg"] for r in records(run)] == ["small enough"]


def test_http2_reply_cut_short_is_not_taken_for_an_early_one(tovrel, tmp_path,
                                                              early_answering_nginx):
    server, certs = early_answering_nginx
    url = f"{server.url}/cut/api/upload"
    run = tovrel("-u", url, "-t", TOKEN, str(image(tmp_path)),
                 env={"SSL_CERT_FILE": str(certs.ca)})
    assert run.status == 1
    assert run.stdout == b""
    message = stderr_text(run)
    assert f"POST {url}: " in message
    assert re.search(r"closed|remaining", message), message


# --- Proxies ----------------------------------------------------------------------------------

@pytest.mark.parametrize("variable, value", [
    ("HTTP_PROXY", "http://127.0.0.1:{port}"),
    ("http_proxy", "http://127.0.0.1:{port}"),
    ("HTTP_PROXY", "127.0.0.1:{port}"),
], ids=["upperCase", "lowerCase", "withoutScheme"])
def test_http_upload_goes_through_the_proxy(tovrel, tmp_path, proxied_backend, variable, value):
    proxy, backend = proxied_backend
    url = f"http://{PROXIED_HOST}:{port_of(backend.url)}"
    run = tovrel("-u", url, "-t", TOKEN, str(image(tmp_path)),
                 env={variable: value.format(port=proxy.port)})
    assert run.status == 0, run.stderr
    assert [r["code"] for r in records(run)] == [0]
    [request] = proxy.records
    assert request.method == "POST"
    assert request.target == f"{url}/api/upload"
    assert ("Authorization", f"LinkToken {TOKEN}") in request.headers
    assert request.body.startswith(b"album=&expire=0&filename=picture.png&lumvo=")
    assert len(backend.uploads()) == 1


@pytest.mark.parametrize("no_proxy", [PROXIED_HOST, ".test", "*", f"{PROXIED_HOST}:{{port}}",
                                      f"other.example, {PROXIED_HOST.upper()}"],
                         ids=["host", "domain", "everything", "hostAndPort", "list"])
def test_no_proxy_connects_directly(tovrel, tmp_path, proxied_backend, no_proxy):
    proxy, backend = proxied_backend
    port = port_of(backend.url)
    run = tovrel("-u", f"http://{PROXIED_HOST}:{port}", "-t", TOKEN, str(image(tmp_path)),
                 env={"HTTP_PROXY": f"http://127.0.0.1:{proxy.port}",
                      "NO_PROXY": no_proxy.format(port=port)})
    # Only the proxy knows the name, so a direct connection cannot resolve it.
    assert run.status == 1
    assert run.stdout == b""
    assert PROXIED_HOST in stderr_text(run)
    assert re.search(r"resolve", stderr_text(run), re.IGNORECASE), stderr_text(run)
    assert proxy.records == []


def test_no_proxy_for_another_port_still_proxies(tovrel, tmp_path, proxied_backend):
    proxy, backend = proxied_backend
    port = port_of(backend.url)
    run = tovrel("-u", f"http://{PROXIED_HOST}:{port}", "-t", TOKEN, str(image(tmp_path)),
                 env={"HTTP_PROXY": f"http://127.0.0.1:{proxy.port}",
                      "NO_PROXY": f"{PROXIED_HOST}:{port + 1}"})
    assert run.status == 0, run.stderr
    assert len(proxy.records) == 1


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_loopback_is_never_proxied(tovrel, tmp_path, proxied_backend, host):
    proxy, backend = proxied_backend
    run = tovrel("-u", f"http://{host}:{port_of(backend.url)}", "-t", TOKEN,
                 str(image(tmp_path)),
                 env={"HTTP_PROXY": f"http://127.0.0.1:{proxy.port}",
                      "http_proxy": f"http://127.0.0.1:{proxy.port}"})
    assert run.status == 0, run.stderr
    assert proxy.records == []
    assert len(backend.uploads()) == 1


def test_http_proxy_is_not_used_for_https_when_https_proxy_is_set(tovrel, tmp_path, proxies,
                                                                    tls_server,
                                                                    test_certificates):
    http_proxy = proxies(tls_server.port)
    https_proxy = proxies(tls_server.port)
    run = tovrel("-u", f"https://{PROXIED_HOST}:{tls_server.port}", "-t", TOKEN,
                 str(image(tmp_path)),
                 env={"SSL_CERT_FILE": str(test_certificates.ca),
                      "HTTP_PROXY": f"http://127.0.0.1:{http_proxy.port}",
                      "HTTPS_PROXY": f"http://127.0.0.1:{https_proxy.port}"})
    assert run.status == 0, run.stderr
    assert http_proxy.records == []
    assert [r.method for r in https_proxy.records] == ["CONNECT"]
    assert https_proxy.records[0].target == f"{PROXIED_HOST}:{tls_server.port}"
    [upload] = tls_server.records
    assert ("Authorization", f"LinkToken {TOKEN}") in upload.headers


def test_https_falls_back_to_http_proxy(tovrel, tmp_path, proxies, tls_server,
                                        test_certificates):
    proxy = proxies(tls_server.port)
    run = tovrel("-u", f"https://{PROXIED_HOST}:{tls_server.port}", "-t", TOKEN,
                 str(image(tmp_path)),
                 env={"SSL_CERT_FILE": str(test_certificates.ca), "HTTPS_PROXY": "",
                      "HTTP_PROXY": f"http://127.0.0.1:{proxy.port}"})
    assert run.status == 0, run.stderr
    assert [r.target for r in proxy.records] == [f"{PROXIED_HOST}:{tls_server.port}"]
    assert len(tls_server.records) == 1


def test_refusing_proxy_fails_without_showing_its_password(tovrel, tmp_path, closed_port):
    run = tovrel("-u", f"http://{PROXIED_HOST}:8080", "-t", TOKEN, str(image(tmp_path)),
                 env={"HTTP_PROXY": f"http://proxyuser:s3cr3t-pw@127.0.0.1:{closed_port}"})
    assert run.status == 1
    assert run.stdout == b""
    assert run.stderr != b""
    assert b"s3cr3t-pw" not in run.stderr


PROXY_PASSWORD = "pr0xy-s3cret"


@pytest.mark.parametrize("proxy", [
    f"http://user:{PROXY_PASSWORD}@[::1",
    f"http://user:{PROXY_PASSWORD}@127.0.0.1:99999",
    f"ftp://user:{PROXY_PASSWORD}@127.0.0.1:3128",
    f"http://user:{PROXY_PASSWORD}/x@127.0.0.1:3128",
    f"user:{PROXY_PASSWORD}@bad host:3128",
], ids=["openBracket", "portOutOfRange", "unsupportedScheme", "slashInPassword", "blankInHost"])
def test_unusable_proxy_is_refused_without_showing_its_password(tovrel, tmp_path, proxy):
    run = tovrel("-u", f"http://{PROXIED_HOST}:8080", "-t", TOKEN, str(image(tmp_path)),
                 env={"HTTP_PROXY": proxy})
    assert run.status == 1
    assert run.stdout == b""
    assert PROXY_PASSWORD.encode() not in run.stderr
    message = stderr_text(run)
    assert f"POST http://{PROXIED_HOST}:8080/api/upload: invalid proxy " in message, message


@pytest.mark.parametrize("variable, proxy, shown, scheme", [
    ("HTTP_PROXY", "http://127.0.0.1:{port}", "http://127.0.0.1:{port}", "http"),
    ("HTTP_PROXY", "127.0.0.1:{port}", "http://127.0.0.1:{port}", "http"),
    ("http_proxy", "http://user:{password}@127.0.0.1:{port}", "http://user@127.0.0.1:{port}/",
     "http"),
    ("HTTPS_PROXY", "http://:{password}@127.0.0.1:{port}", "http://127.0.0.1:{port}/", "https"),
], ids=["plain", "withoutScheme", "withPassword", "httpsThroughProxy"])
def test_unreachable_proxy_is_named_in_the_failure(tovrel, tmp_path, closed_port, variable,
                                                   proxy, shown, scheme):
    address = f"{scheme}://{PROXIED_HOST}:8080/api/upload"
    run = tovrel("-u", address, "-t", TOKEN, str(image(tmp_path)),
                 env={variable: proxy.format(port=closed_port, password=PROXY_PASSWORD)})
    assert run.status == 1
    assert run.stdout == b""
    assert PROXY_PASSWORD.encode() not in run.stderr
    message = stderr_text(run)
    expected = f"POST {address}: connecting to the proxy {shown.format(port=closed_port)} failed: "
    assert expected in message, message


def test_proxy_refusing_the_tunnel_is_named_in_the_failure(tovrel, tmp_path):
    def refuse(conn, incoming) -> bool:
        conn.send(head("407 Proxy Authentication Required", [("Content-Length", "0")]))
        return False

    with faultServer(serve_requests(refuse)) as proxy:
        address = f"https://{PROXIED_HOST}:8443/api/upload"
        run = tovrel("-u", address, "-t", TOKEN, str(image(tmp_path)),
                     env={"HTTPS_PROXY": f"http://user:{PROXY_PASSWORD}@127.0.0.1:{proxy.port}"})
        assert [(r.method, r.target) for r in proxy.requests] == [
            ("CONNECT", f"{PROXIED_HOST}:8443")]
    assert run.status == 1
    assert PROXY_PASSWORD.encode() not in run.stderr
    message = stderr_text(run)
    assert (f"POST {address}: connecting to the proxy http://user@127.0.0.1:{proxy.port}/ "
            "failed: ") in message, message
    assert "407" in message, message


@pytest.fixture
def tls_proxied_backend(tmp_path, test_certificates):
    """A lumvo server and a recording proxy spoken to over TLS with a certificate of the test
    authority, sending every request to the server."""
    backend = start_lumvo_server(tmp_path / "storage")
    proxy = recordingProxy(port_of(backend.url),
                           tls=tls_context(test_certificates.server, test_certificates.key))
    yield proxy, backend
    proxy.stop()
    backend.stop()


@pytest.mark.parametrize("trust", [
    {"SSL_CERT_FILE": "{ca}", "SSL_CERT_DIR": ""},
    {"SSL_CERT_FILE": "", "SSL_CERT_DIR": "{empty}:{ca_directory}"},
], ids=["certificateFile", "certificateDirectory"])
def test_https_proxy_is_trusted_like_the_server(tovrel, tmp_path, tls_proxied_backend,
                                                test_certificates, trust):
    proxy, backend = tls_proxied_backend
    (tmp_path / "empty").mkdir()
    env = {name: value.format(ca=test_certificates.ca, empty=tmp_path / "empty",
                              ca_directory=test_certificates.ca_directory)
           for name, value in trust.items()}
    url = f"http://{PROXIED_HOST}:{port_of(backend.url)}"
    run = tovrel("-u", url, "-t", TOKEN, str(image(tmp_path)),
                 env={**env, "HTTP_PROXY": f"https://localhost:{proxy.port}"})
    assert run.status == 0, run.stderr
    assert [(r.method, r.target) for r in proxy.records] == [("POST", f"{url}/api/upload")]
    assert len(backend.uploads()) == 1


def test_untrusted_https_proxy_is_named_in_the_failure(tovrel, tmp_path, tls_proxied_backend):
    proxy, backend = tls_proxied_backend
    address = f"http://{PROXIED_HOST}:{port_of(backend.url)}/api/upload"
    run = tovrel("-u", address, "-t", TOKEN, str(image(tmp_path)),
                 env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": "",
                      "HTTP_PROXY": f"https://:{PROXY_PASSWORD}@127.0.0.1:{proxy.port}"})
    assert run.status == 1
    assert proxy.records == []
    assert PROXY_PASSWORD.encode() not in run.stderr
    message = stderr_text(run)
    assert (f"POST {address}: connecting to the proxy https://127.0.0.1:{proxy.port}/ "
            "failed: ") in message, message
    assert re.search(r"certificate", message, re.IGNORECASE), message


# --- Request targets --------------------------------------------------------------------------

@pytest.mark.parametrize("path, target", [
    ("/my images", "/my%20images/api/upload"),
    ("/bilder/\u00fc", "/bilder/%C3%BC/api/upload"),
    ('/a"b<c>/{d}|e', "/a%22b%3Cc%3E/%7Bd%7D%7Ce/api/upload"),
    ("/a%20b/100%", "/a%20b/100%25/api/upload"),
    ("/keep-._~!$&'()*+,;=:@", "/keep-._~!$&'()*+,;=:@/api/upload"),
], ids=["blank", "nonAscii", "marks", "percent", "allowedKept"])
def test_address_path_goes_out_percent_encoded(tovrel, tmp_path, path, target):
    with faultServer(serve_requests(answer)) as server:
        run = tovrel("-u", f"127.0.0.1:{server.port}{path}", "-t", TOKEN, str(image(tmp_path)))
        assert run.status == 0, run.stderr
        assert [r.target for r in server.requests] == [target]
    assert [r["filename"] for r in records(run)] == ["picture.png"]
