"""tovrel.exe under Wine: byte-exact streams, Unicode arguments, child programs started from the
Windows search path without a command interpreter, uploads, output styles and the clipboard
hand-off with stand-in programs."""

from __future__ import annotations

import base64
import contextlib
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import urllib.parse

import pytest

from support.build import VERSION
from support.lumvo import TOKEN, write_png
from support.records import expected_json
from support.scripted import FakeLumvo, Reply
from support.tls import make_rsa_self_signed, openssl, tls_context
from test_cli import HELP
from wine_support import (ROOT, STANDINS, make_standin_bin, record, run_tovrel,
                          run_tovrel_without_stdout, start_tovrel, tovrel_command, unix_path,
                          wine_temp_directory, windows_path)

NOT_FOUND = b'exec: "%s": executable file not found in %%PATH%%'


def answering(server: FakeLumvo, reply=lambda form: record(form.get("filename", ""))):
    """`server` (the fake_lumvo fixture) answering every upload with the record `reply` makes
    from the posted form, by default one that reports the file as stored."""
    server.answer_others(lambda request: Reply(body=reply(request.form())))
    return server


def upload_run(server, files, *options, standins=None, env=None, cwd=None):
    """Runs tovrel on `files` against `server`; every run that gets that far sends them all."""
    run = run_tovrel("-u", server.url, "-t", TOKEN, *options, *[str(f) for f in files],
                     standins=standins, env=env, cwd=cwd)
    assert len(server.forms()) == len(files), run.stderr
    return run


# --- Standard streams and the command line ----------------------------------------------------

@pytest.mark.parametrize("args,stdout", [
    (["-h"], HELP),
    (["-v"], VERSION.encode() + b"\n"),
    (["-v", "-h"], HELP),
])
def test_stream_bytes_have_no_carriage_returns(args, stdout):
    run = run_tovrel(*args)
    # One comparison, so that a failure shows all three.
    assert (run.stdout, run.stderr, run.status) == (stdout, b"", 0)
    assert b"\r" not in run.stdout


def test_info_names_windows_amd64():
    run = run_tovrel("-i")
    lines = run.stdout.split(b"\n")
    assert len(lines) == 7 and lines[-1] == b""
    assert lines[-2] == b"OS/Arch:     windows/amd64"
    # The cross compiler calls itself "12-posix"; its package names the full version.
    package = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "gcc-mingw-w64-x86-64-posix"],
                             capture_output=True, text=True, check=True).stdout
    assert lines[2] == b"Gcc version: " + re.match(r"\d+\.\d+\.\d+", package)[0].encode()
    assert b"\r" not in run.stdout
    assert run.status == 0


@pytest.mark.parametrize("args,error", [
    (["-x"], "flag provided but not defined: -x"),
    (["-u"], "flag needs an argument: -u"),
    # Non-ASCII arguments come from the UTF-16 command line and are written back as UTF-8.
    (["-\u00e9t\u00e9"], "flag provided but not defined: -\u00e9t\u00e9"),
    (["-h=\u4e0a\u4f20"], 'invalid boolean value "\u4e0a\u4f20" for -h: parse error'),
    (["-e", "\U0001f600"], 'invalid value "\U0001f600" for flag -e: parse error'),
    # Quotes and backslashes in an argument are the C runtime's business, not ours.
    (['-a"b\\'], 'flag provided but not defined: -a"b\\'),
])
def test_grammar_errors(args, error):
    run = run_tovrel(*args)
    assert run.stderr == error.encode() + b"\n"
    assert run.stdout == HELP
    assert run.status == 2


def test_refusal_prints_message_and_help(tmp_path):
    run = run_tovrel("-c", "png", "a.png", cwd=tmp_path)
    assert run.stdout == b"No valid copy option\n\n" + HELP
    assert run.stderr == b""
    assert run.status == 2


