"""Output styles of the real binary, uploading to the bundled lumvo server."""

from __future__ import annotations

import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
import time
import urllib.request

import pytest

from support.lumvo import write_png
from support.records import RECORD_KEYS, expected_json
from support.running import run_checked, tovrel_command, tovrel_environment
from support.scripted import records_by_filename

def upload(tovrel, server, files, style=None, env=None):
    """Runs tovrel on `files` against `server`; every run that gets that far sends them all."""
    args = ["-u", server.url, "-t", server.token]
    if style is not None:
        args += ["-s", style]
    run = tovrel(*args, *[str(f) for f in files], env=env)
    assert len(server.uploads()) == len(files), run.stderr
    return run


def sample_files(directory: pathlib.Path) -> list[pathlib.Path]:
    """Two images around one the server rejects; the "&" in a name shows up in the link texts."""
    return [write_png(directory / "first&one.png", seed=1),
            write_png(directory / "please-reject.png", seed=2),
            write_png(directory / "third.png", seed=3)]


def fetch(url: str) -> bytes:
    with urllib.request.urlopen(url, timeout=10) as reply:
        return reply.read()


def assert_addresses_serve(lines: list[bytes], files: list[pathlib.Path]) -> None:
    """Each printed address serves the bytes of the file at the same position."""
    assert len(lines) == len(files)
    for line, path in zip(lines, files):
        assert fetch(line.decode()) == path.read_bytes(), path.name


def test_default_style_prints_the_records_as_compact_json(tovrel, lumvo_server, tmp_path):
    files = sample_files(tmp_path)
    run = upload(tovrel, lumvo_server, files)
    assert run.status == 0
    assert run.stderr == b""
    assert run.stdout.endswith(b"]\n")
    assert run.stdout.count(b"\n") == 1

    records = json.loads(run.stdout)
    assert [list(record) for record in records] == [RECORD_KEYS] * 3
    assert [record["filename"] for record in records] == [f.name for f in files]
    assert [(record["code"], record["msg"]) for record in records] == [
        (0, "success"), (1, "rejected by server"), (0, "success")]
    assert records[1]["src"] == "" and records[1]["tpl"] is None
    for record in (records[0], records[2]):
        assert list(record["tpl"]) == ["HTML", "Markdown", "URL", "rST"]
    assert fetch(records[0]["src"]) == files[0].read_bytes()
    assert fetch(records[2]["src"]) == files[2].read_bytes()

    assert run.stdout == expected_json(records) + b"\n"
    assert b"\\u003cimg src=" in run.stdout and b"first\\u0026one.png" in run.stdout


def test_typora_style_prints_a_header_and_successful_addresses(tovrel, lumvo_server, tmp_path):
    files = sample_files(tmp_path)
    run = upload(tovrel, lumvo_server, files, style="typora")
    assert run.status == 0
    lines = run.stdout.split(b"\n")
    assert lines[0] == b"Upload Success:"
    assert lines[-1] == b""  # every line ends with a line break
    assert_addresses_serve(lines[1:-1], [files[0], files[2]])


def test_line_style_prints_only_successful_addresses(tovrel, lumvo_server, tmp_path):
    files = sample_files(tmp_path)
    run = upload(tovrel, lumvo_server, files, style="line")
    assert run.status == 0
    assert run.stdout.endswith(b"\n")
    assert_addresses_serve(run.stdout.split(b"\n")[:-1], [files[0], files[2]])


def test_line_style_with_no_successful_record_prints_nothing(tovrel, lumvo_server, tmp_path):
    files = [write_png(tmp_path / "reject-me.png")]
    run = upload(tovrel, lumvo_server, files, style="line")
    assert (run.status, run.stdout) == (0, b"")


