"""tovrel as `cmake --install` lays it out under TOVREL_PREFIX: the files in their places, the
installed binary, the manual page and the shell completions."""

from __future__ import annotations

import os
import pathlib
import re
import subprocess

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
PREFIX = pathlib.Path(os.environ.get("TOVREL_PREFIX", ROOT / "build" / "install"))
PROJECT_VERSION = re.search(r"project\(tovrel VERSION (\d+\.\d+\.\d+)",
                            (ROOT / "CMakeLists.txt").read_text()).group(1)
MANUAL = PREFIX / "share/man/man1/tovrel.1"
STYLES = {"default", "typora", "line", "empty"}
COPY_KINDS = {"url", "md", "rst"}


def run(*command, **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **options)


@pytest.mark.parametrize("path", [
    "bin/tovrel",
    "share/man/man1/tovrel.1",
    "share/bash-completion/completions/tovrel",
    "share/zsh/site-functions/_tovrel",
    "share/fish/vendor_completions.d/tovrel.fish",
    "share/doc/tovrel/README.md",
    "share/doc/tovrel/LICENSE",
])
def test_installed_file_is_in_place(path):
    assert (PREFIX / path).is_file(), f"{PREFIX / path} is missing"


def test_installed_binary_runs():
    completed = run(str(PREFIX / "bin/tovrel"), "-v")
    assert (completed.returncode, completed.stdout) == (0, PROJECT_VERSION + "\n")


def test_installed_licence_is_mit():
    assert (PREFIX / "share/doc/tovrel/LICENSE").read_text().startswith(
        "MIT License\n\nCopyright (c) 2026 the tovrel authors\n")


# --- The manual page ----------------------------------------------------------------------------

def test_manual_page_passes_the_linter():
    completed = run("mandoc", "-T", "lint", "-W", "warning", str(MANUAL))
    assert completed.returncode == 0, completed.stdout + completed.stderr


def test_man_finds_the_installed_page():
    completed = run("man", "-M", str(PREFIX / "share/man"), "-w", "tovrel")
    assert completed.returncode == 0, completed.stderr
    assert pathlib.Path(completed.stdout.strip()) == MANUAL


def rendered_manual() -> str:
    completed = run("mandoc", "-T", "utf8", "-O", "width=200", str(MANUAL),
                    env={**os.environ, "MANWIDTH": "200"})
    assert completed.returncode == 0, completed.stderr
    # Drop the overstrike of bold and underlined text.
    return re.sub(r".\x08", "", completed.stdout)


def help_options() -> set[str]:
    """The short and long names of every option the help text lists."""
    help_text = run(str(PREFIX / "bin/tovrel"), "-h").stdout
    pairs = re.findall(r"^  (-[a-z]), (--[a-z-]+)", help_text, re.MULTILINE)
    return {name for pair in pairs for name in pair}


