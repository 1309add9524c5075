"""End-to-end tests of online images: an argument that names no file and is an http or https
address is fetched from a real image server (nginx, serving files as it does by default) and
uploaded in its place. The same module runs against tovrel.exe under Wine."""

from __future__ import annotations

import base64
import dataclasses
import json
import os
import pathlib
import socket
import subprocess
import threading
import types

import pytest

from support.lumvo import png_bytes
from support.running import memory_limits_apply, run_tovrel, run_with_peak_memory
from support.scripted import Reply
from support.tls import make_rsa_self_signed
from support.transport import nginxServer, nginx_template

TOKEN = "online-token-7c1d"
PASSWORD = "pa55-w0rd-91e"
UNDER_WINE = "wine" in os.environ.get("TOVREL_WRAPPER", "")
HUGE = 5 << 30  # beyond the 4 GiB kept of a body not on disk

# Every request with what would betray a leak: the Authorization and Cookie headers, the user
# that basic authentication accepted, the Referer.
IMAGE_NGINX_CONF = nginx_template(
    access_log="$server_port $status $request_uri "
               "auth=[$http_authorization] cookie=[$http_cookie] user=[$remote_user] "
               "referer=[$http_referer]",
    http="""\
    server {{
        listen 127.0.0.1:{port};
        listen 127.0.0.1:{ports[1]} ssl;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        root {dir}/site;
        location = /moved {{ add_header Set-Cookie "session=s3cret"; return 302 /images/a%20b.png; }}
        location = /loop {{ return 302 /loop; }}
        location = /to-ftp {{ return 302 ftp://127.0.0.1/a.png; }}
        location = /to-unicode {{ return 302 http://b\u00fccher.localhost/a.png; }}
        location /private/ {{
            auth_basic "images";
            auth_basic_user_file {dir}/htpasswd;
        }}
    }}
""")


def as_seen_by_tovrel(path: pathlib.Path) -> str:
    return "Z:" + str(path.resolve()).replace("/", "\\") if UNDER_WINE else str(path)


@pytest.fixture
def image_server(tmp_path):
    """nginx serving images over http and https (for the name localhost, with a certificate
    that SSL_CERT_FILE makes trusted), and who asked for them."""
    directory = tmp_path / "images-nginx"
    site = directory / "site"
    (site / "images").mkdir(parents=True)
    (site / "private").mkdir()
    (site / "images" / "a b.png").write_bytes(png_bytes(seed=1))
    (site / "images" / "index.html").write_bytes(png_bytes(seed=2))
    (site / "private" / "p.png").write_bytes(png_bytes(seed=3))
    with open(site / "images" / "huge.png", "wb") as huge:
        huge.truncate(HUGE)  # sparse: no disk used
    hashed = subprocess.run(["openssl", "passwd", "-apr1", PASSWORD], check=True,
                            capture_output=True, text=True).stdout.strip()
    directory.joinpath("htpasswd").write_text(f"reader:{hashed}\n")
    key, certificate = make_rsa_self_signed(tmp_path / "certificates", "localhost")
    server = nginxServer(directory, types.SimpleNamespace(server=certificate, key=key),
                         template=IMAGE_NGINX_CONF, ports=2, http2=False)
    server.http = f"http://127.0.0.1:{server.ports[0]}"
    server.https = f"https://localhost:{server.ports[1]}"
    server.env = {"SSL_CERT_FILE": as_seen_by_tovrel(certificate)}
    server.site = site
    yield server
    server.stop()


def upload(tovrel, lumvo, *args, env=None, cwd=None):
    return tovrel("-u", lumvo.url + "/api/upload", "-t", TOKEN, *args, env=env, cwd=cwd)


def uploaded(lumvo) -> list[tuple[str, bytes]]:
    """Each upload's file name and file, in the order they arrived."""
    return [(form["filename"], base64.b64decode(form["lumvo"])) for form in lumvo.forms()]