def test_output_that_cannot_be_written_is_no_finished_run(tmp_path, standins, fake_lumvo):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    env = {"STANDIN_PYTHON_STDOUT": "formatted"}
    cases = [("version", ["-v"]), ("line", ["-u", server.url, "-s", "line", image.name]),
             ("module", ["-u", server.url, "-s", "mymod", image.name])]
    read_end, closed_pipe = os.pipe()
    os.close(read_end)
    try:
        with open("/dev/full", "wb") as full:
            for name, args in cases:
                run = run_tovrel(*args, standins=standins, env=env, cwd=tmp_path, stdout=full)
                assert run.status == 1, name
                assert len(run.log_messages) == 1, name
                assert run.log_messages[0].startswith(b"writing the output failed: "), name
                # A reader that went away needs no line, but the run did not finish.
                run = run_tovrel(*args, standins=standins, env=env, cwd=tmp_path,
                                 stdout=closed_pipe)
                assert (run.status, run.stderr) == (1, b""), name
    finally:
        os.close(closed_pipe)


@pytest.mark.parametrize("handle", ["null", "invalid"])
def test_output_without_a_standard_output_is_no_finished_run(tmp_path, standins, fake_lumvo,
                                                            handle):
    # A parent may start tovrel with no standard output at all; what it prints reaches no one.
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    env = {"STANDIN_PYTHON_STDOUT": "formatted"}
    lost = [b"writing the output failed: the process was started without standard output"]
    cases = [("version", ["-v"], 1, lost),
             ("line", ["-u", server.url, "-s", "line", image.name], 1, lost),
             ("module", ["-u", server.url, "-s", "mymod", image.name], 1, lost),
             # Nothing to print, so nothing is lost.
             ("empty", ["-u", server.url, "-s", "empty", image.name], 0, [])]
    for name, args, status, messages in cases:
        run = run_tovrel_without_stdout(handle, *args, standins=standins, env=env, cwd=tmp_path)
        assert (run.status, run.log_messages) == (status, messages), name


# --- Custom output style through python -------------------------------------------------------

@pytest.mark.parametrize("msg", [
    'a "b" \\c d',
    'backslashes before a quote: \\\\" and at the end \\',
    "%PATH% & | < > ^ ! ' `",
    "tab\there, line\nbreak, blanks   ",
    "\u00fcber \u4e0a\u4f20 \U0001f600",
])
def test_custom_style_gets_the_json_as_one_argument(tmp_path, standins, fake_lumvo, msg):
    server = answering(fake_lumvo, lambda form: record(form["filename"], msg=msg))
    image = write_png(tmp_path / "one.png")
    env = {"STANDIN_PYTHON_STDOUT": "formatted \u4e0a\u4f20\n"}
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, env=env,
                     cwd=tmp_path)
    json_text = expected_json([record("one.png", msg=msg)]).decode()
    assert standins.arguments("python") == ["-m", "mymod", json_text]
    assert run.stdout == "formatted \u4e0a\u4f20\n\n".encode()
    assert standins.stdin("python") == b""  # the null device
    assert run.stderr == b""
    assert run.status == 0


def test_json_output_byte_for_byte(tmp_path, fake_lumvo):
    server = answering(fake_lumvo, lambda form: record(form["filename"], msg='a "b" \\c d'))
    image = write_png(tmp_path / "one.png")
    run = upload_run(server, [image.name], cwd=tmp_path)
    assert run.stdout == (b'[{"code":0,"msg":"a \\"b\\" \\\\c d","filename":"one.png",'
                          b'"sender":"wine-test","api":"1.6.0",'
                          b'"src":"http://img.example/one.png","tpl":null}]\n')
    assert run.status == 0


@pytest.mark.parametrize("module", ["with blank", "tab\tin it", 'quote"in', "ends\\",
                                    "ends\\\\", "\\\\server\\share\\", ""])
def test_module_name_arrives_unchanged(tmp_path, standins, fake_lumvo, module):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    upload_run(server, [image.name], "-s", module, standins=standins, cwd=tmp_path)
    assert standins.arguments("python")[:2] == ["-m", module]


def test_long_json_argument_below_the_limit_arrives_whole(tmp_path, standins, fake_lumvo):
    msg = "x" * 30000
    server = answering(fake_lumvo, lambda form: record(form["filename"], msg=msg))
    image = write_png(tmp_path / "one.png")
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, cwd=tmp_path)
    assert standins.arguments("python")[2] == expected_json([record("one.png", msg=msg)]).decode()
    assert run.status == 0


