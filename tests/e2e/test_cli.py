"""End-to-end tests of the command line: help, version, build information, dispatch
order, grammar errors, refused invocations and the environment variables, against the real
binary. Refused invocations end with status 2, like grammar errors, so that callers see the
failure; their messages and the help text go to standard output."""

import os
import pathlib
import platform
import re
import subprocess

import pytest

from support.build import VERSION
from support.programs import required_program
from support.running import tovrel_binary

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The help text, byte for byte, with the default addresses of the CMake cache
# variables TOVREL_DOC_URL and TOVREL_GIT_URL, written by usage() with one line break after it.
HELP = (
    "usage: tovrel [-h] [-v] [-i] [-u LUMVO_URL] [-t LUMVO_TOKEN] [-a ALBUM]\n"
    "                  [-d DESC] [-e EXPIRE] [-s STYLE] [-c {url,md,rst}]\n"
    "                  file [file ...]\n"
    "\n"
    "Doc to https://tovrel.example.org/docs/\n"
    "Git to https://git.example.org/tovrel/tovrel\n"
    "\n"
    "positional arguments:\n"
    "  file                  local image file\n"
    "\n"
    "optional arguments:\n"
    "  -h, --help            show this help message and exit\n"
    "  -v, --version         show cli version and exit\n"
    "  -i, --info            show full info and exit\n"
    "  -u, --lumvo-url LUMVO_URL\n"
    "                        The lumvo upload api url.\n"
    "                        Or use environment variable: lumvo_cli_apiurl\n"
    "  -t, --lumvo-token LUMVO_TOKEN\n"
    "                        The lumvo LinkToken.\n"
    "                        Or use environment variable: lumvo_cli_apitoken\n"
    "  -a, --album ALBUM     Set image album\n"
    "  -d, --desc DESC       Set image title(description)\n"
    "  -e, --expire EXPIRE   Set image expire(seconds)\n"
    "  -s, --style STYLE     The upload output style: { default, typora, line, empty, <MOD> }.\n"
    "                        <MOD> allows to pass in a python module name, and use\n"
    "                        \"python -m py-mod-name\" to customize the output style.\n"
    "  -c, --copy {url,md,rst}\n"
    "                        Copy the uploaded image url type to the clipboard\n"
    "                        for win/mac/linux.\n"
    "                        By the way, md=markdown, rst=reStructuredText\n"
    "    \n"
).encode()

USAGE_ERROR = 2  # grammar errors and refused invocations
VERSION_LINE = VERSION.encode() + b"\n"  # what -v prints


def expected_os_arch() -> str:
    if "wine" in os.environ.get("TOVREL_WRAPPER", ""):
        return "windows/amd64"
    return "linux/amd64"


# --- Help, version, information --------------------------------------------------------------

def test_help_text_has_the_exact_shape():
    lines = HELP.split(b"\n")
    assert len(lines) == 32  # 31 lines of text, the last of four blanks, then the added break
    assert lines[-2] == b"    " and lines[-1] == b""


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["-help"], ["--h"], ["-h=true"],
                                  ["-h=1"], ["--help=T"]])
def test_help(tovrel, args):
    run = tovrel(*args)
    assert run.stdout == HELP
    assert run.stderr == b""
    assert run.status == 0


@pytest.mark.parametrize("args", [["-v"], ["--version"], ["-version"], ["-v=True"]])
def test_version(tovrel, args):
    run = tovrel(*args)
    assert run.stdout == VERSION_LINE
    assert run.stderr == b""
    assert run.status == 0


@pytest.mark.parametrize("args", [["-i"], ["--info"], ["-info=1"]])
def test_info(tovrel, args):
    run = tovrel(*args)
    assert run.status == 0
    assert run.stderr == b""
    text = run.stdout.decode()
    assert text.endswith("\n")
    lines = text.split("\n")[:-1]
    assert len(lines) == 6
    patterns = [
        "Cli version: " + re.escape(VERSION),
        r"Api version: 1\.6\.0",
        r"(Gcc version: |Clang version: )\d+\.\d+\.\d+",
        r"Git commit:  ([0-9a-f]{7}|unknown)",
        r"Built:       \d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:[0-5]\dZ",
        r"OS/Arch:     " + re.escape(expected_os_arch()),
    ]
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(pattern, line), (line, pattern)


