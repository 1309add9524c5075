"""The bundled lumvo server: upload, fetch back, authentication, bad forms, storage safety."""

from __future__ import annotations

import base64
import gzip
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

from support.lumvo import SERVER_SCRIPT, png_bytes, start_lumvo_server

RECORD_KEYS = ["code", "msg", "filename", "sender", "api", "src", "tpl"]


def post_form(server, fields: dict, token: str | None = None, headers: dict | None = None):
    """Posts `fields` URL-encoded to /api/upload; returns (status, reply headers, raw body)."""
    body = urllib.parse.urlencode(fields).encode("ascii")
    request = urllib.request.Request(server.url + "/api/upload", data=body, method="POST")
    request.add_header("Content-Type", "application/x-www-form-urlencoded")
    if token is not None:
        request.add_header("Authorization", "LinkToken " + token)
    for name, value in (headers or {}).items():
        request.add_header(name, value)
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def upload_fields(data: bytes, filename: str = "a.png") -> dict:
    return {"lumvo": base64.b64encode(data).decode(), "filename": filename, "album": "",
            "title": "", "expire": "0", "origin": "cli/0.5.0"}


def fetch(url: str):
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def test_upload_stores_the_image_and_serves_it_back(lumvo_server):
    image = png_bytes(seed=5)
    status, _, body = post_form(lumvo_server, upload_fields(image, "cat photo.png"),
                                lumvo_server.token)
    assert status == 200
    record = json.loads(body)
    assert list(record) == RECORD_KEYS
    assert record["code"] == 0
    assert record["msg"] == "success"
    assert record["filename"] == "cat photo.png"
    assert record["api"] == "1.6.0"
    assert record["sender"].startswith("lumvo-server/")
    src = record["src"]
    assert src.startswith(lumvo_server.url + "/") and src.endswith(".png")
    assert record["tpl"] == {
        "URL": src,
        "Markdown": f"![cat photo.png]({src})",
        "HTML": f'<img src="{src}" alt="cat photo.png">',
        "rST": f".. image:: {src}",
    }
    status, headers, served = fetch(src)
    assert status == 200
    assert served == image
    assert headers["Content-Type"] == "image/png"
    assert [p.read_bytes() for p in lumvo_server.storage.iterdir()] == [image]


def test_uploads_of_one_name_get_distinct_addresses(lumvo_server):
    sources = []
    for seed in range(3):
        _, _, body = post_form(lumvo_server, upload_fields(png_bytes(seed=seed)),
                               lumvo_server.token)
        sources.append(json.loads(body)["src"])
    assert len(set(sources)) == 3
    assert [fetch(src)[2] for src in sources] == [png_bytes(seed=s) for s in range(3)]


def test_form_keys_in_any_order_and_empty_image(lumvo_server):
    fields = dict(reversed(list(upload_fields(b"", "empty.gif").items())))
    status, _, body = post_form(lumvo_server, fields, lumvo_server.token)
    record = json.loads(body)
    assert (status, record["code"]) == (200, 0)
    assert fetch(record["src"])[2] == b""


@pytest.mark.parametrize("token", [None, "", "wrong", "test-token-4f2a-extra"],
                         ids=["missing", "empty", "wrong", "longer"])
def test_wrong_or_missing_token_is_refused(lumvo_server, token):
    status, _, body = post_form(lumvo_server, upload_fields(png_bytes()), token)
    record = json.loads(body)
    assert status == 401
    assert record["code"] == 401
    assert "LinkToken" in record["msg"]
    assert record["src"] == ""
    assert list(lumvo_server.storage.iterdir()) == []


@pytest.mark.parametrize("fields", [
    {"lumvo": "not base64!", "filename": "a.png"},
    {"lumvo": "abc", "filename": "a.png"},  # wrong padding
    {"filename": "a.png", "album": ""},  # no image at all
], ids=["bad characters", "bad padding", "missing key"])
def test_bad_form_gives_a_400_record(lumvo_server, fields):
    status, _, body = post_form(lumvo_server, fields, lumvo_server.token)
    record = json.loads(body)
    assert status == 400
    assert record["code"] != 0
    assert record["msg"]
    assert record["src"] == ""
    assert list(lumvo_server.storage.iterdir()) == []


@pytest.mark.parametrize("filename", ["../../escape.png", "/tmp/abs.png", "..", "a/../../b.png",
                                      "..\\..\\win.png", ""])
def test_filenames_cannot_leave_the_storage_directory(lumvo_server, filename):
    image = png_bytes(seed=9)
    status, _, body = post_form(lumvo_server, upload_fields(image, filename), lumvo_server.token)
    record = json.loads(body)
    assert (status, record["code"]) == (200, 0)
    assert record["filename"] == filename
    stored = list(lumvo_server.storage.iterdir())
    assert len(stored) == 1
    assert stored[0].read_bytes() == image
    parent = lumvo_server.storage.parent
    assert sorted(p.name for p in parent.iterdir()) == ["storage"]
    assert fetch(record["src"])[2] == image


