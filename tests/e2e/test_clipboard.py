"""The copy to the clipboard and the notification on Linux, on a real X clipboard: each test gets
its own Xvfb display, a private session bus and dunst, which records every notification it shows.
tovrel uploads to the bundled lumvo server, or to the scripted fake server with replies whose links
hold characters that shells and command interpreters treat specially."""

from __future__ import annotations

import json
import os
import pathlib
import select
import shutil
import subprocess
import time

import pytest

from support.lumvo import TOKEN, write_png
from support.programs import required_program
from support.scripted import records_by_filename

START_TIMEOUT = 10
TITLE = "上传成功"
BODY = "已复制到剪贴板"

# --- The desktop: X display, session bus, notification daemon --------------------------------

def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def read_line(stream, timeout: float) -> str:
    """One line from a pipe, or "" when none arrives in time."""
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode().strip() if ready else ""


class Desktop:
    def __init__(self, root: pathlib.Path):
        self.root = root
        self.processes: list[subprocess.Popen] = []
        self.seen = root / "notifications"
        self.env: dict[str, str] = {}

    def start(self) -> None:
        self.start_display()
        self.start_bus()
        self.start_notification_daemon()

    def start_display(self) -> None:
        # Xvfb picks a free display number itself and writes it to the descriptor.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as numbers:
            number = read_line(numbers, START_TIMEOUT)
        if not number:
            raise RuntimeError("Xvfb did not report a display number")
        self.env["DISPLAY"] = ":" + number

    def start_bus(self) -> None:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
        self.processes.append(bus)
        address = read_line(bus.stdout, START_TIMEOUT)
        if not address:
            raise RuntimeError("dbus-daemon did not report its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_notification_daemon(self) -> None:
        recorder = self.root / "record-notification"
        recorder.write_text(f"#!/bin/sh\nprintf '%s\\n%s\\n' \"$2\" \"$3\" >> '{self.seen}'\n")
        recorder.chmod(0o755)
        config = self.root / "dunstrc"
        config.write_text(f'[record]\n    summary = "*"\n    script = {recorder}\n')
        dunst = subprocess.Popen(["dunst", "-config", str(config)], env=self.child_env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL)
        self.processes.append(dunst)
        deadline = time.monotonic() + START_TIMEOUT
        while not self.daemon_listens():
            if time.monotonic() > deadline or dunst.poll() is not None:
                raise RuntimeError("dunst did not take the notification service name")
            time.sleep(0.05)

    def daemon_listens(self) -> bool:
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
            env=self.child_env(), capture_output=True, timeout=START_TIMEOUT)
        return b"boolean true" in reply.stdout

    def child_env(self) -> dict[str, str]:
        return {**os.environ, **self.tovrel_env()}

    def tovrel_env(self) -> dict[str, str]:
        # An empty WAYLAND_DISPLAY keeps a Wayland session of the machine out of the test.
        return {**self.env, "WAYLAND_DISPLAY": ""}

    def stop(self) -> None:
        for process in reversed(self.processes):
            stop(process)
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()

    # --- Clipboard -----------------------------------------------------------------------

    def clipboard(self) -> bytes | None:
        """The clipboard's text, or None when nothing owns the clipboard."""
        reply = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                               env=self.child_env(), capture_output=True, timeout=START_TIMEOUT,
                               stdin=subprocess.DEVNULL)
        return reply.stdout if reply.returncode == 0 else None

    def set_clipboard(self, text: bytes) -> None:
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text, check=True,
                       env=self.child_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=START_TIMEOUT)

    # --- Notifications ---------------------------------------------------------------------

    def notifications(self) -> list[tuple[str, str]]:
        """Every (title, body) shown so far. A marker notification goes last and is waited for,
        so that any notification sent before it has been recorded too."""
        subprocess.run(["notify-send", "marker", "end"], env=self.child_env(), check=True,
                       timeout=START_TIMEOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            lines = self.seen.read_text().splitlines() if self.seen.exists() else []
            shown = list(zip(lines[0::2], lines[1::2]))
            if shown and shown[-1] == ("marker", "end"):
                return shown[:-1]
            if time.monotonic() > deadline:
                raise AssertionError(f"dunst did not show the marker notification: {shown}")
            time.sleep(0.05)


@pytest.fixture
def desktop(tmp_path):
    for program in ("Xvfb", "dbus-daemon", "dbus-send", "dunst", "xclip", "notify-send"):
        required_program(program)
    root = tmp_path / "desktop"
    root.mkdir()
    session = Desktop(root)
    try:
        session.start()
        yield session
    finally:
        session.stop()


# --- Servers -----------------------------------------------------------------------------------

def answering(server, records: dict[str, dict]):
    """`server` (the fake_lumvo fixture) answering each upload with the record for its file."""
    server.answer_others(records_by_filename(records))
    return server


def image(directory: pathlib.Path, name: str, seed: int = 0) -> str:
    path = directory / name
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes([seed]) * 16)
    return str(path)


# --- Tests -------------------------------------------------------------------------------------

def expected_copy_text(records: list[dict], key: str) -> bytes:
    # The bundled server's tpl carries every link form, so each successful record gives its own.
    lines = [r["tpl"][key] if r["code"] == 0 and r["src"] else "" for r in records]
    return "\n".join(lines).rstrip("\n").encode()