def assert_failed_with(run, message: str) -> None:
    """Exit status 1, nothing printed, and one diagnostic line ending in `message`."""
    assert run.status == 1, run.stderr
    assert run.stdout == b""
    assert [line.decode() for line in run.log_messages] == [message]


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_online_images_are_uploaded_in_argument_order_under_their_names(
        tovrel, fake_lumvo, image_server, tmp_path, scheme):
    base = getattr(image_server, scheme)
    local = tmp_path / "local.png"
    local.write_bytes(png_bytes(seed=9))
    run = upload(tovrel, fake_lumvo, base + "/images/a%20b.png", local.name, base + "/moved",
                 "ftp://127.0.0.1/a.png", base + "/images/", base + "/images/a%20b.png",
                 env=image_server.env, cwd=tmp_path)
    assert run.status == 0, run.stderr
    # Only http and https addresses are fetched.
    assert run.log_messages == [b'skipping "ftp://127.0.0.1/a.png": no such file']
    # Each is named by the address it was given as, a redirect's too; an address named twice
    # is uploaded twice and fetched once.
    assert [record["filename"] for record in json.loads(run.stdout)] == [
        "a b.png", "local.png", "moved", "image", "a b.png"]
    assert sorted(uploaded(fake_lumvo)) == sorted([
        ("a b.png", png_bytes(seed=1)), ("local.png", png_bytes(seed=9)),
        ("moved", png_bytes(seed=1)), ("image", png_bytes(seed=2)),
        ("a b.png", png_bytes(seed=1))])
    port = str(image_server.ports[0 if scheme == "http" else 1])
    assert sorted(entry[:3] for entry in image_server.access_log()) == sorted([
        [port, "200", "/images/a%20b.png"], [port, "302", "/moved"],
        [port, "200", "/images/a%20b.png"], [port, "200", "/images/"]])


def test_the_token_and_cookies_never_reach_the_image_server(
        tovrel, fake_lumvo, image_server, tmp_path):
    run = upload(tovrel, fake_lumvo, image_server.http + "/moved",
                 image_server.https + "/images/a%20b.png", env=image_server.env, cwd=tmp_path)
    assert run.status == 0, run.stderr
    log = (image_server.directory / "access.log").read_text()
    assert TOKEN not in log
    assert "auth=[-] cookie=[-]" in log and "auth=[" + "Bearer" not in log
    # /moved sets a cookie, which the request it redirects to does not carry back.
    assert all("auth=[-] cookie=[-]" in line for line in log.splitlines()), log
    # The redirected request names where it came from, as the uploads do.
    assert f"referer=[{image_server.http}/moved]" in log


def test_a_password_in_the_address_reaches_its_server_and_is_never_shown(
        tovrel, fake_lumvo, image_server, tmp_path):
    address = f"http://reader:{PASSWORD}@127.0.0.1:{image_server.ports[0]}"
    run = upload(tovrel, fake_lumvo, address + "/private/p.png", cwd=tmp_path)
    assert run.status == 0, run.stderr
    assert uploaded(fake_lumvo) == [("p.png", png_bytes(seed=3))]
    assert "user=[reader]" in (image_server.directory / "access.log").read_text()

    run = upload(tovrel, fake_lumvo, address + "/private/gone.png", cwd=tmp_path)
    assert_failed_with(run, f"read image failed for http://reader@127.0.0.1:"
                            f"{image_server.ports[0]}/private/gone.png: the server answered 404")
    assert PASSWORD.encode() not in run.stderr + run.stdout


@pytest.mark.parametrize("path,reason", [
    ("/images/missing.png", "the server answered 404"),
    ("/private/p.png", "the server answered 401"),
    ("/loop", "stopped after 10 redirects"),
    ("/to-ftp", 'redirected to an unusable address "ftp://127.0.0.1/a.png": only http and https '
                "are supported"),
    ("/to-unicode", 'redirected to an unusable address "http://b\u00fccher.localhost/a.png": the '
                    "host name is not ASCII: give an internationalised name in its ASCII form "
                    '(labels starting with "xn--")'),
])
def test_a_fetch_the_server_refuses_ends_the_run(tovrel, fake_lumvo, image_server, tmp_path,
                                                   path, reason):
    local = tmp_path / "local.png"
    local.write_bytes(png_bytes())
    run = upload(tovrel, fake_lumvo, local.name, image_server.http + path, cwd=tmp_path)
    assert_failed_with(run, f"read image failed for {image_server.http}{path}: {reason}")


def test_an_address_whose_host_name_is_not_ascii_is_refused_before_any_fetch(
        tovrel, fake_lumvo, image_server, tmp_path):
    address = f"http://b\u00fccher.localhost:{image_server.ports[0]}/images/a%20b.png"
    run = upload(tovrel, fake_lumvo, address, cwd=tmp_path)
    assert_failed_with(run, f"read image failed for {address}: the host name is not ASCII: give an "
                            'internationalised name in its ASCII form (labels starting with "xn--")')
    assert image_server.access_log() == []


