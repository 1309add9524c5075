"""The Windows platform layer called directly, through the probe program, under Wine."""

from __future__ import annotations

import os
import shutil
import subprocess
import time

import pytest

from wine_support import STANDINS, tovrel_command, windows_path


def probe(*args, env=None, cwd=None) -> str:
    wrapper = tovrel_command()[:-1]
    full_env = dict(os.environ, WINEDEBUG="-all", **(env or {}))
    completed = subprocess.run([*wrapper, str(STANDINS / "probe.exe"), *args], env=full_env,
                               cwd=cwd, capture_output=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.endswith(b"\n") and b"\r" not in completed.stdout
    return completed.stdout[:-1].decode()


@pytest.mark.parametrize("path,expected", [
    ("a\\..\\b\\.\\c", "{cwd}\\b\\c"),
    ("sub/dir/x.png", "{cwd}\\sub\\dir\\x.png"),
    ("Z:\\tmp\\\\x\\..\\y", "Z:\\tmp\\y"),
    ("\u4e0a\u4f20 \U0001f600.png", "{cwd}\\\u4e0a\u4f20 \U0001f600.png"),
    # Separators at the end go, as on other systems; those of a root stay.
    ("plain.png\\", "{cwd}\\plain.png"),
    ("plain.png/", "{cwd}\\plain.png"),
    ("sub\\..\\plain.png/\\", "{cwd}\\plain.png"),
    ("Z:\\", "Z:\\"),
    ("Z:/", "Z:\\"),
])
def test_absolute_path(tmp_path, path, expected):
    assert probe("absolute", path, cwd=tmp_path) == expected.format(cwd=windows_path(tmp_path))


def test_empty_path_has_no_absolute_form(tmp_path):
    assert probe("absolute", "", cwd=tmp_path) == "failed: an empty path has no absolute form"


@pytest.mark.parametrize("path,expected", [
    ("C:\\a\\b.png", "b.png"),
    ("a/b/", "b"),
    ("mixed\\sep/name", "name"),
    ("C:name.png", "name.png"),
    ("plain", "plain"),
    ("C:\\", "\\"),
])
def test_base_name(path, expected):
    assert probe("base", path) == expected


def test_status(tmp_path):
    (tmp_path / "seven.png").write_bytes(b"1234567")
    # exists, directory, size, plain file on disk
    assert probe("status", windows_path(tmp_path)) == "1 1 0 0"
    assert probe("status", windows_path(tmp_path / "seven.png")) == "1 0 7 1"
    assert probe("status", windows_path(tmp_path / "missing")) == "0 0 0 0"


def test_long_paths(tmp_path):
    # Wine takes plain paths of any length, so this shows only that the extended-length form
    # long paths are given reaches the file.
    deep = tmp_path
    while len(windows_path(deep)) < 300:
        deep = deep / ("d" * 40)
    deep.mkdir(parents=True)
    (deep / "long.png").write_bytes(b"0123456789")
    target = windows_path(deep / "long.png")
    assert probe("status", target) == "1 0 10 1"
    assert probe("status", target.replace("\\", "/")) == "1 0 10 1"
    assert probe("status", windows_path(deep)) == "1 1 0 0"
    assert probe("read", target, "3") == "3456789"
    # ".." is resolved before the prefix goes on: an extended-length path takes it literally.
    roundabout = f"{windows_path(deep)}\\..\\{deep.name}\\long.png"
    assert probe("status", roundabout) == "1 0 10 1"
    assert probe("read", roundabout, "8") == "89"
    assert probe("status", target + "x") == "0 0 0 0"
    assert probe("remove", roundabout) == "removed"
    assert not (deep / "long.png").exists()


def test_reading_a_file_an_editor_holds_open(tmp_path):
    # The editor opened it with delete sharing; the read must share deletion too, and the
    # editor may rename the file while it is read.
    (tmp_path / "shot.png").write_bytes(b"saved image")
    assert probe("share", windows_path(tmp_path / "shot.png")) == "read saved image"
    assert (tmp_path / "shot.png.renamed").exists()


def test_a_file_written_over_or_renamed_over_is_another_version(tmp_path):
    image = tmp_path / "shot.png"
    image.write_bytes(b"saved bytes")
    # Saved an hour ago, so that writing it over cannot fall in the same tick of the clock.
    an_hour_ago = time.time() - 3600
    os.utime(image, (an_hour_ago, an_hour_ago))
    assert probe("versions", windows_path(image)) == (
        "same; written over: changed, same number; renamed over: another file")


def test_create_exclusive_file(tmp_path):
    target = windows_path(tmp_path / "new.ps1")
    assert probe("create", target, "caf\u00e9\n") == "created"
    assert (tmp_path / "new.ps1").read_bytes() == "caf\u00e9\n".encode()  # no CR, no BOM
    assert probe("create", target, "other") == "exists"
    assert (tmp_path / "new.ps1").read_bytes() == "caf\u00e9\n".encode()
    missing = windows_path(tmp_path / "no-such-dir" / "x")
    assert probe("create", missing, "x").startswith(f"failed: open {missing}: ")


def test_read_at_offset(tmp_path):
    (tmp_path / "data").write_bytes(b"0123456789")
    assert probe("read", windows_path(tmp_path / "data"), "4") == "456789"
    assert probe("read", windows_path(tmp_path / "data"), "10") == ""
    missing = windows_path(tmp_path / "missing")
    assert probe("read", missing, "0").startswith(f"failed: open {missing}: ")


def test_read_to_the_end(tmp_path):
    (tmp_path / "data").write_bytes(b"0123456789")
    assert probe("next", windows_path(tmp_path / "data")) == "0123456789"


def test_scratch_file_keeps_what_is_appended():
    assert probe("scratch", "kept bytes") == "ept byteskept bytes"


@pytest.mark.parametrize("name,env,expected", [
    ("TOVREL_PROBE", {"TOVREL_PROBE": "\u00fcber \u4e0a\u4f20"}, "=\u00fcber \u4e0a\u4f20"),
    ("TOVREL_PROBE", {"TOVREL_PROBE": ""}, "="),  # set but empty is not unset
    ("TOVREL_PROBE_UNSET", {}, "unset"),
    ("", {}, "unset"),
])
def test_environment_variable(name, env, expected):
    assert probe("env", name, env=env) == expected


@pytest.mark.parametrize("ours,override,seen", [
    ({"TOVREL_CHILD": "ours"}, "theirs", "=theirs"),
    ({"TOVREL_CHILD": "ours"}, "-", "unset"),
    ({}, "new", "=new"),
    ({}, "-", "unset"),
])
def test_a_child_gets_the_overrides_in_place_of_our_variables(ours, override, seen):
    env = {"WINEPATH": windows_path(STANDINS), **ours}
    assert probe("childenv", "TOVREL_CHILD", override, env=env) == seen


def test_an_override_replaces_our_variable_whatever_its_letter_case():
    env = {"WINEPATH": windows_path(STANDINS), "Tovrel_Case": "ours"}
    assert probe("childenv", "TOVREL_CASE", "-", env=env) == "unset"
    assert probe("childenv", "TOVREL_CASE", "theirs", env=env) == "=theirs"


def long_directory(tmp_path):
    """A directory whose path is longer than MAX_PATH (260)."""
    directory = tmp_path
    for n in range(6):
        directory = directory / (f"{n}" * 60)
    directory.mkdir(parents=True)
    assert len(windows_path(directory)) > 300
    return directory


def launched_probe(settings: dict, *args) -> str:
    """The probe run by the probe with `settings` in its Windows environment (TEMP and TMP
    come from the prefix's registry for a program started from Unix)."""
    launch = [f"{name}={value}" for name, value in settings.items()]
    return probe("launch", *launch, "--", windows_path(STANDINS / "probe.exe"), *args)


def test_temporary_directory_longer_than_max_path_is_an_error_not_the_current_one(tmp_path):
    # GetTempPath gives no path longer than MAX_PATH; the spill file of a pipe must then fail
    # with the reason rather than land in the current directory.
    directory = long_directory(tmp_path)
    temp = {"TEMP": windows_path(directory), "TMP": windows_path(directory)}
    reason = "GetTempPath: file name is too long"
    assert launched_probe(temp, "tempdir") == f"failed: {reason}"
    assert launched_probe(temp, "scratch", "abc") == f"failed: create temporary file: {reason}"
    assert list(tmp_path.glob("*.tmp")) == []


def test_temporary_directory_has_no_trailing_separator():
    directory = probe("tempdir")
    assert directory and not directory.endswith("\\")


@pytest.mark.parametrize("size", [0, 1, 70000, 3_000_000])
def test_feeding_and_capturing_at_once_never_blocks(size):
    # The child writes back what it reads as it reads it: with pipe buffers far smaller than the
    # input, feeding and reading one after the other would wait forever.
    assert probe("feed", str(size), env={"WINEPATH": windows_path(STANDINS)}) == "same"


@pytest.mark.parametrize("entries", [
    ['"{dir}"'],
    ['"{dir}"', "{other}"],
    ["{other}", '"{dir}"'],
    ['"{other}";;"{dir}";'],
])
def test_quoted_search_path_entry_may_hold_a_semicolon(tmp_path, entries):
    directory = tmp_path / "tools;v2"
    directory.mkdir()
    shutil.copy(STANDINS / "probe.exe", directory / "probe.exe")
    (tmp_path / "other").mkdir()
    path = ";".join(entries).format(dir=windows_path(directory),
                                    other=windows_path(tmp_path / "other"))
    assert probe("found", "probe", env={"WINEPATH": path}) == "yes"
    # Unquoted, the ';' splits the name into two directories that do not exist.
    assert probe("found", "probe", env={"WINEPATH": windows_path(directory)}) == "no"


def test_search_path_lookup(tmp_path):
    (tmp_path / "tool.cmd").write_text("@echo off\r\n")
    env = {"WINEPATH": windows_path(tmp_path)}
    assert probe("found", "probe", env={"WINEPATH": windows_path(STANDINS)}) == "yes"
    # Not on the path, only in the current directory: not found.
    assert probe("found", "probe", env={"WINEPATH": ""}, cwd=STANDINS) == "no"
    assert probe("found", "tool", env=env) == "no"  # a batch file is never started
    # A batch file first on the path does not hide a program further on.
    (tmp_path / "probe.bat").write_text("@echo off\r\n")
    shimmed = {"WINEPATH": f"{windows_path(tmp_path)};{windows_path(STANDINS)}"}
    assert probe("found", "probe", env=shimmed) == "yes"


def test_brief_pause_waits_at_least_its_span():
    # A wait in 100 ns units with the wrong sign or scale would end at once or take far longer;
    # Sleep would round it up to a clock tick of many milliseconds.
    assert 300 <= int(probe("pause", "300")) < 8000
