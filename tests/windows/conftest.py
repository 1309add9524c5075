"""Fixtures of the Windows tests, which run tovrel.exe under Wine. They share the support
package of the end-to-end tests, its fixtures and its rule that an unexpected skip fails."""

import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parents[0] / "e2e")]

from support.fixtures import (fake_lumvo, http2_front, lumvo_server,  # noqa: E402,F401
                              test_certificates)
from support.skips import (pytest_configure, pytest_make_collect_report,  # noqa: E402,F401
                           pytest_runtest_makereport)
from wine_support import make_standin_bin  # noqa: E402


@pytest.fixture
def standins(tmp_path):
    """A search-path directory with all three stand-ins."""
    return make_standin_bin(tmp_path, "python", "clip", "powershell")