@pytest.mark.optional_skip("a binary built outside a git checkout, or from another one, has no "
                            "revision of this tree to show")
def test_info_commit_is_a_revision_of_this_checkout(tovrel):
    """In a git checkout the stamped commit is a real revision (maybe not HEAD: the tree may have
    moved on since the build)."""
    git = required_program("git")
    commit = tovrel("-i").stdout.decode().split("\n")[3][13:]
    if commit == "unknown":
        # A binary built inside this checkout must have found its revision.
        in_checkout = subprocess.run([git, "-C", str(ROOT), "rev-parse", "HEAD"],
                                     capture_output=True).returncode == 0
        built_here = pathlib.Path(tovrel_binary()).resolve().is_relative_to(ROOT)
        assert not (in_checkout and built_here), "a build in this checkout stamped no revision"
        pytest.skip("no revision stamped")
    found = subprocess.run([git, "-C", str(ROOT), "cat-file", "-t", commit], capture_output=True)
    if found.returncode != 0:
        pytest.skip("binary built from another checkout")
    assert found.stdout.strip() == b"commit"


# --- Dispatch order ---------------------------------------------------------------------------

@pytest.mark.parametrize("args,expected", [
    (["-v", "-h"], HELP),
    (["-i", "-h", "-v"], HELP),
    (["-i", "-v"], VERSION_LINE),
    (["-v", "-i"], VERSION_LINE),
    (["-help=false", "-v"], VERSION_LINE),
    (["-h", "-h=false", "-v=1"], VERSION_LINE),
    (["-h", "-c", "nonsense"], HELP),          # dispatch comes before the invocation checks
    (["-v", "-u", "x", "a.png"], VERSION_LINE),
])
def test_dispatch_order(tovrel, args, expected):
    run = tovrel(*args)
    # One comparison, so that a failure shows all three.
    assert (run.stdout, run.stderr, run.status) == (expected, b"", 0)


def test_info_after_switches_turned_off(tovrel):
    run = tovrel("-h", "-v", "-i", "-h=0", "-v=f")
    assert run.stdout.startswith(f"Cli version: {VERSION}\n".encode())
    assert run.status == 0


def test_all_switches_off_runs_handle(tovrel):
    run = tovrel("-h=false", "-v=false", "-i=false")
    assert run.stdout == b"Please choose file to upload\n\n" + HELP
    assert run.status == USAGE_ERROR


# --- Grammar errors ---------------------------------------------------------------------------

@pytest.mark.parametrize("args,error", [
    (["-h=yes"], 'invalid boolean value "yes" for -h: parse error'),
    (["--version="], 'invalid boolean value "" for -version: parse error'),
    ([b"-h=\xff\n"], r'invalid boolean value "\xff\n" for -h: parse error'),
    (["-u"], "flag needs an argument: -u"),
    (["-v", "--lumvo-token"], "flag needs an argument: -lumvo-token"),
    (["---x"], "bad flag syntax: ---x"),
    (["-=x"], "bad flag syntax: -=x"),
    (["-x"], "flag provided but not defined: -x"),
    (["--verbose=1"], "flag provided but not defined: -verbose"),
    (["-H"], "flag provided but not defined: -H"),
    (["-e", "-5"], 'invalid value "-5" for flag -e: parse error'),
    (["-e", "18446744073709551616"],
     'invalid value "18446744073709551616" for flag -e: value out of range'),
    (["-e="], 'invalid value "" for flag -e: parse error'),
    (["-e", "0x"], 'invalid value "0x" for flag -e: parse error'),
    (["-e", "08"], 'invalid value "08" for flag -e: parse error'),
    (["--expire=1__0"], 'invalid value "1__0" for flag -expire: parse error'),
    (["-e", "\u00a0\u00e91\t"], 'invalid value "\\u00a0\u00e91\\t" for flag -e: parse error'),
    (["-h", "-x", "-v"], "flag provided but not defined: -x"),  # parsing ends before dispatch
    (["-x", "-y"], "flag provided but not defined: -x"),
])
def test_grammar_error(tovrel, args, error):
    run = tovrel(*args)
    assert run.stderr == error.encode() + b"\n"
    assert run.stdout == HELP
    assert run.status == USAGE_ERROR