def test_a_fetch_without_an_answer_ends_the_run_at_the_time_limit(tovrel, fake_lumvo,
                                                                  other_fake_lumvo, tmp_path):
    other_fake_lumvo.script("/late.png", Reply(body=png_bytes(), delay=15.0))
    run = upload(tovrel, fake_lumvo, other_fake_lumvo.url + "/late.png", cwd=tmp_path)
    assert_failed_with(run, f"read image failed for {other_fake_lumvo.url}/late.png: the 10-second "
                            "time limit for the fetch ran out")
    assert fake_lumvo.forms() == []


def test_a_fetch_that_cannot_connect_ends_the_run(tovrel, fake_lumvo, closed_port, tmp_path):
    address = f"http://someone:{PASSWORD}@127.0.0.1:{closed_port}/a.png"
    run = upload(tovrel, fake_lumvo, address, cwd=tmp_path)
    assert run.status == 1, run.stderr
    assert run.stdout == b""
    [message] = [line.decode() for line in run.log_messages]
    assert message.startswith(f"read image failed for http://someone@127.0.0.1:{closed_port}/a.png: ")
    assert "connect" in message.lower(), message
    assert PASSWORD not in message
    assert fake_lumvo.forms() == []


def test_an_untrusted_certificate_ends_the_run(tovrel, fake_lumvo, image_server, tmp_path):
    _, other = make_rsa_self_signed(tmp_path / "other-certificates", "localhost")
    run = upload(tovrel, fake_lumvo, image_server.https + "/images/a%20b.png", cwd=tmp_path,
                 env={"SSL_CERT_FILE": as_seen_by_tovrel(other)})
    assert run.status == 1, run.stderr
    [message] = [line.decode() for line in run.log_messages]
    assert message.startswith(f"read image failed for {image_server.https}/images/a%20b.png: ")
    assert fake_lumvo.forms() == []


def test_a_body_beyond_the_bound_is_refused_without_being_kept(
        fake_lumvo, image_server, tmp_path, monkeypatch):
    run, peak_kib = run_with_peak_memory(
        monkeypatch, tmp_path, "-u", fake_lumvo.url + "/api/upload", "-t", TOKEN,
        image_server.http + "/images/huge.png", env={"TMPDIR": str(tmp_path)})
    assert_failed_with(run, f"read image failed for {image_server.http}/images/huge.png: it goes on "
                            "beyond 4 GiB, the most that is kept of a file not on disk")
    assert fake_lumvo.forms() == []
    if memory_limits_apply() and not UNDER_WINE:
        assert peak_kib < 100 * 1024, peak_kib