def test_json_beyond_the_command_line_limit_is_a_start_failure(tmp_path, standins, fake_lumvo):
    server = answering(fake_lumvo, lambda form: record(form["filename"], msg="x" * 33000))
    image = write_png(tmp_path / "one.png")
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, cwd=tmp_path)
    assert not standins.ran("python")
    assert run.stdout == b""
    assert len(run.log_messages) == 1 and b"32766" in run.log_messages[0]
    assert run.status == 0


@pytest.mark.parametrize("users,seen", [(None, "PYTHONUTF8=1"), ("0", "PYTHONUTF8=0")])
def test_module_writes_utf8_unless_the_user_says_otherwise(tmp_path, standins, fake_lumvo, users,
                                                           seen):
    # Python writes a pipe in the ANSI code page; PYTHONUTF8=1 makes it write UTF-8, which is
    # what tovrel reads.
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    env = {"STANDIN_PYTHON_PRINT": "PYTHONUTF8"}
    if users is not None:
        env["PYTHONUTF8"] = users
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, env=env,
                     cwd=tmp_path)
    assert (run.stdout, run.stderr, run.status) == (seen.encode() + b"\n\n", b"", 0)


# -1073741510 is STATUS_CONTROL_C_EXIT, which a module may end with of its own accord (Python
# does on a KeyboardInterrupt it raises itself): with no interruption under way, it is a failure.
@pytest.mark.parametrize("status", [1, 3, 255, -1, -1073741510])
def test_failing_module_reports_its_exit_status(tmp_path, standins, fake_lumvo, status):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, cwd=tmp_path,
                     env={"STANDIN_PYTHON_EXIT": str(status)})
    assert run.stdout == b""
    assert len(run.log_messages) == 1
    # Windows exit codes are unsigned 32-bit numbers.
    assert run.log_messages[0].endswith(b"exit status %d" % (status % 2**32))
    assert run.status == 0


def test_missing_python_is_not_found_on_the_path(tmp_path, fake_lumvo):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    standins = make_standin_bin(tmp_path)
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, cwd=tmp_path)
    assert run.stdout == b""
    assert len(run.log_messages) == 1
    assert run.log_messages[0].endswith(NOT_FOUND % b"python")
    assert run.status == 0


def test_a_python_that_is_no_program_is_named_in_the_reason(tmp_path, fake_lumvo):
    # The system's message for it begins with an insert the program is taken without.
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    standins = make_standin_bin(tmp_path)
    (standins.directory / "python.exe").write_bytes(b"not a program\n")
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, cwd=tmp_path)
    assert run.stdout == b""
    [message] = run.log_messages
    assert message.startswith(b"output module mymod failed: CreateProcess "), message
    assert b"%" not in message and b"the file" in message, message
    assert run.status == 0


def test_current_directory_is_not_searched(tmp_path, fake_lumvo):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    standins = make_standin_bin(tmp_path / "elsewhere")
    standins.add("python")
    work = standins.directory  # python.exe is in the current directory only
    (work / "one.png").write_bytes(image.read_bytes())
    run = upload_run(server, ["one.png"], "-s", "mymod", standins=make_standin_bin(tmp_path),
                     env={"STANDIN_RECORD_DIR": windows_path(standins.records)}, cwd=work)
    assert not standins.ran("python")
    assert run.log_messages[0].endswith(NOT_FOUND % b"python")


def test_batch_file_is_not_run_through_a_command_interpreter(tmp_path, fake_lumvo):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    standins = make_standin_bin(tmp_path)
    marker = tmp_path / "batch-ran"
    (standins.directory / "python.bat").write_text(f"echo ran > {windows_path(marker)}\r\n")
    run = upload_run(server, [image.name], "-s", "mymod", standins=standins, cwd=tmp_path)
    assert not marker.exists()
    assert run.stdout == b""
    assert len(run.log_messages) == 1 and b"python.bat" in run.log_messages[0]
    assert run.status == 0


def test_search_path_order_and_extensions(tmp_path, fake_lumvo):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    first = make_standin_bin(tmp_path / "first")
    second = make_standin_bin(tmp_path / "second")
    first.add("clip", "python.com")  # .com comes before .exe in PATHEXT
    second.add("python")
    path = f"{windows_path(first.directory)};{windows_path(second.directory)}"
    upload_run(server, [image.name], "-s", "mymod", cwd=tmp_path,
               env={"WINEPATH": path, "STANDIN_RECORD_DIR": windows_path(first.records)})
    assert first.ran("clip") and not first.ran("python")