def test_empty_style_prints_nothing_but_uploads(tovrel, lumvo_server, tmp_path):
    files = sample_files(tmp_path)
    run = upload(tovrel, lumvo_server, files, style="empty")
    assert (run.status, run.stdout, run.stderr) == (0, b"", b"")
    assert len(lumvo_server.uploads()) == 3


@pytest.fixture
def module_dir(tmp_path):
    """A directory for output modules; module_env puts it on PYTHONPATH."""
    directory = tmp_path / "modules"
    directory.mkdir()
    # tovrel runs the program named python; this interpreter stands in for it, whatever the
    # machine's PATH holds (Debian's python3 package installs no "python").
    programs = tmp_path / "programs"
    programs.mkdir()
    (programs / "python").symlink_to(sys.executable)
    return directory


def module_env(directory: pathlib.Path) -> dict:
    programs = directory.parent / "programs"
    return {"PYTHONPATH": os.pathsep.join(filter(None, [str(directory),
                                                        os.environ.get("PYTHONPATH")])),
            "PATH": os.pathsep.join([str(programs), os.environ.get("PATH", "")])}


MODULE = """\
import json, pathlib, sys
pathlib.Path(sys.argv[0]).with_name("argv.json").write_text(json.dumps(sys.argv[1:]))
records = json.loads(sys.argv[1])
print("%s: %d records" % (__name__, len(records)))
sys.stdout.write("\\n".join(r["src"] for r in records if r["code"] == 0))
sys.stderr.write("module diagnostics are not shown\\n")
"""


@pytest.mark.parametrize("module", ["tovrel_fmt", "Default"])
def test_custom_module_formats_the_json_text(tovrel, lumvo_server, tmp_path, module_dir, module):
    (module_dir / f"{module}.py").write_text(MODULE)
    files = sample_files(tmp_path)
    run = upload(tovrel, lumvo_server, files, style=module, env=module_env(module_dir))
    assert run.status == 0
    assert run.stderr == b""

    (json_text,) = json.loads((module_dir / "argv.json").read_text())
    records = json.loads(json_text)
    assert json_text.encode("utf-8") == expected_json(records)
    assert [record["filename"] for record in records] == [f.name for f in files]

    lines = run.stdout.split(b"\n")
    assert lines[0] == b"__main__: 3 records"
    assert lines[-1] == b""  # the module's last line had no break; tovrel adds exactly one
    assert_addresses_serve(lines[1:-1], [files[0], files[2]])


def test_style_that_is_no_module_logs_the_exit_status(tovrel, lumvo_server, tmp_path,
                                                      module_dir):
    files = sample_files(tmp_path)
    run = upload(tovrel, lumvo_server, files, style="tovrel_no_such_module",
                 env=module_env(module_dir))
    assert run.status == 0
    assert run.stdout == b""
    assert len(run.log_messages) == 1, run.stderr
    assert b"exit status 1" in run.log_messages[0]


# --- Addresses with control characters -----------------------------------------------------------

# Addresses a server could send to retitle and clear the terminal (OSC and CSI sequences, also
# as the C1 control CSI), or to make two lines of one address.
HOSTILE_ADDRESSES = {
    "title.png": ("http://img.example/\x1b]0;owned\x07\x1b[2J.png",
                  b"http://img.example/%1B]0;owned%07%1B[2J.png"),
    "split.png": ("http://img.example/1.png\nhttp://img.example/2.png",
                  b"http://img.example/1.png%0Ahttp://img.example/2.png"),
    "c1.png": ("http://img.example/\u009b2J\r\u2028.png",
               b"http://img.example/%C2%9B2J%0D%E2%80%A8.png"),
    "plain.png": ("http://img.example/a%20b/\u94fe\u63a5.png",
                  "http://img.example/a%20b/\u94fe\u63a5.png".encode()),
}


@pytest.fixture
def hostile_server(fake_lumvo):
    fake_lumvo.answer_others(records_by_filename({
        name: {"code": 0, "msg": "ok", "filename": name, "src": src}
        for name, (src, _) in HOSTILE_ADDRESSES.items()}))
    return fake_lumvo