@pytest.mark.parametrize("args", [["-e", "0x10"], ["-e", "1_000"], ["-e=0b1"], ["-e", "017"],
                                  ["-e", "18446744073709551615"], ["-d", "-x"], ["-s", "-h"],
                                  ["-u="], ["-a", "--"]])
def test_accepted_values_reach_the_checks(tovrel, args):
    """Valid values parse, so the run reaches the checks and stops at the missing file."""
    run = tovrel(*args)
    assert run.stdout == b"Please choose file to upload\n\n" + HELP
    assert run.stderr == b""
    assert run.status == USAGE_ERROR


def test_double_dash_makes_the_rest_files(tovrel):
    """After "--", "-x", "-u" and "x" are file names, so the checks stop at the missing address."""
    run = tovrel("--", "-x", "-u", "x")
    assert run.stdout == b"No valid lumvo api url\n\n" + HELP
    assert run.stderr == b""
    assert run.status == USAGE_ERROR


# --- Refused invocations ----------------------------------------------------------------------

def refusal(message: str) -> bytes:
    return message.encode() + b"\n\n" + HELP


@pytest.mark.parametrize("args,message", [
    ([], "Please choose file to upload"),
    (["-u", "http://h", "-c", "md"], "Please choose file to upload"),
    (["-c", "png"], "Please choose file to upload"),            # check 1 comes before check 2
    (["-c", "png", "-u", ""], "Please choose file to upload"),  # and before check 4
    (["-c", "png", "a.png"], "No valid copy option"),
    (["-c", "MD", "a.png"], "No valid copy option"),
    (["--copy=", "-c", "Url", "a.png"], "No valid copy option"),
    (["-c", "png", "-u", "", "a.png"], "No valid copy option"),  # check 2 before check 4
    (["a.png"], "No valid lumvo api url"),
    (["-t", "token", "a.png"], "No valid lumvo api url"),
    (["-u=", "a.png"], "No valid lumvo api url"),
    (["a.png", "-u", "http://h"], "No valid lumvo api url"),    # options stop at the file
    (["-"], "No valid lumvo api url"),                           # a lone "-" is a file
    (["a.png", "-c", "md"], "No valid lumvo api url"),          # -c and md are file names
    (["a.png", "-v"], "No valid lumvo api url"),
])
def test_refusal(tovrel, args, message):
    run = tovrel(*args)
    assert run.stdout == refusal(message)
    assert run.stderr == b""
    assert run.status == USAGE_ERROR


# --- Environment variables --------------------------------------------------------------------

def test_empty_environment_address_is_refused(tovrel):
    run = tovrel("a.png", env={"lumvo_cli_apiurl": ""})
    assert run.stdout == refusal("No valid lumvo api url")
    assert run.status == USAGE_ERROR


def test_token_variable_does_not_give_an_address(tovrel):
    run = tovrel("a.png", env={"lumvo_cli_apitoken": "secret"})
    assert run.stdout == refusal("No valid lumvo api url")
    assert run.status == USAGE_ERROR


def test_environment_does_not_hide_missing_files(tovrel):
    run = tovrel(env={"lumvo_cli_apiurl": "http://127.0.0.1:9/"})
    assert run.stdout == refusal("Please choose file to upload")
    assert run.status == USAGE_ERROR


def test_environment_does_not_excuse_a_bad_copy_kind(tovrel):
    run = tovrel("-c", "png", "a.png", env={"lumvo_cli_apiurl": "http://127.0.0.1:9/"})
    assert run.stdout == refusal("No valid copy option")
    assert run.status == USAGE_ERROR


@pytest.mark.parametrize("args", [[], ["-u="]], ids=["unset", "empty-option"])
def test_environment_address_is_where_the_upload_goes(tovrel, fake_lumvo, tmp_path, args):
    """The address from lumvo_cli_apiurl passes the checks and is where the file goes, also when
    -u is given empty."""
    (tmp_path / "a.png").write_bytes(b"\x89PNG")
    run = tovrel(*args, "-t", "token", "-s", "line", "a.png",
                 env={"lumvo_cli_apiurl": fake_lumvo.url}, cwd=tmp_path, timeout=30)
    assert run.status == 0, run.stderr
    assert len(run.stdout.splitlines()) == 1, run.stdout
    [request] = fake_lumvo.requests
    assert request.target == "/api/upload"