# --- Uploads to the bundled server ------------------------------------------------------------

def test_uploads_reach_the_bundled_server(tmp_path, lumvo_server):  # noqa: F811
    names = ["first.png", "\u56fe\u7247 two.png"]
    images = [write_png(tmp_path / name, seed=i) for i, name in enumerate(names)]
    run = run_tovrel("-u", lumvo_server.url, "-t", TOKEN, "-a", "album \u00e9", *names,
                     cwd=tmp_path)
    uploads = lumvo_server.uploads()
    assert run.status == 0, run.stderr
    assert len(uploads) == 2
    sent = {}
    for upload in uploads:
        headers = {name.lower(): value for name, value in upload["headers"]}
        assert headers["authorization"] == f"LinkToken {TOKEN}"
        assert headers["user-agent"].startswith(f"lumvo-cli/{VERSION} ")
        assert headers["user-agent"].endswith(" windows amd64")
        form = {k: v[0] for k, v in urllib.parse.parse_qs(upload["body"]).items()}
        sent[form["filename"]] = form
    assert sorted(sent) == sorted(names)
    for name, image in zip(names, images):
        assert base64.b64decode(sent[name]["lumvo"]) == image.read_bytes()
        assert sent[name]["album"] == "album \u00e9"
    assert b"\r" not in run.stdout
    assert [r["filename"] for r in json.loads(run.stdout)] == names


@pytest.mark.parametrize("prefix", ["\\\\.\\pipe\\", "\\\\?\\PIPE\\"], ids=["dot", "question mark"])
def test_a_named_pipe_that_serves_one_client_is_uploaded(tmp_path, fake_lumvo, prefix):
    # Looking at the pipe before it is read must not take the one client it serves.
    server = answering(fake_lumvo)
    name = f"tovrel-test-{os.getpid()}-{len(prefix)}"
    *wrapper, _ = tovrel_command()
    serving = subprocess.Popen([*wrapper, str(STANDINS / "probe.exe"), "pipe",
                                "\\\\.\\pipe\\" + name, "pipe-bytes"],
                               env=dict(os.environ, WINEDEBUG="-all"), stdout=subprocess.PIPE)
    try:
        assert serving.stdout.readline() == b"listening\n"
        run = run_tovrel("-u", server.url, "-t", TOKEN, prefix + name, cwd=tmp_path)
        assert run.status == 0, run.stderr
        [form] = server.forms()
        assert base64.b64decode(form["lumvo"]) == b"pipe-bytes"
        assert form["filename"] == name
        assert serving.wait(timeout=30) == 0
    finally:
        serving.kill()
        serving.wait()


def test_absolute_windows_path_uploads_its_base_name(tmp_path, fake_lumvo):
    server = answering(fake_lumvo)
    (tmp_path / "deep").mkdir()
    image = write_png(tmp_path / "deep" / "name.png")
    run = upload_run(server, [windows_path(image)], cwd=tmp_path)
    assert [form["filename"] for form in server.forms()] == ["name.png"]
    assert run.stdout == expected_json([record("name.png")]) + b"\n"


def test_certificate_variables_of_other_tools_do_not_stop_uploads(tmp_path, fake_lumvo):
    # A certificate directory set for some other program (a Unix-style tool, say) matters to
    # https alone: it must not stop a plain http upload.
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    run = upload_run(server, ["one.png"], cwd=tmp_path,
                     env={"SSL_CERT_DIR": windows_path(tmp_path)})
    assert run.stderr == b""
    assert run.stdout == expected_json([record("one.png")]) + b"\n"
    assert run.status == 0


# --- HTTPS ------------------------------------------------------------------------------------
#
# Without SSL_CERT_FILE or SSL_CERT_DIR, Schannel checks servers against the Windows certificate
# store; Wine's Schannel does not check them against the store, so only that Schannel takes the
# connection is tested here.
# Certificates the user names are checked by OpenSSL, which takes the store too beside
# certificate directories: nginx over HTTP/2 with the test authority's certificate, which names
# IP:127.0.0.1 and DNS:localhost, reached as the user gives the address.

CJK_DIRECTORY = "\u8bc1\u4e66 dir"  # "certificate dir", as a user profile may hold CJK names