@pytest.mark.parametrize("style, header", [("typora", [b"Upload Success:"]), ("line", [])])
def test_address_styles_print_control_characters_percent_encoded(tovrel, hostile_server,
                                                                 tmp_path, style, header):
    files = [str(write_png(tmp_path / name, seed=i)) for i, name in enumerate(HOSTILE_ADDRESSES)]
    run = tovrel("-u", hostile_server.url, "-s", style, *files)
    assert (run.status, run.stderr) == (0, b"")
    expected = [printed for _, printed in HOSTILE_ADDRESSES.values()]
    assert run.stdout.split(b"\n") == [*header, *expected, b""]


# --- Output that cannot be written -------------------------------------------------------------

@pytest.fixture
def closed_pipe():
    """The write end of a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    yield write_end
    os.close(write_end)


@pytest.fixture
def full_device():
    with open("/dev/full", "wb") as device:
        yield device


def output_cases(server, tmp_path, module_dir):
    """Every way a run writes to standard output: (id, arguments, environment, whether an upload
    runs). A module that prints is one of them."""
    (module_dir / "tovrel_fmt.py").write_text(MODULE)
    files = [str(f) for f in sample_files(tmp_path)]
    upload_args = ["-u", server.url, "-t", server.token]
    return [
        ("default", [*upload_args, *files], None, True),
        ("typora", [*upload_args, "-s", "typora", *files], None, True),
        ("line", [*upload_args, "-s", "line", *files], None, True),
        ("module", [*upload_args, "-s", "tovrel_fmt", *files], module_env(module_dir), True),
        ("help", ["-h"], None, False),
        ("version", ["-v"], None, False),
        ("info", ["-i"], None, False),
    ]


def test_output_that_cannot_be_written_fails_the_run_with_its_reason(
        tovrel, lumvo_server, tmp_path, module_dir, full_device):
    for name, args, env, uploads in output_cases(lumvo_server, tmp_path, module_dir):
        stored_before = len(lumvo_server.uploads())
        run = tovrel(*args, env=env, stdout=full_device)
        assert run.status == 1, name
        assert run.log_messages == [b"writing the output failed: no space left on device"], name
        if uploads:
            assert len(lumvo_server.uploads()) == stored_before + 3, name
    # A run with nothing to print loses nothing.
    image = str(write_png(tmp_path / "reject-me.png"))
    for style in ("empty", "line"):
        run = tovrel("-u", lumvo_server.url, "-t", lumvo_server.token, "-s", style, image,
                     stdout=full_device)
        assert (run.status, run.stderr) == (0, b""), style


def test_output_to_a_pipe_nobody_reads_ends_the_run_unfinished_and_silent(
        tovrel, lumvo_server, tmp_path, module_dir, closed_pipe):
    for name, args, env, _ in output_cases(lumvo_server, tmp_path, module_dir):
        run = tovrel(*args, env=env, stdout=closed_pipe)
        assert (run.status, run.stderr) == (1, b""), name


def test_output_without_a_standard_output_is_no_finished_run(
        lumvo_server, tmp_path, module_dir):
    # A parent may start tovrel with its standard output closed; what it prints reaches no one.
    without_stdout = ["sh", "-c", 'exec "$@" >&-', "sh", *tovrel_command()]
    lost = [b"writing the output failed: the process was started without standard output"]
    for name, args, env, uploads in output_cases(lumvo_server, tmp_path, module_dir):
        stored_before = len(lumvo_server.uploads())
        run = run_checked(without_stdout, args, tovrel_environment(env), stdout=None)
        assert (run.status, run.log_messages) == (1, lost), name
        if uploads:
            assert len(lumvo_server.uploads()) == stored_before + 3, name
    # Nothing to print, so nothing is lost.
    image = str(write_png(tmp_path / "quiet.png"))
    run = run_checked(without_stdout,
                      ["-u", lumvo_server.url, "-t", lumvo_server.token, "-s", "empty", image],
                      tovrel_environment(), stdout=None)
    assert (run.status, run.stderr) == (0, b"")


def test_a_parent_that_ignores_child_signals_changes_no_output(
        lumvo_server, tmp_path, module_dir):
    # An ignored SIGCHLD survives exec; the module must still be waited for and its output used.
    ignoring = [sys.executable, "-c",
                "import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
                "os.execvp(sys.argv[1], sys.argv[1:])", *tovrel_command()]
    cases = {name: (args, env) for name, args, env, _ in
             output_cases(lumvo_server, tmp_path, module_dir)}
    args, env = cases["module"]
    expected = run_checked(tovrel_command(), args, tovrel_environment(env))
    run = run_checked(ignoring, args, tovrel_environment(env))
    assert (run.status, run.stderr) == (0, b"")
    # Each upload gets an address of its own; the module's first line names none.
    lines, expected_lines = run.stdout.splitlines(), expected.stdout.splitlines()
    assert len(lines) == len(expected_lines) == 3
    assert lines[0] == expected_lines[0]


def test_refusal_that_cannot_be_written_keeps_its_status_and_names_the_failure(
        tovrel, full_device, closed_pipe):
    run = tovrel(stdout=full_device)
    assert run.status == 2
    assert run.log_messages == [b"writing the output failed: no space left on device"]
    run = tovrel(stdout=closed_pipe)
    assert (run.status, run.stderr) == (2, b"")


# --- A module that never ends ----------------------------------------------------------------

HANGING_MODULE = """\
import os, subprocess, sys, time
helper = subprocess.Popen(["sleep", "120"])
with open(os.environ["HANGING_MODULE_PIDS"], "w") as out:
    out.write("%d %d\\n" % (os.getpid(), helper.pid))