def test_option_address_is_where_the_upload_goes(tovrel, fake_lumvo, other_fake_lumvo, tmp_path):
    (tmp_path / "a.png").write_bytes(b"\x89PNG")
    run = tovrel("-u", fake_lumvo.url.removeprefix("http://"), "-t", "token", "-s", "line",
                 "a.png", env={"lumvo_cli_apiurl": other_fake_lumvo.url}, cwd=tmp_path,
                 timeout=30)
    assert run.status == 0, run.stderr
    assert len(fake_lumvo.requests) == 1 and other_fake_lumvo.requests == []


# --- Addresses libcurl is not given -----------------------------------------------------------

@pytest.mark.parametrize("proxy", [None, "http://127.0.0.1:9"])
def test_internationalised_host_name_is_refused_alike_with_or_without_a_proxy(tovrel, tmp_path,
                                                                               proxy):
    # Nothing is sent: not a raw UTF-8 Host header to the proxy, nor a lookup of the raw name.
    (tmp_path / "a.png").write_bytes(b"a")
    env = {"HTTP_PROXY": proxy, "http_proxy": proxy} if proxy else {}
    run = tovrel("-u", "http://b\u00fccher.example/", "-t", "token", "a.png", env=env,
                 cwd=tmp_path, timeout=30)
    assert run.log_messages == [
        'invalid upload address "http://b\u00fccher.example/api/upload": the host name is not '
        'ASCII: give an internationalised name in its ASCII form (labels starting with "xn--")'
        .encode()]
    assert run.stdout == b""
    assert run.status == 1


# --- The build stamp script (cmake/build_facts_stamp.cmake) ------------------------------------

STAMP_SCRIPT = ROOT / "cmake" / "build_facts_stamp.cmake"


def run_stamp(source_dir, output, env_extra=None):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    env.update(env_extra or {})
    subprocess.run([required_program("cmake"), f"-DSOURCE_DIR={source_dir}", f"-DOUTPUT={output}",
                    "-P", str(STAMP_SCRIPT)], check=True, env=env, capture_output=True)
    return output.read_text()


def test_stamp_honours_source_date_epoch(tmp_path):
    output = tmp_path / "build_stamp.cpp"
    text = run_stamp(ROOT, output, {"SOURCE_DATE_EPOCH": "1798140436"})
    assert 'buildTime = "2026-12-24T19:27:16Z";' in text


def test_stamp_outside_a_checkout_uses_the_placeholder(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    output = tmp_path / "build_stamp.cpp"
    env = {"SOURCE_DATE_EPOCH": "0", "GIT_CEILING_DIRECTORIES": str(tmp_path)}
    text = run_stamp(source, output, env)
    assert 'gitCommit = "unknown";' in text
    assert 'buildTime = "1970-01-01T00:00:00Z";' in text


@pytest.mark.optional_skip("a source tree unpacked from an archive is no git checkout")
def test_stamp_in_a_checkout_uses_seven_digits(tmp_path):
    if subprocess.run([required_program("git"), "-C", str(ROOT), "rev-parse", "HEAD"],
                      capture_output=True).returncode != 0:
        pytest.skip("source tree is not a git checkout")
    text = run_stamp(ROOT, tmp_path / "build_stamp.cpp")
    assert re.search(r'gitCommit = "[0-9a-f]{7}";', text)


def test_stamp_rewrites_only_on_change(tmp_path):
    output = tmp_path / "build_stamp.cpp"
    run_stamp(ROOT, output, {"SOURCE_DATE_EPOCH": "1000"})
    os.utime(output, (1, 1))
    run_stamp(ROOT, output, {"SOURCE_DATE_EPOCH": "1000"})
    assert output.stat().st_mtime == 1
    run_stamp(ROOT, output, {"SOURCE_DATE_EPOCH": "2000"})
    assert output.stat().st_mtime != 1