def certificate_file(directory, authority, form: str):
    """The test authority's certificate in `directory` under a CJK name, as PEM or as the DER
    .cer file Windows exports by default."""
    directory.mkdir(parents=True, exist_ok=True)
    if form == "pem":
        path = directory / "ca \u8bc1\u4e66.pem"
        shutil.copy(authority, path)
    else:
        path = directory / "ca \u8bc1\u4e66.cer"
        openssl("x509", "-in", str(authority), "-outform", "der", "-out", str(path),
                cwd=directory)
    return path


def hashed_directory(directory, authority):
    """`directory` holding the authority's certificate under its hash name, copied rather than
    linked as the rehash tools on Windows do."""
    directory.mkdir(parents=True, exist_ok=True)
    name = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(authority)],
                          capture_output=True, text=True, check=True).stdout.strip()
    shutil.copy(authority, directory / f"{name}.0")
    return directory


def https_upload(tmp_path, url, env):
    write_png(tmp_path / "one.png")
    return run_tovrel("-u", url, "-t", TOKEN, "one.png", cwd=tmp_path, env=env)


def test_https_without_named_certificates_goes_through_schannel(tmp_path, http2_front):
    # Which TLS library libcurl uses is fixed by the first of its set-ups in the process, so
    # every part that sets it up must name Schannel. OpenSSL, which has no authorities of its
    # own in this build, refuses the test server; Wine's Schannel does not check the store and
    # lets it through, so an upload that goes through shows Schannel took it.
    front, backend = http2_front
    run = https_upload(tmp_path, front.url, {})
    assert run.stderr == b"", run.stderr
    assert len(backend.uploads()) == 1
    assert run.status == 0


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
@pytest.mark.parametrize("form", ["pem", "der"])
def test_https_trusts_a_certificate_file_by_any_path(tmp_path, http2_front, test_certificates,
                                                     host, form):
    front, backend = http2_front
    ca = certificate_file(tmp_path / CJK_DIRECTORY, test_certificates.ca, form)
    run = https_upload(tmp_path, front.url.replace("127.0.0.1", host),
                       {"SSL_CERT_FILE": windows_path(ca)})
    assert run.stderr == b"", run.stderr
    assert [r["filename"] for r in json.loads(run.stdout)] == ["one.png"]
    assert len(backend.uploads()) == 1
    assert run.status == 0


@pytest.mark.parametrize("missing", [None, "missing", "\u4e0d\u5b58\u5728"])
def test_https_trusts_a_certificate_directory(tmp_path, http2_front, test_certificates, missing):
    front, backend = http2_front
    directory = hashed_directory(tmp_path / CJK_DIRECTORY, test_certificates.ca)
    value = windows_path(directory)
    if missing:  # a directory listed before it that does not exist is passed over
        value = f"{windows_path(tmp_path / missing)};{value}"
    run = https_upload(tmp_path, front.url, {"SSL_CERT_DIR": value})
    assert run.stderr == b"", run.stderr
    assert len(backend.uploads()) == 1
    assert run.status == 0


# A configuration that leaves OpenSSL with the provider of no algorithms alone.
NO_ALGORITHMS = """\
openssl_conf = openssl_init
[openssl_init]
providers = provider_section
[provider_section]
null = null_section
[null_section]
activate = 1
"""


def test_openssl_reads_no_configuration_file(tmp_path, http2_front, test_certificates):
    # OpenSSL would look for its configuration under the folder it was built for, a path that on
    # Windows lies on whatever drive the user works from, where anyone may create it. The same
    # loading reads the file OPENSSL_CONF names, which here would stop every upload.
    front, backend = http2_front
    configuration = tmp_path / "openssl.cnf"
    configuration.write_text(NO_ALGORITHMS)
    run = https_upload(tmp_path, front.url, {"SSL_CERT_FILE": windows_path(test_certificates.ca),
                                             "OPENSSL_CONF": windows_path(configuration)})
    assert run.stderr == b"", run.stderr
    assert len(backend.uploads()) == 1
    assert run.status == 0


@pytest.fixture
def localhost_only_server(tmp_path):
    """A server whose self-signed certificate names DNS:localhost and no address."""
    key, cert = make_rsa_self_signed(tmp_path / "certificates", "localhost")
    server = answering(FakeLumvo(tls=tls_context(cert, key)))
    server.certificate = cert
    yield server
    server.stop()


