"""Running tovrel: the command that starts it, the environment it gets, the check that no
LinkToken reaches its diagnostics, and measurements of a running process (peak memory by GNU
time, open descriptors from /proc). The Linux and the Wine suites both run tovrel through here."""

from __future__ import annotations

import os
import pathlib
import subprocess
import threading
import time
import warnings
from typing import Mapping, Optional, Sequence

ROOT = pathlib.Path(__file__).resolve().parents[3]

# The variables a run starts without unless it sets them itself: they would let the machine's
# own settings choose the service, the token or a proxy.
CHOSEN_BY_EACH_TEST = ("lumvo_cli_apiurl", "lumvo_cli_apitoken", "http_proxy", "https_proxy",
                       "no_proxy", "all_proxy")


class Run:
    """The outcome of one tovrel process."""

    def __init__(self, completed: subprocess.CompletedProcess):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    @property
    def log_messages(self) -> list[bytes]:
        """The diagnostic lines without their "YYYY/MM/DD HH:MM:SS " prefix."""
        return [line[20:] for line in self.stderr.splitlines()]


def memory_limits_apply() -> bool:
    """Peak-memory bounds hold for ordinary builds; a sanitizer's shadow memory makes a build
    under it several times larger, so runs under one (TOVREL_SANITIZER set) do not check them."""
    return not os.environ.get("TOVREL_SANITIZER")


def tovrel_binary(default: pathlib.Path = ROOT / "build" / "tovrel") -> str:
    """The binary under test: TOVREL_BIN, or else `default`."""
    return os.environ.get("TOVREL_BIN", str(default))


def tovrel_command(default_binary: pathlib.Path = ROOT / "build" / "tovrel",
                   default_wrapper: str = "") -> list[str]:
    """The command that starts tovrel; TOVREL_WRAPPER (for example "wine") goes in front. The
    defaults apply when TOVREL_BIN or TOVREL_WRAPPER is not set."""
    wrapper = os.environ.get("TOVREL_WRAPPER", default_wrapper).split()
    return [*wrapper, tovrel_binary(default_binary)]


def tovrel_environment(env: Optional[Mapping[str, str]] = None, clean_env: bool = True,
                       left_out: Sequence[str] = CHOSEN_BY_EACH_TEST) -> dict[str, str]:
    """This process's environment without the `left_out` variables (any case) unless
    `clean_env` is False, with `env` added."""
    base = dict(os.environ)
    if clean_env:
        base = {name: value for name, value in base.items() if name.lower() not in left_out}
    base.update(env or {})
    return base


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


def assert_no_secret_leaked(diagnostics: bytes, args, env) -> None:
    """A LinkToken must never reach a diagnostic. Tokens shorter than eight bytes are too
    likely to occur in ordinary text to be checked."""
    for token in tokens_in(args, env):
        if len(token) >= 8:
            assert token not in diagnostics, f"the token {token!r} appears in standard error"


# Now and then Wine starts a program without its standard handles, although its parent gave it
# pipes: tovrel.exe then cannot write a byte and ends with status 1, silent on both streams,
# which no run of tovrel with its handles does when its output is read to the end here (every
# failure names itself on standard error; only a reader that left gets no line). Such a start
# is made again, a few times at most; the warning shows it in the report.
WINE_RESTARTS = 2


def lost_its_standard_handles(command: list[str], stdout,
                              completed: subprocess.CompletedProcess) -> bool:
    return ("wine" in (os.path.basename(part) for part in command[:-1])
            and stdout is subprocess.PIPE and completed.returncode == 1
            and not completed.stdout and not completed.stderr)


def run_checked(command: list[str], args, env: dict[str, str], cwd=None, timeout=60,
                input: Optional[bytes] = None, stdout=subprocess.PIPE) -> Run:
    """Runs `command` with `args` (str or bytes) in exactly `env`, standard input `input`
    through a pipe or else empty, and checks that no LinkToken of the run appears in its
    diagnostics. Standard output is captured unless `stdout` names a descriptor or file for
    it, which leaves the run's `stdout` None."""
    for attempt in range(1 + WINE_RESTARTS):
        completed = subprocess.run([*command, *args], stdout=stdout, stderr=subprocess.PIPE,
                                   env=env, cwd=cwd, timeout=timeout, input=input,
                                   stdin=subprocess.DEVNULL if input is None else None)
        if not lost_its_standard_handles(command, stdout, completed):
            break
        warnings.warn(f"Wine started {command[-1]} without standard handles "
                      f"(attempt {attempt + 1}); starting it again")
    run = Run(completed)
    assert_no_secret_leaked(run.stderr, args, env)
    return run


def run_tovrel(*args, env=None, cwd=None, timeout=60, clean_env=True, input=None,
               stdout=subprocess.PIPE) -> Run:
    """Runs tovrel with `args` (str or bytes). The environment starts without the lumvo
    variables and proxies unless `clean_env` is False; `env` adds to it. Standard input is
    `input` (bytes) through a pipe, or empty; standard output as in `run_checked`. Every run
    is checked for a LinkToken in its diagnostics."""
    return run_checked(tovrel_command(), args, tovrel_environment(env, clean_env), cwd=cwd,
                       timeout=timeout, input=input, stdout=stdout)


def run_with_peak_memory(monkeypatch, directory: pathlib.Path, *args, env=None,
                         timeout: float = 120) -> tuple[Run, int]:
    """Runs tovrel under GNU time and returns the run and its peak resident set in KiB. GNU time
    writes to its own file, so standard error holds only what tovrel wrote."""
    report = directory / "gnu-time.txt"
    wrapper = os.environ.get("TOVREL_WRAPPER", "")
    monkeypatch.setenv("TOVREL_WRAPPER", f"/usr/bin/time -f %M -o {report} {wrapper}")
    run = run_tovrel(*args, env=env, timeout=timeout)
    lines = report.read_text().split()
    return run, int(lines[-1])


class descriptorWatch:
    """Samples, every few milliseconds, how many descriptors the tovrel process whose command
    line holds `marker` has open, and keeps the largest count seen."""

    def __init__(self, marker: str, longest: float = 120.0):
        self.marker = marker.encode()
        self.longest = longest
        self.peak = 0
        self.samples = 0
        self._stop = threading.Event()
        self._binary = os.path.basename(tovrel_binary()).encode()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _tovrel_processes(self) -> list[str]:
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if self.marker in b"\0".join(argv) and self._binary in argv[0]:
                found.append(pid)
        return found

    def _watch(self) -> None:
        deadline = time.monotonic() + self.longest
        while not self._stop.is_set() and time.monotonic() < deadline:
            for pid in self._tovrel_processes():
                try:
                    count = len(os.listdir(f"/proc/{pid}/fd"))
                except OSError:
                    continue
                self.samples += 1
                self.peak = max(self.peak, count)
            self._stop.wait(0.005)

    def __enter__(self) -> "descriptorWatch":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join(5)
