"""The tests of the installed files follow the rule of the end-to-end tests on skips: one that
is not marked optional fails."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))

from support.skips import (pytest_configure, pytest_make_collect_report,  # noqa: E402,F401
                           pytest_runtest_makereport)