time.sleep(120)
"""


def is_running(pid: int) -> bool:
    """Whether the process exists and has not ended: an ended one left as a zombie, whose
    parent does not reap it, is not running."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def default_signal_without_core(signal_number: int) -> None:
    """In the child before it starts: `signal_number` back to its default action, and no core
    file, which SIGQUIT would leave in the current directory where cores are written."""
    signal.signal(signal_number, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


@pytest.mark.parametrize("signal_number",
                         [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT],
                         ids=["SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT"])
def test_module_that_never_ends_ends_with_tovrel(lumvo_server, tmp_path, module_dir,
                                                 signal_number):
    (module_dir / "tovrel_hang.py").write_text(HANGING_MODULE)
    pids_file = tmp_path / "module-pids"
    env = tovrel_environment({**module_env(module_dir), "HANGING_MODULE_PIDS": str(pids_file)})
    image = str(write_png(tmp_path / "one.png"))
    # tovrel keeps a signal its starter ignores ignored, as nohup asks; a suite started in the
    # background by a shell without job control has SIGINT ignored, so it is set back here.
    process = subprocess.Popen([*tovrel_command(), "-u", lumvo_server.url, "-t",
                                lumvo_server.token, "-s", "tovrel_hang", image], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL,
                               preexec_fn=lambda: default_signal_without_core(signal_number))
    pids: list[int] = []
    try:
        deadline = time.monotonic() + 30
        while not pids and time.monotonic() < deadline:
            text = pids_file.read_text() if pids_file.exists() else ""
            pids = [int(pid) for pid in text.split()] if text.endswith("\n") else []
            time.sleep(0.05)
        assert len(pids) == 2, "the module did not start"
        process.send_signal(signal_number)
        assert process.wait(timeout=10) == -signal_number
        deadline = time.monotonic() + 5
        while any(map(is_running, pids)) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert [pid for pid in pids if is_running(pid)] == [], "a child outlived tovrel"
    finally:
        process.kill()
        process.wait()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