@pytest.mark.parametrize("kind,key", [("url", "URL"), ("md", "Markdown"), ("rst", "rST")])
def test_links_of_the_successful_uploads_reach_the_clipboard_and_a_notification_reports_it(
        tovrel, desktop, lumvo_server, tmp_path, kind, key):
    files = [str(write_png(tmp_path / name, seed))
             for seed, name in enumerate(["first.png", "reject-me.png", "second.png"])]

    run = tovrel("-u", lumvo_server.url, "-t", TOKEN, "-c", kind, *files,
                 env=desktop.tovrel_env())

    assert run.status == 0, run.stderr
    assert run.stderr == b""
    records = json.loads(run.stdout)
    assert [r["code"] == 0 for r in records] == [True, False, True]
    expected = expected_copy_text(records, key)
    assert expected.count(b"\n\n") == 1  # the refused file leaves one empty line between links
    assert desktop.clipboard() == expected
    assert desktop.notifications() == [(TITLE, BODY)]


@pytest.mark.parametrize("link", [
    "http://img.example/a&b|c<d>e^f.png",
    "http://img.example/\"quoted\" and 'single' %PATH% $HOME `x`.png",
    "http://img.example/链接 ünïcode 😀.png",
])
def test_links_with_special_characters_arrive_unchanged(tovrel, desktop, fake_lumvo, tmp_path,
                                                        link):
    server = answering(fake_lumvo, {
        "one.png": {"code": 0, "msg": "ok", "src": link},
        "two.png": {"code": 0, "msg": "ok", "src": "http://img.example/2.png",
                    "tpl": {"Markdown": f"![two]({link})"}},
    })
    files = [image(tmp_path, "one.png"), image(tmp_path, "two.png", 1)]

    url_run = tovrel("-u", server.url, "-s", "empty", "-c", "url", *files,
                     env=desktop.tovrel_env())
    assert url_run.status == 0, url_run.stderr
    assert desktop.clipboard() == f"{link}\nhttp://img.example/2.png".encode()

    md_run = tovrel("-u", server.url, "-s", "empty", "-c", "md", *files,
                    env=desktop.tovrel_env())
    assert md_run.status == 0, md_run.stderr
    assert desktop.clipboard() == f"![]({link})\n![two]({link})".encode()


def test_links_reach_the_clipboard_when_the_output_cannot_be_written(tovrel, desktop,
                                                                     lumvo_server, tmp_path):
    files = [str(write_png(tmp_path / name, seed))
             for seed, name in enumerate(["first.png", "second.png"])]
    with open("/dev/full", "wb") as full:
        run = tovrel("-u", lumvo_server.url, "-t", TOKEN, "-s", "line", "-c", "url", *files,
                     env=desktop.tovrel_env(), stdout=full)
    assert run.status == 1
    assert run.log_messages == [b"writing the output failed: no space left on device"]
    links = desktop.clipboard().split(b"\n")
    assert [link.rsplit(b".", 1)[-1] for link in links] == [b"png", b"png"]
    assert desktop.notifications() == [(TITLE, BODY)]


def test_no_successful_record_leaves_the_clipboard_alone(tovrel, desktop, fake_lumvo, tmp_path):
    server = answering(fake_lumvo, {
        "refused.png": {"code": 403, "msg": "refused", "src": "http://img.example/r.png"},
        "empty.png": {"code": 0, "msg": "no address", "src": ""},
    })
    desktop.set_clipboard(b"held before the run")

    run = tovrel("-u", server.url, "-s", "empty", "-c", "md", image(tmp_path, "refused.png"),
                 image(tmp_path, "empty.png", 1), env=desktop.tovrel_env())
    assert len(server.uploads()) == 2
    assert run.status == 0, run.stderr
    assert run.stderr == b""
    assert desktop.clipboard() == b"held before the run"
    assert desktop.notifications() == []


def test_without_a_clipboard_program_one_diagnostic_line_and_status_0(tovrel, desktop, fake_lumvo,
                                                                      tmp_path):
    server = answering(fake_lumvo,
                       {"one.png": {"code": 0, "msg": "ok", "src": "http://img.example/1.png"}})
    desktop.set_clipboard(b"held before the run")
    empty_path = tmp_path / "no-programs"
    empty_path.mkdir()

    run = tovrel("-u", server.url, "-s", "empty", "-c", "url", image(tmp_path, "one.png"),
                 env={**desktop.tovrel_env(), "PATH": str(empty_path)})

    assert run.status == 0
    assert run.stdout == b""
    assert run.log_messages == [b"no clipboard program found: looked for xclip, xsel"]
    assert desktop.clipboard() == b"held before the run"
    assert desktop.notifications() == []


def test_without_notify_send_the_copy_stays(tovrel, desktop, fake_lumvo, tmp_path):
    server = answering(fake_lumvo,
                       {"one.png": {"code": 0, "msg": "ok", "src": "http://img.example/1.png"}})
    only_xclip = tmp_path / "only-xclip"
    only_xclip.mkdir()
    (only_xclip / "xclip").symlink_to(shutil.which("xclip"))

    run = tovrel("-u", server.url, "-s", "empty", "-c", "url", image(tmp_path, "one.png"),
                 env={**desktop.tovrel_env(), "PATH": str(only_xclip)})

    assert run.status == 0
    assert len(run.log_messages) == 1
    assert b'exec: "notify-send": executable file not found' in run.log_messages[0]
    assert desktop.clipboard() == b"http://img.example/1.png"
    assert desktop.notifications() == []
