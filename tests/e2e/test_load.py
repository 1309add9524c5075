"""Load runs: one tovrel process uploading a thousand small files at once, against the bundled
lumvo server and against nginx. Every record must come back in argument order, with no
descriptor shortage and in bounded memory."""

from __future__ import annotations

import base64
import json
import os
import pathlib
import random
import time
import urllib.parse

import pytest

from support.lumvo import start_lumvo_server
from support.running import descriptorWatch, memory_limits_apply, run_tovrel, run_with_peak_memory
from support.transport import nginxServer, nginx_template

pytestmark = pytest.mark.load

FILES = 1000
TOKEN = "load-token-7c1e93f0b2"
PEAK_MEMORY_LIMIT_KIB = 96 * 1024


ALPHANUMERIC = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def load_files(directory: pathlib.Path, count: int = FILES) -> list[pathlib.Path]:
    """`count` files of 2 to 5 KiB with distinct contents and distinct sizes. Each is made by
    decoding random letters and digits, so its base64 text needs no escaping in the form and
    every file sends a form of a different length."""
    directory.mkdir(parents=True, exist_ok=True)
    files = []
    for i in range(count):
        text = "".join(random.Random(i).choices(ALPHANUMERIC, k=4 * (700 + i)))
        path = directory / f"load-{i:04d}.png"
        path.write_bytes(base64.b64decode(text))
        files.append(path)
    return files


def form_length(path: pathlib.Path, version: str) -> int:
    """The length of the URL-encoded upload form tovrel sends for `path`."""
    fields = {"album": "", "expire": "0", "filename": path.name,
              "lumvo": base64.b64encode(path.read_bytes()).decode(), "origin": f"cli/{version}",
              "title": ""}
    return len(urllib.parse.urlencode(sorted(fields.items()), quote_via=urllib.parse.quote_plus))


def upload_all(monkeypatch, tmp_path, url: str, files: list[pathlib.Path]):
    """Uploads `files` in one run, measuring peak memory and open descriptors."""
    with descriptorWatch(str(files[0].parent)) as descriptors:
        started = time.monotonic()
        run, peak_kib = run_with_peak_memory(monkeypatch, tmp_path, "-u", url, "-t", TOKEN,
                                             "-s", "default", *map(str, files), timeout=300)
        elapsed = time.monotonic() - started
    print(f"\n{len(files)} files to {url}: exit {run.status}, {elapsed:.2f} s, "
          f"peak resident set {peak_kib} KiB, at most {descriptors.peak} open descriptors "
          f"({descriptors.samples} samples)")
    return run, peak_kib


def assert_clean_finish(run, peak_kib: int) -> list[dict]:
    assert b"Too many open files" not in run.stderr
    assert run.status == 0, run.stderr[-2000:]
    assert run.stderr == b""
    if memory_limits_apply():
        assert peak_kib < PEAK_MEMORY_LIMIT_KIB, f"peak resident set {peak_kib} KiB"
    return json.loads(run.stdout)


# --- The bundled lumvo server ------------------------------------------------------------------

@pytest.fixture
def bundled_server(tmp_path):
    server = start_lumvo_server(tmp_path / "storage", token=TOKEN)
    yield server
    server.stop()


def test_thousand_uploads_to_the_bundled_server(bundled_server, tmp_path, monkeypatch):
    files = load_files(tmp_path / "files")
    run, peak_kib = upload_all(monkeypatch, tmp_path, bundled_server.url, files)
    records = assert_clean_finish(run, peak_kib)
    assert [r["filename"] for r in records] == [f.name for f in files]
    assert all(r["code"] == 0 for r in records)
    # Each stored image holds the bytes of the file its record names.
    for record, path in zip(records, files):
        stored = bundled_server.storage / urllib.parse.urlsplit(record["src"]).path.lstrip("/")
        assert stored.read_bytes() == path.read_bytes(), f"{path.name} stored as {stored.name}"


# --- nginx -------------------------------------------------------------------------------------

# The front reads every body to its end and asks the back for the record, which echoes the
# body's length; the files' form lengths all differ, so each record names its request.
NGINX_CONF = nginx_template(main="worker_rlimit_nofile 8192;\n", worker_connections=4096,
                            error_level="warn", http="""\
    keepalive_requests 100000;
    upstream record {{ server 127.0.0.1:{ports[1]}; keepalive 64; }}
    server {{
        listen 127.0.0.1:{port} backlog=2048;
        client_max_body_size 1m;
        client_body_buffer_size 64k;
        location = /api/upload {{
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header X-Form-Length $content_length;
            proxy_pass_request_body off;
            proxy_set_header Content-Length "";
            proxy_pass http://record/record;
        }}
    }}
    server {{
        listen 127.0.0.1:{ports[1]} backlog=2048;
        location = /record {{
            default_type application/json;
            return 200 '{{"code":0,"msg":"success","filename":"$http_x_form_length",
                "sender":"nginx","api":"1.6.0",
                "src":"http://127.0.0.1/i/$http_x_form_length","tpl":null}}';
        }}
    }}
""")