def test_https_refuses_an_address_the_certificate_does_not_name(tmp_path,
                                                                localhost_only_server):
    server = localhost_only_server
    run = https_upload(tmp_path, server.url, {"SSL_CERT_FILE": windows_path(server.certificate)})
    assert server.forms() == []
    assert len(run.log_messages) == 1, run.stderr
    assert b"no alternative certificate subject name matches target host name '127.0.0.1'" \
        in run.log_messages[0]
    assert run.status == 1


# Tests that trust the test authority through the Windows store, or count on it not being
# trusted there, share one worker.
ROOT_STORE_USER = pytest.mark.xdist_group("wine-root-store")


@contextlib.contextmanager
def in_windows_root_store(authority):
    """The authority's certificate in the prefix's machine root store while the block runs, as
    `certutil -addstore Root` puts it: under its SHA-1 hash, a serialized certificate element
    (property 32, the encoded certificate) as the key's Blob."""
    der = subprocess.run(["openssl", "x509", "-in", str(authority), "-outform", "der"],
                         capture_output=True, check=True).stdout
    key = ("HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
           + hashlib.sha1(der).hexdigest().upper())
    blob = struct.pack("<III", 32, 1, len(der)) + der
    *wine, _ = tovrel_command()
    quiet = {**os.environ, "WINEDEBUG": "-all"}
    subprocess.run([*wine, "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(),
                    "/f"], env=quiet, capture_output=True, check=True)
    try:
        yield
    finally:
        subprocess.run([*wine, "reg", "delete", key, "/f"], env=quiet, capture_output=True,
                       check=True)


@ROOT_STORE_USER
def test_https_trusts_the_windows_store_beside_a_certificate_directory(
        tmp_path, http2_front, test_certificates):
    # A directory of other certificates (set for another tool, say) adds to what is trusted:
    # the server's authority, in the Windows store alone, still vouches for it.
    front, backend = http2_front
    _, other = make_rsa_self_signed(tmp_path / "other", "other.example")
    directory = hashed_directory(tmp_path / "dir", other)
    with in_windows_root_store(test_certificates.ca):
        run = https_upload(tmp_path, front.url, {"SSL_CERT_DIR": windows_path(directory)})
    assert run.stderr == b"", run.stderr
    assert len(backend.uploads()) == 1
    assert run.status == 0


@ROOT_STORE_USER
@pytest.mark.parametrize("variable", ["SSL_CERT_FILE", "SSL_CERT_DIR"])
def test_https_refuses_a_server_the_named_certificates_do_not_vouch_for(
        tmp_path, http2_front, variable):
    front, backend = http2_front
    _, other = make_rsa_self_signed(tmp_path / "other", "other.example")
    named = other if variable == "SSL_CERT_FILE" else hashed_directory(tmp_path / "dir", other)
    run = https_upload(tmp_path, front.url, {variable: windows_path(named)})
    assert backend.uploads() == []
    assert run.stdout == b""
    assert len(run.log_messages) == 1, run.stderr
    assert b"unable to get local issuer certificate" in run.log_messages[0]
    assert run.status == 1


# --- Clipboard and notification ---------------------------------------------------------------

# The Wine prefix has one temporary directory; tests that look into it share one worker.
TEMP_DIRECTORY_USER = pytest.mark.xdist_group("wine-temp-directory")


NOTIFICATION_TEXTS = ["\u4e0a\u4f20\u6210\u529f", "\u5df2\u590d\u5236\u5230\u526a\u8d34\u677f"]
TOAST_SCRIPT = (ROOT / "src" / "clipboard" / "toast.ps1").read_bytes()


def clip_text(data: bytes) -> str:
    """What the stand-in clip read, decoded from the UTF-16 with byte-order mark tovrel sends."""
    assert data.startswith(b"\xff\xfe")
    return data[2:].decode("utf-16-le")


def ps1_files() -> set:
    return set(wine_temp_directory().glob("*.ps1"))


