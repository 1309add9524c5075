"""The facts of the build under test that its sources fix: the version the top-level
CMakeLists.txt gives the project, which tovrel prints for -v and --info and sends in its
form's origin and its user agent."""

from __future__ import annotations

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[3]


def _project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"^project\(tovrel VERSION (\d+\.\d+\.\d+)\b", text, re.MULTILINE)
    if match is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


VERSION = _project_version()