def test_manual_names_every_option_of_the_help_text():
    options = help_options()
    assert {"-h", "--help", "-s", "--style", "-c", "--copy"} <= options
    text = rendered_manual()
    missing = sorted(o for o in options if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", text))
    assert missing == []


@pytest.mark.parametrize("needed", [
    "lumvo_cli_apiurl", "lumvo_cli_apitoken", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
    "SSL_CERT_FILE", "SSL_CERT_DIR", "EXIT STATUS", "FILES", "EXAMPLES", "-s typora",
    "xclip", "wl-copy", "xsel", "pbcopy", "clip.exe", *sorted(STYLES), *sorted(COPY_KINDS),
    "update-ca-certificates", "openssl rehash", "waiting for the server",
])
def test_manual_documents(needed):
    assert needed in rendered_manual()


def page_as_man_shows_it() -> list[str]:
    """The page as `man` renders it on an 80-column terminal (man-db and groff, not mandoc)."""
    completed = run("man", "-l", str(MANUAL),
                    env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
    assert completed.returncode == 0, completed.stderr
    return re.sub(r".\x08", "", completed.stdout).rstrip("\n").splitlines()


def test_man_shows_a_header_and_footer_of_tovrel():
    lines = page_as_man_shows_it()
    assert lines[0].split() == ["TOVREL(1)", "General", "Commands", "Manual", "TOVREL(1)"]
    footer = lines[-1].split("  ")
    assert footer[0] == f"tovrel {PROJECT_VERSION}" and footer[-1].strip() == footer[0], lines[-1]


def test_man_shows_see_also_and_authors():
    lines = page_as_man_shows_it()
    sections = [line for line in lines if re.fullmatch(r"[A-Z][A-Z ]+", line)]
    assert sections[-3:] == ["SEE ALSO", "AUTHORS", "LICENSE"], sections
    see_also = " ".join(lines[lines.index("SEE ALSO") + 1:lines.index("AUTHORS")])
    assert "curl(1)" in see_also and "update-ca-certificates(8)" in see_also
    authors = " ".join(lines[lines.index("AUTHORS") + 1:lines.index("LICENSE")]).split()
    assert authors == ["tovrel", "is", "written", "by", "the", "tovrel", "authors."]


def test_manual_names_what_info_prints():
    text = " ".join(page_as_man_shows_it()[1:-1])
    described = re.search(r"-i, --info\s+(.*?)\s+-u LUMVO_URL", text).group(1)
    assert "libraries" not in described
    info = run(str(PREFIX / "bin/tovrel"), "-i").stdout
    assert "Gcc version" in info and "Git commit" in info and "OS/Arch" in info
    for shown in ["compiler", "git revision", "build time", "architecture"]:
        assert shown in described, described


# --- The bash completion ------------------------------------------------------------------------

def complete(words, cwd) -> tuple[str, set[str]]:
    """`complete -p tovrel` and the candidates bash offers for `tovrel WORDS...`."""
    completed = run("bash", str(HERE / "complete.bash"), *words, cwd=cwd,
                    env={**os.environ, "XDG_DATA_DIRS": str(PREFIX / "share")})
    assert completed.returncode == 0, completed.stderr
    spec, *candidates = completed.stdout.splitlines()
    return spec, set(candidates)


def test_bash_finds_the_installed_completion(tmp_path):
    spec, _ = complete([""], tmp_path)
    assert spec.startswith("complete ") and spec.endswith(" tovrel")
    assert "-F _tovrel" in spec


@pytest.mark.parametrize("words,expected", [
    (["--style", ""], STYLES),
    (["-s", "ty"], {"typora"}),
    (["--style", "=", ""], STYLES),
    (["--style", "=", "l"], {"line"}),
    (["--style="], STYLES),
    (["--copy", ""], COPY_KINDS),
    (["-c", "r"], {"rst"}),
    (["-c", "=", "m"], {"md"}),
    (["--copy=u"], {"url"}),
    # Long options with one dash are the same options.
    (["-style", ""], STYLES),
    (["-copy=r"], {"rst"}),
    (["-album", "x", "--c"], {"--copy"}),
    (["-a", "x", "-c", ""], COPY_KINDS),
    # Free values get no candidates at all, so no file name is put in as an address.
    (["-u", ""], set()),
    (["--lumvo-token", ""], set()),
    (["-e", ""], set()),
    (["--s"], {"--style"}),
    (["--lumvo-"], {"--lumvo-url", "--lumvo-token"}),
    # The rest are files.
    (["pic"], {"picture.png", "pictures"}),
    (["-s", "line", "picture."], {"picture.png"}),
    # After "--" or a first file name every word is a file, also one that starts with "-".
    (["--", "-"], {"-dash.png"}),
    (["--", "--s"], set()),
    (["--", "pic"], {"picture.png", "pictures"}),
    (["-c", "md", "--", "-"], {"-dash.png"}),
    (["-s", "=", "line", "--", "-"], {"-dash.png"}),
    (["--style=line", "--", "-"], {"-dash.png"}),
    (["-v", "=", "yes", "--", "-"], {"-dash.png"}),
    (["other.jpg", "-"], {"-dash.png"}),
    (["-a", "x", "other.jpg", "--c"], set()),
    # A value that looks like an option still leaves the options open.
    (["-d", "--", "-"], {"-h", "--help", "-v", "--version", "-i", "--info", "-u", "--lumvo-url",
                         "-t", "--lumvo-token", "-a", "--album", "-d", "--desc", "-e",
                         "--expire", "-s", "--style", "-c", "--copy"}),
])
def test_bash_completion_offers(tmp_path, words, expected):
    (tmp_path / "picture.png").write_bytes(b"")
    (tmp_path / "pictures").mkdir()
    (tmp_path / "other.jpg").write_bytes(b"")
    (tmp_path / "-dash.png").write_bytes(b"")
    assert complete(words, tmp_path)[1] == expected


def test_bash_completion_offers_every_option_of_the_help_text(tmp_path):
    offered = complete(["-"], tmp_path)[1]
    assert offered == help_options()


# --- The fish and zsh completions ---------------------------------------------------------------

def fish_complete(line: str, cwd) -> set[str]:
    """The candidates fish offers for the command line `line`, with the installed tovrel on the
    search path, whose completion fish then loads from the prefix."""
    env = {**os.environ, "XDG_DATA_DIRS": str(PREFIX / "share"),
           "PATH": f"{PREFIX / 'bin'}:{os.environ['PATH']}", "HOME": str(cwd)}
    completed = run("fish", "-c", f"complete -C {line!r}", cwd=cwd, env=env)
    assert completed.returncode == 0, completed.stderr
    return {candidate.split("\t")[0] for candidate in completed.stdout.splitlines()}


@pytest.mark.parametrize("line,expected", [
    ("tovrel --style ", STYLES),
    ("tovrel -s t", {"typora"}),
    ("tovrel --copy ", COPY_KINDS),
    ("tovrel -a x -c r", {"rst"}),
    ("tovrel -u ", set()),
    ("tovrel --lumvo-", {"--lumvo-url", "--lumvo-token"}),
    ("tovrel pic", {"picture.png", "pictures/"}),
    # Short options neither group nor take a value in the same word: "-cmd" is no option.
    ("tovrel -c", {"-c"}),
    ("tovrel -s", {"-s"}),
    ("tovrel -h", {"-h"}),
    ("tovrel -c ", COPY_KINDS),
    ("tovrel -s=", {"-s=" + style for style in STYLES}),
    ("tovrel --copy=", {"--copy=" + kind for kind in COPY_KINDS}),
    # After "--" or a first file name every word is a file, also one that starts with "-".
    ("tovrel -- -", {"-dash.png"}),
    ("tovrel -- --s", set()),
    ("tovrel -c md -- -", {"-dash.png"}),
    ("tovrel --style=line -- -", {"-dash.png"}),
    ("tovrel other.jpg -", {"-dash.png"}),
    ("tovrel other.jpg --c", set()),
    ("tovrel other.jpg -c ", {"-dash.png", "other.jpg", "picture.png", "pictures/"}),
    # A value that looks like an option still leaves the options open.
    ("tovrel -d -x --c", {"--copy"}),
])
def test_fish_completion_offers(tmp_path, line, expected):
    make_completion_files(tmp_path)
    assert fish_complete(line, tmp_path) == expected


def make_completion_files(directory) -> None:
    (directory / "picture.png").write_bytes(b"")
    (directory / "pictures").mkdir()
    (directory / "other.jpg").write_bytes(b"")
    (directory / "-dash.png").write_bytes(b"")


def zsh_complete(words: str, cwd) -> set[str]:
    """The candidates interactive zsh offers for the command line `tovrel WORDS`, with the
    installed completion function found on fpath."""
    completed = run("zsh", "-f", str(HERE / "complete.zsh"),
                    str(PREFIX / "share/zsh/site-functions"), words, cwd=cwd,
                    env={**os.environ, "HOME": str(cwd)})
    assert completed.returncode == 0, completed.stderr
    return set(completed.stdout.splitlines())


@pytest.mark.parametrize("words,expected", [
    ("-c ", COPY_KINDS),
    ("--style ", STYLES),
    ("-a x -c r", {"rst"}),
    ("-c=", COPY_KINDS),
    ("-s=l", {"line"}),
    ("-u ", set()),
    ("--lumvo-", {"--lumvo-url", "--lumvo-token"}),
    ("pic", {"picture.png", "pictures"}),
    # Short options neither group nor take a value in the same word: "-cmd" is no option.
    ("-c", {"-c"}),
    ("-s", {"-s"}),
    ("-h", {"-h"}),
    # After "--" or a first file name every word is a file, also one that starts with "-".
    ("-- -", {"-dash.png"}),
    ("other.jpg -", {"-dash.png"}),
    ("other.jpg -c ", {"-dash.png", "other.jpg", "picture.png", "pictures"}),
    ("-c md -- -", {"-dash.png"}),
    # A value that looks like an option still leaves the options open.
    ("-d -x --c", {"--copy"}),
])
def test_zsh_completion_offers(tmp_path, words, expected):
    make_completion_files(tmp_path)
    assert zsh_complete(words, tmp_path) == expected


def test_zsh_completion_parses_and_names_every_option():
    script = PREFIX / "share/zsh/site-functions/_tovrel"
    completed = run("zsh", "-n", str(script))
    assert completed.returncode == 0, completed.stderr
    text = script.read_text()
    assert text.startswith("#compdef tovrel\n")
    for option in help_options():
        assert re.search(rf"[{{,']{re.escape(option)}[+=,}}\[]", text), option
    assert "(default typora line empty)" in text and "url" in text and "rst" in text