@TEMP_DIRECTORY_USER
def test_clipboard_and_notification(tmp_path, standins, fake_lumvo):
    server = answering(fake_lumvo)
    names = ["a&b.png", "\u4e0a\u4f20.png"]
    for i, name in enumerate(names):
        write_png(tmp_path / name, seed=i)
    run = upload_run(server, names, "-c", "md", standins=standins, cwd=tmp_path)
    assert standins.ran("clip"), run.stderr
    assert run.stdout == expected_json([record(n) for n in names]) + b"\n"
    assert run.stderr == b""
    assert standins.arguments("clip") == []
    links = [f"![](http://img.example/{n})" for n in names]
    # The links as they are: one per line with Windows line breaks, none after the last.
    assert clip_text(standins.stdin("clip")) == "\r\n".join(links)

    arguments = standins.arguments("powershell")
    assert arguments[:4] == ["-NoProfile", "-ExecutionPolicy", "Unrestricted", "-File"]
    assert arguments[5:] == NOTIFICATION_TEXTS
    assert re.fullmatch(r"[A-Za-z]:\\.*\\[0-9]{9}\.ps1", arguments[4]), arguments[4]
    assert standins.file("powershell.ps1") == TOAST_SCRIPT
    assert standins.stdin("powershell") == b""
    assert not unix_path(arguments[4]).exists()  # deleted after the run
    assert run.status == 0


@TEMP_DIRECTORY_USER
def test_failing_clip_stops_before_the_notification(tmp_path, standins, fake_lumvo):
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    run = upload_run(server, ["one.png"], "-c", "url", standins=standins, cwd=tmp_path,
                     env={"STANDIN_CLIP_EXIT": "4"})
    assert standins.ran("clip"), run.stderr
    assert clip_text(standins.stdin("clip")) == "http://img.example/one.png"
    assert not standins.ran("powershell")
    assert len(run.log_messages) == 1 and run.log_messages[0].endswith(b"exit status 4")
    assert run.status == 0


@TEMP_DIRECTORY_USER
def test_failing_powershell_leaves_the_clipboard_filled_and_no_script(tmp_path, standins,
                                                                     fake_lumvo):
    # Wine ships a powershell of its own on the system search path, so PowerShell cannot be
    # made missing here; a failing one takes the same path (the Linux tests cover "missing").
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    before = ps1_files()
    run = upload_run(server, ["one.png"], "-c", "rst", standins=standins, cwd=tmp_path,
                     env={"STANDIN_POWERSHELL_EXIT": "5"})
    assert standins.ran("clip"), run.stderr
    assert clip_text(standins.stdin("clip")) == ".. image:: http://img.example/one.png"
    assert standins.ran("powershell")
    assert len(run.log_messages) == 1
    assert run.log_messages[0].endswith(b"exit status 5")
    assert ps1_files() <= before
    assert run.status == 0


def test_missing_clip_is_not_found(tmp_path, fake_lumvo):
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    standins = make_standin_bin(tmp_path, "powershell")
    run = upload_run(server, ["one.png"], "-c", "md", standins=standins, cwd=tmp_path)
    assert not standins.ran("powershell")
    assert len(run.log_messages) == 1
    assert run.log_messages[0].endswith(NOT_FOUND % b"clip")
    assert run.status == 0


@pytest.mark.parametrize("directory", [
    "first last",
    "it's $HOME & co; (old)",
])
def test_notification_script_in_a_temporary_directory_with_blanks_and_metacharacters(
        tmp_path, standins, fake_lumvo, directory):
    # A user folder with a blank in its name is common. The script's path must reach
    # PowerShell as one argument after -File, which takes it as a path and nothing else.
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    temp = tmp_path / directory
    temp.mkdir()
    run = run_tovrel("-u", server.url, "-t", TOKEN, "-c", "url", "one.png", standins=standins,
                     cwd=tmp_path, windows_env={"TEMP": windows_path(temp),
                                                "TMP": windows_path(temp)})
    assert run.stderr == b""
    assert run.status == 0
    arguments = standins.arguments("powershell")
    assert arguments[:4] == ["-NoProfile", "-ExecutionPolicy", "Unrestricted", "-File"]
    assert re.fullmatch(re.escape(windows_path(temp)) + r"\\[0-9]{9}\.ps1", arguments[4]), \
        arguments[4]
    assert arguments[5:] == NOTIFICATION_TEXTS
    assert standins.file("powershell.ps1") == TOAST_SCRIPT
    assert list(temp.iterdir()) == []  # deleted after the run


