"""Fixtures of the Windows tests, which run tovrel.exe under Wine."""

import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parents[0] / "e2e")]

from wine_support import ReplyServer, make_standin_bin, record  # noqa: E402


@pytest.fixture
def standins(tmp_path):
    """A search-path directory with all three stand-ins."""
    return make_standin_bin(tmp_path, "python", "clip", "powershell")


@pytest.fixture
def reply_server():
    """Starts ReplyServer instances (by default one that reports every upload as stored) and
    stops them after the test."""
    started = []

    def start(reply=lambda form: record(form.get("filename", ""))):
        server = ReplyServer(reply)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()
