"""Shared fixtures of the end-to-end tests: they run the real tovrel binary."""

import os
import pathlib
import subprocess

import pytest

from tovrel_run import Run

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pytest_configure(config):
    config.addinivalue_line("markers", "load: runs with hundreds of files at once")


def memory_limits_apply() -> bool:
    """Peak-memory bounds hold for ordinary builds; a sanitizer's shadow memory makes a build
    under it several times larger, so runs under one (TOVREL_SANITIZER set) do not check them."""
    return not os.environ.get("TOVREL_SANITIZER")


def tovrel_binary() -> str:
    return os.environ.get("TOVREL_BIN", str(ROOT / "build" / "tovrel"))


def tovrel_command() -> list[str]:
    """The command that starts tovrel; TOVREL_WRAPPER (for example "wine") goes in front."""
    wrapper = os.environ.get("TOVREL_WRAPPER", "").split()
    return [*wrapper, tovrel_binary()]


def tokens_in(args, env) -> list[bytes]:
    """The LinkTokens a run was given, on the command line or in the environment."""
    raw = [a.encode() if isinstance(a, str) else a for a in args]
    tokens = []
    for i, arg in enumerate(raw):
        for name in (b"-t", b"--t", b"-lumvo-token", b"--lumvo-token"):
            if arg == name and i + 1 < len(raw):
                tokens.append(raw[i + 1])
            elif arg.startswith(name + b"="):
                tokens.append(arg[len(name) + 1:])
    value = env.get("lumvo_cli_apitoken")
    if value:
        tokens.append(value.encode() if isinstance(value, str) else value)
    return tokens


def assert_no_secret_leaked(run: "Run", args, env) -> None:
    """A LinkToken must never reach a diagnostic. Tokens shorter than eight bytes are too
    likely to occur in ordinary text to be checked."""
    for token in tokens_in(args, env):
        if len(token) >= 8:
            assert token not in run.stderr, f"the token {token!r} appears in standard error"


def run_tovrel(*args, env=None, cwd=None, timeout=60, clean_env=True, input=None) -> Run:
    """Runs tovrel with `args` (str or bytes). The environment starts without the lumvo
    variables and proxies unless `clean_env` is False; `env` adds to it. Standard input is
    `input` (bytes) through a pipe, or empty. Every run is checked for a LinkToken in its
    diagnostics."""
    base = dict(os.environ)
    if clean_env:
        for name in list(base):
            if name.lower() in ("lumvo_cli_apiurl", "lumvo_cli_apitoken", "http_proxy",
                                "https_proxy", "no_proxy", "all_proxy"):
                del base[name]
    base.update(env or {})
    completed = subprocess.run([*tovrel_command(), *args], capture_output=True, env=base, cwd=cwd,
                               timeout=timeout, input=input,
                               stdin=subprocess.DEVNULL if input is None else None)
    run = Run(completed)
    assert_no_secret_leaked(run, args, base)
    return run


@pytest.fixture
def tovrel():
    return run_tovrel