def test_temporary_directory_that_cannot_be_had_skips_the_toast_but_keeps_the_copy(
        tmp_path, standins, fake_lumvo):
    # A TEMP longer than MAX_PATH: GetTempPath refuses it. The script must not go to the
    # current directory instead, which may be the user's document folder.
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    temp = tmp_path
    for n in range(6):
        temp = temp / (f"{n}" * 60)
    temp.mkdir(parents=True)
    run = run_tovrel("-u", server.url, "-t", TOKEN, "-c", "url", "one.png", standins=standins,
                     cwd=tmp_path, windows_env={"TEMP": windows_path(temp),
                                                "TMP": windows_path(temp)})
    assert run.status == 0
    assert standins.ran("clip") and not standins.ran("powershell")
    assert len(run.log_messages) == 1, run.stderr
    assert run.log_messages[0] == (b"create notification script: no temporary directory: "
                                   b"GetTempPath: file name is too long")
    assert list(tmp_path.glob("*.ps1")) == []


@TEMP_DIRECTORY_USER
@pytest.mark.parametrize("stage", ["notification", "custom style"])
def test_interruption_ends_the_child_and_leaves_no_script(tmp_path, fake_lumvo, stage):
    # The stand-in that waits is the PowerShell one; as python it records under its own name.
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    before = ps1_files()
    standins = make_standin_bin(tmp_path, "clip", "powershell")
    if stage == "custom style":
        standins.add("powershell", "python.exe")
    options = ["-c", "url"] if stage == "notification" else ["-s", "mymod"]
    process = start_tovrel("-u", server.url, "-t", TOKEN, *options, "one.png",
                           standins=standins, cwd=tmp_path,
                           env={"STANDIN_POWERSHELL_SLEEP": "5000"})
    try:
        deadline = time.monotonic() + 30
        while not standins.ran("powershell") and time.monotonic() < deadline:
            time.sleep(0.05)
        assert standins.ran("powershell"), process.stderr.read() if process.poll() else ""
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=30)
    finally:
        process.kill()
        stdout, stderr = process.communicate()
    # Ended as an interrupted program ends (STATUS_CONTROL_C_EXIT, of which Wine passes on the
    # low byte), saying nothing of the child it ended and printing no result.
    assert process.returncode == 0xC000013A & 0xFF, stderr
    assert stderr == b""
    if stage == "custom style":
        assert stdout == b""
    arguments = standins.arguments("powershell")
    if stage == "notification":
        assert not unix_path(arguments[4]).exists()
    assert ps1_files() <= before
    time.sleep(6)  # past the stand-in's wait: had it been left running, it would have finished
    assert not (standins.records / "powershell.finished").exists()


def test_batch_shim_first_on_the_path_does_not_hide_python(tmp_path, fake_lumvo):
    server = answering(fake_lumvo)
    image = write_png(tmp_path / "one.png")
    shims = make_standin_bin(tmp_path / "shims")
    real = make_standin_bin(tmp_path / "real", "python")
    marker = tmp_path / "batch-ran"
    (shims.directory / "python.bat").write_text(f"echo ran > {windows_path(marker)}\r\n")
    (shims.directory / "python.cmd").write_text(f"echo ran > {windows_path(marker)}\r\n")
    path = f"{windows_path(shims.directory)};{windows_path(real.directory)}"
    run = upload_run(server, [image.name], "-s", "mymod", cwd=tmp_path,
                     env={"WINEPATH": path, "STANDIN_RECORD_DIR": windows_path(real.records)})
    assert not marker.exists()
    assert real.arguments("python")[:2] == ["-m", "mymod"]
    assert run.stderr == b""
    assert run.status == 0


@pytest.mark.parametrize("argument", ["one.png\\", "one.png/", "sub\\..\\one.png/"])
def test_trailing_separator_uploads_the_file(tmp_path, fake_lumvo, argument):
    server = answering(fake_lumvo)
    write_png(tmp_path / "one.png")
    (tmp_path / "sub").mkdir()
    run = upload_run(server, [argument], cwd=tmp_path)
    assert [form["filename"] for form in server.forms()] == ["one.png"]
    assert run.stdout == expected_json([record("one.png")]) + b"\n"
    assert run.stderr == b""
