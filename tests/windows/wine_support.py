"""Running tovrel.exe under Wine, with stand-in programs on the Windows search path, and the
records the Wine tests' lumvo services answer with."""

from __future__ import annotations

import json
import os
import pathlib
import shutil
import subprocess

from support import running
from support.running import CHOSEN_BY_EACH_TEST, Run, run_checked, tovrel_environment

ROOT = pathlib.Path(__file__).resolve().parents[2]
STANDINS = pathlib.Path(os.environ.get("TOVREL_STANDINS", ROOT / "build-windows" / "standins"))


def tovrel_command() -> list[str]:
    """The command that starts tovrel.exe: by default the Windows build under wine."""
    return running.tovrel_command(ROOT / "build-windows" / "tovrel.exe", default_wrapper="wine")


def windows_path(path: pathlib.Path | str) -> str:
    """The path as a Windows program sees it: Wine maps the Unix root to drive Z:."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def unix_path(path: str) -> pathlib.Path:
    """The Unix path of a path on drive C: or Z: of the Wine prefix."""
    drive, rest = path[0].upper(), path[2:].replace("\\", "/")
    if drive == "Z":
        return pathlib.Path(rest)
    prefix = pathlib.Path(os.environ.get("WINEPREFIX", pathlib.Path.home() / ".wine"))
    return prefix / f"drive_{drive.lower()}" / rest.lstrip("/")


def wine_temp_directory() -> pathlib.Path:
    """Where GetTempPathW points inside the Wine prefix."""
    prefix = pathlib.Path(os.environ.get("WINEPREFIX", pathlib.Path.home() / ".wine"))
    users = prefix / "drive_c" / "users"
    candidates = [users / os.environ.get("USER", "root") / "Temp", users / "root" / "Temp"]
    return next((c for c in candidates if c.is_dir()), candidates[0])


class StandinBin:
    """A directory on the Windows search path holding copies of some stand-in programs, and the
    directory they record into."""

    def __init__(self, directory: pathlib.Path, records: pathlib.Path):
        self.directory = directory
        self.records = records

    def add(self, name: str, target: str | None = None) -> None:
        shutil.copyfile(STANDINS / f"{name}.exe", self.directory / (target or f"{name}.exe"))

    def ran(self, name: str) -> bool:
        return (self.records / f"{name}.json").exists()

    def arguments(self, name: str) -> list[str]:
        return json.loads((self.records / f"{name}.json").read_text(encoding="utf-8"))["argv"]

    def stdin(self, name: str) -> bytes:
        return (self.records / f"{name}.stdin").read_bytes()

    def file(self, name: str) -> bytes:
        return (self.records / name).read_bytes()


def make_standin_bin(base: pathlib.Path, *names: str) -> StandinBin:
    directory = base / "bin"
    records = base / "records"
    directory.mkdir(parents=True, exist_ok=True)
    records.mkdir(parents=True, exist_ok=True)
    standins = StandinBin(directory, records)
    for name in names:
        standins.add(name)
    return standins


# Wine hands the whole Unix environment to Windows programs. These are left out: the lumvo
# variables and proxies, which each test sets itself, and the build machine's certificate
# locations, which name Unix paths.
LEFT_OUT = (*CHOSEN_BY_EACH_TEST, "winepath", "ssl_cert_file", "ssl_cert_dir")


def wine_environment(standins: StandinBin | None, env) -> dict:
    """The environment of a tovrel.exe run: without the LEFT_OUT variables, the stand-ins'
    directory (if any) on the Windows search path in front of Wine's system directories, and
    `env` added."""
    base = tovrel_environment(left_out=LEFT_OUT)
    base.setdefault("WINEDEBUG", "-all")
    if standins is not None:
        base["WINEPATH"] = windows_path(standins.directory)
        base["STANDIN_RECORD_DIR"] = windows_path(standins.records)
    base.update(env or {})
    return base


def launched_command(windows_env: dict | None) -> list[str]:
    """The command that starts tovrel.exe; with `windows_env`, through the probe, which sets
    those variables in the Windows environment first. Wine takes some (TEMP, TMP) from the
    prefix's registry for a program started from Unix, whatever the Unix environment says."""
    if not windows_env:
        return tovrel_command()
    *wrapper, binary = tovrel_command()
    settings = [f"{name}={value}" for name, value in windows_env.items()]
    return [*wrapper, str(STANDINS / "probe.exe"), "launch", *settings, "--",
            windows_path(binary)]


def run_tovrel(*args, standins: StandinBin | None = None, env=None, cwd=None,
               timeout=60, windows_env: dict | None = None, stdout=subprocess.PIPE) -> Run:
    """Runs tovrel.exe with `args` in the environment of wine_environment, and with
    `windows_env` as launched_command sets it; standard output as run_checked has it. Like
    every run of tovrel in the tests, it is checked for a LinkToken in its diagnostics."""
    return run_checked(launched_command(windows_env), args, wine_environment(standins, env),
                       cwd=cwd, timeout=timeout, stdout=stdout)


def run_tovrel_without_stdout(handle: str, *args, standins: StandinBin | None = None, env=None,
                              cwd=None) -> Run:
    """Runs tovrel.exe as run_tovrel does, but started by the probe with no standard output:
    `handle` ("null" or "invalid") stands in its place. Standard error is still captured."""
    *wrapper, binary = tovrel_command()
    command = [*wrapper, str(STANDINS / "probe.exe"), "unstreamed", handle, windows_path(binary)]
    return run_checked(command, args, wine_environment(standins, env), cwd=cwd)


def start_tovrel(*args, standins: StandinBin | None = None, env=None,
                 cwd=None) -> subprocess.Popen:
    """Starts tovrel.exe as run_tovrel runs it, without waiting for it."""
    return subprocess.Popen([*tovrel_command(), *args], env=wine_environment(standins, env),
                            cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def record(filename: str, msg: str = "success", code: int = 0, tpl: dict | None = None) -> dict:
    """A reply record of the service for an upload of `filename`."""
    return {"code": code, "msg": msg, "filename": filename, "sender": "wine-test",
            "api": "1.6.0", "src": f"http://img.example/{filename}" if code == 0 else "",
            "tpl": tpl}