@pytest.fixture
def nginx_record_server(tmp_path):
    server = nginxServer(tmp_path / "nginx", template=NGINX_CONF, ports=2, http2=False)
    yield server.url
    server.stop()


@pytest.fixture(scope="module")
def version() -> str:
    return run_tovrel("-v").stdout.decode().strip()


def test_thousand_uploads_to_nginx(nginx_record_server, tmp_path, monkeypatch, version):
    files = load_files(tmp_path / "files")
    expected = [str(form_length(path, version)) for path in files]
    assert len(set(expected)) == len(expected), "two files would send forms of the same length"
    run, peak_kib = upload_all(monkeypatch, tmp_path, nginx_record_server, files)
    records = assert_clean_finish(run, peak_kib)
    assert [r["filename"] for r in records] == expected


def test_thousand_uploads_within_the_usual_descriptor_limit(nginx_record_server, tmp_path,
                                                              monkeypatch, version):
    # 1024 is the soft limit most systems give a session; the hard limit stays as it is, so
    # a program that needs more may raise its own.
    files = load_files(tmp_path / "files")
    wrapper = os.environ.get("TOVREL_WRAPPER", "")
    monkeypatch.setenv("TOVREL_WRAPPER", f"prlimit --nofile=1024: {wrapper}")
    run, peak_kib = upload_all(monkeypatch, tmp_path, nginx_record_server, files)
    records = assert_clean_finish(run, peak_kib)
    assert [r["filename"] for r in records] == [str(form_length(p, version)) for p in files]


def test_ten_thousand_uploads_within_a_small_descriptor_limit(bundled_server, tmp_path,
                                                              monkeypatch):
    # Soft and hard limit both at 256, as `ulimit -n 256` sets them: the files are opened only
    # while read and the connections kept below the limit, so a batch of any size fits, and
    # the records still come in argument order. Only a bounded number of uploads is set up at
    # a time, so memory does not grow with the number of files either.
    directory = tmp_path / "many"
    directory.mkdir()
    names = [f"{i:05d}.png" for i in range(10_000)]
    for i, name in enumerate(names):
        (directory / name).write_bytes(b"\x89PNG %d" % i)
    wrapper = os.environ.get("TOVREL_WRAPPER", "")
    monkeypatch.setenv("TOVREL_WRAPPER", f"prlimit --nofile=256 {wrapper}")
    started = time.monotonic()
    run, peak_kib = run_with_peak_memory(monkeypatch, tmp_path, "-u", bundled_server.url,
                                         "-t", TOKEN, *(str(directory / name) for name in names),
                                         timeout=600)
    print(f"\n{len(names)} files within 256 descriptors: exit {run.status}, "
          f"{time.monotonic() - started:.2f} s, peak resident set {peak_kib} KiB")
    assert run.status == 0, run.stderr[-2000:]
    assert run.stderr == b""
    if memory_limits_apply():
        assert peak_kib < PEAK_MEMORY_LIMIT_KIB, f"peak resident set {peak_kib} KiB"
    records = json.loads(run.stdout)
    assert [r["filename"] for r in records] == names
    assert all(r["code"] == 0 for r in records)
    for record in records[::997]:
        stored = bundled_server.storage / urllib.parse.urlsplit(record["src"]).path.lstrip("/")
        assert stored.read_bytes() == (directory / record["filename"]).read_bytes()


def test_a_descriptor_the_system_refuses_is_named_in_the_diagnostic(bundled_server, tmp_path,
                                                                    monkeypatch):
    # From a limit too small for anything up to one that suffices, every run either uploads
    # both files or ends with a line that says descriptors ran out. UndefinedBehaviorSanitizer
    # checks an object's dynamic type by reading memory through a pipe of its own; at small
    # limits it may get none and then reports the check as failed ("... which does not point to
    # an object of type ..."). Runs that end on that report are left out: any other sanitizer
    # report fails the test.
    sanitized = bool(os.environ.get("TOVREL_SANITIZER"))
    images = []
    for name in ("a.png", "b.png"):
        (tmp_path / name).write_bytes(b"\x89PNG " + name.encode())
        images.append(str(tmp_path / name))
    wrapper = os.environ.get("TOVREL_WRAPPER", "")
    outcomes = set()
    for limit in range(4, 17):
        monkeypatch.setenv("TOVREL_WRAPPER", f"prlimit --nofile={limit} {wrapper}")
        run = run_tovrel("-u", bundled_server.url, "-t", TOKEN, "-s", "line", *images)
        if sanitized and b"which does not point to an object of type" in run.stderr:
            continue
        if run.status == 0:
            assert len(run.stdout.splitlines()) == 2, (limit, run.stdout)
            outcomes.add("uploaded")
            continue
        assert run.status == 1, (limit, run.stderr)
        [message] = run.log_messages
        assert message.endswith(b": too many open files"), (limit, message)
        outcomes.add("refused")
    assert "uploaded" in outcomes
    if not sanitized:
        assert "refused" in outcomes
