"""The programs the tests run besides tovrel. scripts/test installs every one of them, so a
missing one fails the test that needs it instead of letting it pass unseen."""

from __future__ import annotations

import shutil

import pytest

# The Debian package of each program, for the failure message.
PACKAGES = {"cmake": "cmake", "git": "git", "openssl": "openssl", "nginx": "nginx-light",
            "Xvfb": "xvfb", "xclip": "xclip", "dunst": "dunst", "notify-send": "libnotify-bin",
            "dbus-daemon": "dbus-daemon", "dbus-send": "dbus-bin", "wine": "wine",
            "apache2": "apache2", "tinyproxy": "tinyproxy"}


def required_program(name: str) -> str:
    """The path of the program `name` on PATH; fails the running test when there is none."""
    path = shutil.which(name)
    if path is None:
        package = PACKAGES.get(name)
        where = f" (Debian package {package})" if package else ""
        pytest.fail(f"{name} is not installed{where}")
    return path