def test_reject_in_filename_gives_an_unsuccessful_record(lumvo_server):
    status, _, body = post_form(lumvo_server, upload_fields(png_bytes(), "please-reject.png"),
                                lumvo_server.token)
    record = json.loads(body)
    assert (status, record["code"], record["msg"]) == (200, 1, "rejected by server")
    assert record["src"] == ""
    assert list(lumvo_server.storage.iterdir()) == []


@pytest.mark.parametrize("path", ["/nothing.png", "/../etc/passwd", "/%2e%2e/x", "/api/upload"])
def test_unknown_paths_are_404(lumvo_server, path):
    status, _, _ = fetch(lumvo_server.url + path)
    assert status == 404


def test_request_log_keeps_headers_and_body(lumvo_server):
    fields = upload_fields(png_bytes())
    post_form(lumvo_server, fields, lumvo_server.token, {"User-Agent": "probe/1"})
    (entry,) = lumvo_server.requests()
    assert entry["method"] == "POST"
    assert entry["path"] == "/api/upload"
    headers = dict((name.lower(), value) for name, value in entry["headers"])
    assert headers["authorization"] == "LinkToken " + lumvo_server.token
    assert headers["user-agent"] == "probe/1"
    assert headers["content-type"] == "application/x-www-form-urlencoded"
    body = urllib.parse.urlencode(fields)
    assert entry["body_length"] == len(body)
    assert entry["body"] == body


@pytest.mark.parametrize("token", [None, "wrong"], ids=["missing", "wrong"])
def test_request_log_needs_the_token(lumvo_server, token):
    # The log holds the LinkToken of every upload.
    post_form(lumvo_server, upload_fields(png_bytes()), lumvo_server.token)
    request = urllib.request.Request(lumvo_server.url + "/_requests")
    if token is not None:
        request.add_header("Authorization", "LinkToken " + token)
    status, _, body = fetch(request)
    assert status == 401
    assert lumvo_server.token.encode() not in body


def test_stored_images_are_served_after_a_restart(tmp_path):
    storage = tmp_path / "storage"
    first = start_lumvo_server(storage)
    try:
        _, _, body = post_form(first, upload_fields(png_bytes(seed=3)), first.token)
    finally:
        first.stop()
    src = json.loads(body)["src"]
    second = start_lumvo_server(storage)
    try:
        status, _, data = fetch(second.url + urllib.parse.urlsplit(src).path)
        assert (status, data) == (200, png_bytes(seed=3))
        # Only names the server makes are served from the folder.
        (storage / "notes.txt").write_text("private")
        assert fetch(second.url + "/notes.txt")[0] == 404
    finally:
        second.stop()


def test_address_handed_out_is_the_one_the_client_reached(tmp_path):
    # A server listening on all addresses is reached at one of its own, never at 0.0.0.0.
    server = start_lumvo_server(tmp_path / "storage", host="0.0.0.0")
    try:
        _, _, body = post_form(server, upload_fields(png_bytes()), server.token)
        src = json.loads(body)["src"]
        assert src.startswith(server.url + "/"), src
        assert fetch(src)[2] == png_bytes()
    finally:
        server.stop()


def test_listens_on_an_ipv6_address(tmp_path, tovrel):
    server = start_lumvo_server(tmp_path / "storage", host="::1")
    try:
        image = tmp_path / "six.png"
        image.write_bytes(png_bytes(seed=6))
        run = tovrel("-u", server.url, "-t", server.token, "-s", "line", str(image))
        assert run.status == 0, run.stderr
        src = run.stdout.decode().strip()
        assert src.startswith("http://[::1]:"), src
        assert fetch(src)[2] == image.read_bytes()
    finally:
        server.stop()


@pytest.mark.parametrize("header", ["LinkToken ", "LinkToken"], ids=["blank", "bare word"])
def test_an_empty_token_takes_the_word_alone(tmp_path, tovrel, header):
    server = start_lumvo_server(tmp_path / "storage", token="")
    try:
        reply = post_form(server, upload_fields(png_bytes()), headers={"Authorization": header})
        assert reply[0] == 200
        assert post_form(server, upload_fields(png_bytes()), token="x")[0] == 401
        image = tmp_path / "empty-token.png"
        image.write_bytes(png_bytes(seed=7))
        run = tovrel("-u", server.url, "-t", "", str(image))
        assert run.status == 0, run.stderr
        assert json.loads(run.stdout)[0]["code"] == 0
    finally:
        server.stop()