class endlessImageServer:
    """A server on 127.0.0.1 that answers every request with a chunked body that never ends,
    until the client goes or the test does."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.1)
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        chunk = b"%x\r\n%s\r\n" % (1 << 20, b"\0" * (1 << 20))
        while not self._stopping.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(30)
                try:
                    while b"\r\n\r\n" not in connection.recv(65536):
                        pass
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                       b"Transfer-Encoding: chunked\r\n\r\n")
                    while not self._stopping.is_set():
                        connection.sendall(chunk)
                except OSError:
                    pass

    def stop(self):
        self._stopping.set()
        self._thread.join(5)
        self._listener.close()


@pytest.mark.optional_skip("prlimit and GNU time measure a Linux process")
def test_an_endless_body_is_kept_on_disk_not_in_memory(fake_lumvo, tmp_path, monkeypatch):
    if UNDER_WINE:
        pytest.skip("prlimit and GNU time measure a Linux process")
    # The temporary file may grow to 256 MiB, far beyond what memory keeps: the run stops there,
    # and what it kept until then was never all in memory.
    spool = tmp_path / "spool"
    spool.mkdir()
    monkeypatch.setenv("TOVREL_WRAPPER", f"prlimit --fsize={256 << 20}")
    server = endlessImageServer()
    try:
        run, peak_kib = run_with_peak_memory(
            monkeypatch, tmp_path, "-u", fake_lumvo.url + "/api/upload", "-t", TOKEN,
            server.url + "/stream.png", env={"TMPDIR": str(spool)})
    finally:
        server.stop()
    assert_failed_with(run, f"read image failed for {server.url}/stream.png: keeping it in a "
                            f"temporary file: write temporary file in {spool}: file too large")
    assert fake_lumvo.forms() == []
    assert list(spool.iterdir()) == []
    if memory_limits_apply():
        assert peak_kib < 100 * 1024, peak_kib


@pytest.mark.optional_skip("a descriptor limit is a Linux process's")
def test_many_images_beyond_memory_fit_a_small_descriptor_limit(fake_lumvo, image_server,
                                                                tmp_path, monkeypatch):
    if UNDER_WINE:
        pytest.skip("a descriptor limit is a Linux process's")
    # 100 MiB of images against uploads that each take a while: those beyond what memory keeps
    # wait in temporary files, each holding a descriptor until its upload takes it. Fetched far
    # ahead of the uploads, they would use up the 80 descriptors the run may hold.
    count, size = 200, 512 << 10
    (image_server.site / "many").mkdir()
    images = [os.urandom(size) for _ in range(count)]
    for i, image in enumerate(images):
        (image_server.site / "many" / f"{i:03d}.png").write_bytes(image)
    fake_lumvo.answer_others(
        lambda request: dataclasses.replace(fake_lumvo.default_reply(request), delay=0.01))
    spool = tmp_path / "spool"
    spool.mkdir()
    wrapper = os.environ.get("TOVREL_WRAPPER", "")
    monkeypatch.setenv("TOVREL_WRAPPER", f"prlimit --nofile=80 {wrapper}")
    addresses = [f"{image_server.http}/many/{i:03d}.png" for i in range(count)]
    run = upload(run_tovrel, fake_lumvo, *addresses, env={"TMPDIR": str(spool)}, cwd=tmp_path)
    assert run.status == 0, run.stderr
    assert [record["filename"] for record in json.loads(run.stdout)] == [
        f"{i:03d}.png" for i in range(count)]
    assert sorted(uploaded(fake_lumvo)) == [(f"{i:03d}.png", images[i]) for i in range(count)]
    assert list(spool.iterdir()) == []


@pytest.mark.optional_skip("a Windows file name cannot hold the colon of an address")
def test_a_file_named_like_an_address_wins_over_the_fetch(tovrel, fake_lumvo, image_server,
                                                         tmp_path):
    if UNDER_WINE:
        pytest.skip("a Windows file name cannot hold the colon of an address")
    address = image_server.http + "/images/a%20b.png"
    # As a relative path the address names http:/127.0.0.1:PORT/images/a%20b.png.
    local = tmp_path / address.replace("//", "/")
    local.parent.mkdir(parents=True)
    local.write_bytes(b"the local file")
    fetched = image_server.http + "/images/index.html"
    run = upload(tovrel, fake_lumvo, address, fetched, cwd=tmp_path)
    assert run.status == 0, run.stderr
    assert sorted(uploaded(fake_lumvo)) == [("a%20b.png", b"the local file"),
                                            ("index.html", png_bytes(seed=2))]
    assert [entry[2] for entry in image_server.access_log()] == ["/images/index.html"]


def test_a_slow_fetch_does_not_hold_up_the_other_uploads(tovrel, fake_lumvo, other_fake_lumvo,
                                                        tmp_path):
    other_fake_lumvo.script("/slow.png", Reply(body=png_bytes(seed=4), delay=3.0))
    files = []
    for i in range(3):
        files.append(tmp_path / f"f{i}.png")
        files[-1].write_bytes(png_bytes(seed=10 + i))
    run = upload(tovrel, fake_lumvo, other_fake_lumvo.url + "/slow.png", *(f.name for f in files),
                 cwd=tmp_path)
    assert run.status == 0, run.stderr
    # The files went out while the image was still on its way, and are reported in order.
    names = [name for name, _ in uploaded(fake_lumvo)]
    assert sorted(names[:3]) == ["f0.png", "f1.png", "f2.png"] and names[3] == "slow.png"
    assert [record["filename"] for record in json.loads(run.stdout)] == [
        "slow.png", "f0.png", "f1.png", "f2.png"]
    [fetch] = other_fake_lumvo.requests
    assert fetch.method == "GET"
    assert fetch.header("Authorization") is None and fetch.header("Cookie") is None