def test_gzip_only_when_enabled_and_accepted(lumvo_server, lumvo_server_gzip):
    cases = [(lumvo_server, True, False), (lumvo_server_gzip, False, False),
             (lumvo_server_gzip, True, True)]
    for server, accepts, expect_gzip in cases:
        extra = {"Accept-Encoding": "gzip"} if accepts else {}
        status, headers, body = post_form(server, upload_fields(png_bytes()), server.token, extra)
        assert status == 200
        assert (headers.get("Content-Encoding") == "gzip") == expect_gzip
        record = json.loads(gzip.decompress(body) if expect_gzip else body)
        assert record["code"] == 0


def raw_post(server, body: bytes, announced) -> socket.socket:
    """Opens a connection and sends an upload whose Content-Length is `announced`, followed by
    `body`; returns the connection for the caller to end as a client would."""
    address = urllib.parse.urlsplit(server.url)
    connection = socket.create_connection((address.hostname, address.port), timeout=10)
    head = (f"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Authorization: LinkToken {server.token}\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {announced}\r\n\r\n").encode()
    connection.sendall(head + body)
    return connection


def read_reply(connection: socket.socket) -> tuple[int, dict]:
    """The status and the JSON record of the reply, which ends with the connection."""
    received = b""
    while chunk := connection.recv(65536):
        received += chunk
    head, _, body = received.partition(b"\r\n\r\n")
    return int(head.split()[1]), json.loads(body)


def wait_for_requests(server, count: int) -> list[dict]:
    deadline = time.monotonic() + 10
    while len(entries := server.requests()) < count and time.monotonic() < deadline:
        time.sleep(0.02)
    return entries


# The form with the image last, whose base64 text (of zero bytes: only "A") still decodes when
# cut at a multiple of four characters: a server that took the part it got would store it.
WHOLE_FORM = urllib.parse.urlencode({"filename": "cut.png", "album": "", "title": "",
                                     "expire": "0", "origin": "cli/0.5.0",
                                     "lumvo": base64.b64encode(bytes(3000)).decode()}).encode()
HALF_FORM = WHOLE_FORM[:len(WHOLE_FORM) - 2000]


@pytest.mark.parametrize("ending", ["half-close", "close"])
def test_body_shorter_than_its_length_is_not_stored(lumvo_server, ending):
    connection = raw_post(lumvo_server, HALF_FORM, len(WHOLE_FORM))
    with connection:
        if ending == "half-close":
            # The client sends no more but still listens: it gets a refusal.
            connection.shutdown(socket.SHUT_WR)
            status, record = read_reply(connection)
            assert (status, record["code"], record["src"]) == (400, 400, "")
            assert record["msg"] == (f"the body ended after {len(HALF_FORM)} of its "
                                     f"{len(WHOLE_FORM)} bytes")
    (entry,) = wait_for_requests(lumvo_server, 1)
    assert entry["body_length"] == len(HALF_FORM)
    assert list(lumvo_server.storage.iterdir()) == []
    # The server goes on serving, and a whole body is stored.
    status, _, body = post_form(lumvo_server, upload_fields(png_bytes()), lumvo_server.token)
    assert (status, json.loads(body)["code"]) == (200, 0)
    assert len(list(lumvo_server.storage.iterdir())) == 1


@pytest.mark.parametrize("announced", ["-5", "abc", "1e3", "\u00b2"])
def test_content_length_that_is_no_length_is_refused(lumvo_server, announced):
    with raw_post(lumvo_server, WHOLE_FORM, announced) as connection:
        status, record = read_reply(connection)
    assert (status, record["code"], record["msg"]) == (400, 400, "invalid Content-Length")
    assert list(lumvo_server.storage.iterdir()) == []


@pytest.mark.parametrize("announced", [str((1 << 30) + 1), "9" * 5000, "0" * 5000 + "5"],
                         ids=["just over", "thousands of digits", "leading zeros"])
def test_content_length_over_the_limit_is_refused_at_once(lumvo_server, announced):
    with raw_post(lumvo_server, b"", announced) as connection:
        connection.shutdown(socket.SHUT_WR)
        status, record = read_reply(connection)
    if announced.startswith("0"):
        # Five bytes announced and none sent: an ordinary short body.
        assert (status, record["msg"]) == (400, "the body ended after 0 of its 5 bytes")
    else:
        assert (status, record["code"]) == (413, 413)
        assert record["msg"] == f"the body is larger than {1 << 30} bytes"
    assert list(lumvo_server.storage.iterdir()) == []


def test_stops_on_sigint(tmp_path):
    server = start_lumvo_server(tmp_path / "storage")
    try:
        server.process.send_signal(signal.SIGINT)
        assert server.process.wait(timeout=10) == 0
    finally:
        server.stop()


def test_missing_storage_directory_is_an_error(tmp_path):
    completed = subprocess.run([sys.executable, str(SERVER_SCRIPT), "--port", "0", "--storage",
                                str(tmp_path / "absent")], capture_output=True, text=True,
                               timeout=10)
    assert completed.returncode != 0
    assert "storage" in completed.stderr
    assert not os.path.exists(tmp_path / "absent")
