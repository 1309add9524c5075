"""Self-checks of the benchmark's own code on fixed input: how the summaries pick the transport
limit and pair the rounds, how a series is summed up, how pinning is read, how the pre-encoded
bodies are written and the load program's command line.
  /usr/bin/python3 -m pytest bench"""

from __future__ import annotations

import base64
import json
import os
import pathlib
import signal
import subprocess
import sys
import urllib.parse

import pytest

sys.path.insert(0, os.path.dirname(__file__))

import interleave  # noqa: E402
import make_bodies  # noqa: E402
import make_workload  # noqa: E402
import pinning  # noqa: E402
import phases  # noqa: E402
import scaling  # noqa: E402
import series_summary  # noqa: E402
import summarize  # noqa: E402


def write_rounds(work: pathlib.Path, stem: str, name: str, times: list[float],
                 cpu_times: list[float]) -> None:
    result = {"command": name, "median": sorted(times)[len(times) // 2], "times": times,
              "cpu_times": cpu_times}
    (work / f"{stem}-{name}.json").write_text(json.dumps({"results": [result]}))
    (work / f"{stem}-{name}.rss").write_text("20480\n")
    (work / f"{stem}-{name}.connections").write_text("1\n")


# W1 (100 files) starts every transfer at once in both streamed curl columns, so the limit pools
# both columns' runs (tovrel's paired ratios 1/2, 1/4, 2/2, 2/4, 3/2, 3/4: median 0.625); W3
# (300 files) takes the faster column only, even where a round of the slower one was quicker.
LIMIT_CASES = [
    # stem, files, tovrel (times, cpu), curl-stream, curl-stream-100, limit median, paired ratio,
    # processor-time ratio of medians, from
    ("W1-h1", 100, ([1.0, 2.0, 3.0], [0.5, 0.5, 0.5]), ([2.0, 2.0, 2.0], [0.25, 0.25, 0.25]),
     ([4.0, 4.0, 4.0], [0.25, 0.25, 0.25]), 3.0, 0.625, 2.0, ["curl-stream", "curl-stream-100"]),
    ("W3-h2", 300, ([2.0, 2.0, 2.0], [1.0, 1.0, 1.0]), ([4.0, 4.0, 1.0], [0.5, 0.5, 0.5]),
     ([2.0, 2.0, 2.0], [0.4, 0.4, 0.4]), 2.0, 1.0, 2.5, ["curl-stream-100"]),
]


@pytest.mark.parametrize("stem, files, mine, stream, stream100, limit, paired, cpu, columns",
                         LIMIT_CASES, ids=[case[0] for case in LIMIT_CASES])
def test_the_limit_and_the_ratios_of_a_workload(tmp_path, stem, files, mine, stream, stream100,
                                                limit, paired, cpu, columns):
    write_rounds(tmp_path, stem, "tovrel", *mine)
    write_rounds(tmp_path, stem, "curl-stream", *stream)
    write_rounds(tmp_path, stem, "curl-stream-100", *stream100)
    entry = summarize.workload_entry(tmp_path, stem, files)
    assert entry["limit"]["from"] == columns
    assert entry["limit"]["median_s"] == pytest.approx(limit)
    assert entry["tovrel"]["paired_ratio_to_limit"] == pytest.approx(paired)
    assert entry["tovrel"]["cpu_ratio_to_limit"] == pytest.approx(cpu)
    assert set(entry) == {"tovrel", "curl-stream", "curl-stream-100", "limit"}


def test_a_lean_run_with_one_streamed_column_takes_the_limit_from_it(tmp_path):
    write_rounds(tmp_path, "W1-h2", "tovrel", [1.0, 1.0, 1.0], [0.3, 0.3, 0.3])
    write_rounds(tmp_path, "W1-h2", "curl-stream-100", [2.0, 2.0, 2.0], [0.1, 0.2, 0.3])
    entry = summarize.workload_entry(tmp_path, "W1-h2", 100)
    assert entry["limit"]["from"] == ["curl-stream-100"]
    assert entry["tovrel"]["paired_ratio_to_limit"] == pytest.approx(0.5)
    # Paired processor times: 0.3 over 0.1, 0.2 and 0.3 in turn, median 1.5.
    assert entry["tovrel"]["paired_cpu_ratio_to_limit"] == pytest.approx(1.5)


def test_a_lean_run_summary_has_only_its_contenders(tmp_path, monkeypatch):
    out = tmp_path / "out"
    for stem in ("W2-h1", "W2-h2"):
        write_rounds(tmp_path, stem, "tovrel", [1.0], [0.5])
        write_rounds(tmp_path, stem, "curl-stream", [1.0], [0.25])
    (tmp_path / "W0.json").write_text(json.dumps({"results": [
        {"command": "tovrel", "median": 0.009}, {"command": "curl-version", "median": 0.012}]}))
    (tmp_path / "conditions.json").write_text(json.dumps(
        {"cpus": "0,1", "busy": 1, "contenders": "tovrel curl-stream"}))
    monkeypatch.setattr(sys, "argv", ["summarize.py", str(tmp_path), str(out)])
    summarize.main()
    text = (out / "results.md").read_text()
    assert "pinned to processors 0,1" in text and "16 threads spinning" in text
    assert "nginx ran at its defaults" in text
    assert "Python" not in text and "in memory" not in text
    assert "| W2 1 file of 200 MiB, HTTP/2 + TLS | 1.00× | 2.00× | 2.00× |" in text
    summary = json.loads((out / "results.json").read_text())
    assert summary["cpus"] == "0,1" and summary["busy"] is True
    assert (out / "wall-time.dat").read_text().splitlines()[0] == \
        'workload "tovrel" "curl --parallel streamed, 300 at once"'


def write_result(folder: pathlib.Path, ratios: dict[str, float], cpus: str = "",
                 busy: bool = False, stolen: float = 0.02) -> None:
    folder.mkdir()
    workloads = {stem: {"tovrel": {"paired_ratio_to_limit": ratio,
                                   "paired_cpu_ratio_to_limit": 2 * ratio}}
                 for stem, ratio in ratios.items()}
    folder.joinpath("results.json").write_text(json.dumps(
        {"machine": "test machine", "cpus": cpus, "busy": busy, "stolen_share": stolen,
         "workloads": workloads}))


def test_a_series_gives_the_median_and_worst_of_each_conditions_runs(tmp_path):
    runs = {
        "as-is-1": ({"W1-h1": 0.9, "W2-h1": 1.1, "W1-h2": 0.7}, "", False, 0.02),
        "as-is-2": ({"W1-h1": 0.8, "W2-h1": 0.9, "W1-h2": 0.8}, "", False, 0.02),
        "as-is-3": ({"W1-h1": 1.2, "W2-h1": 1.0, "W1-h2": 0.6}, "", False, 0.105),
        "two-cores-1": ({"W1-h1": 0.5, "W2-h1": 1.3, "W1-h2": 0.4}, "0,1", False, 0.02),
        "busy-1": ({"W1-h1": 1.4, "W2-h1": 0.95}, "", True, 0.02),
        "two-cores-2": ({"W1-h1": 0.7, "W2-h1": 1.1, "W1-h2": 0.5}, "0,1", False, 0.02),
        "busy-2": ({"W1-h1": 1.0, "W2-h1": 0.85}, "", True, 0.02),
        "two-cores-3": ({"W1-h1": 0.6, "W2-h1": 1.2, "W1-h2": 0.3}, "0,1", False, 0.02),
        "busy-3": ({"W1-h1": 1.2, "W2-h1": 0.9}, "", True, 0.02),
        "once": ({"W1-h1": 0.75}, "0-3", False, 0.0),
    }
    for name, (ratios, cpus, busy, stolen) in runs.items():
        write_result(tmp_path / name, ratios, cpus=cpus, busy=busy, stolen=stolen)
    text, summary = series_summary.summarize(tmp_path, list(runs))
    lines = text.splitlines()
    assert "- as-is-3: as it is, steal 10.5 %" in lines
    assert "- two-cores-2: pinned to 0,1, steal 2.0 %" in lines
    assert "- busy-1: busy host, steal 2.0 %" in lines
    heading = ("| workload | as the machine is: median of 3 | worst | 2 cores: median of 3 | worst "
               "| busy: median of 3 | worst | once |")
    time_table = lines[lines.index(heading):]
    # HTTP/1.1 first, then HTTP/2 + TLS; a workload runs left out has empty cells.
    assert time_table[2:5] == [
        "| W1, HTTP/1.1 | 0.90× | 1.20× | 0.60× | 0.70× | 1.20× | 1.40× | 0.75× |",
        "| W2, HTTP/1.1 | 1.00× | 1.10× | 1.20× | 1.30× | 0.90× | 0.95× |  |",
        "| W1, HTTP/2 + TLS | 0.70× | 0.80× | 0.40× | 0.50× |  |  |  |",
    ]
    assert "| W2, HTTP/1.1 | 2.00× | 2.20× | 2.40× | 2.60× | 1.80× | 1.90× |  |" in lines
    assert summary["paired_ratio"]["W2-h1"]["busy-1"] == 0.95
    assert summary["conditions"]["busy"] == ["busy-1", "busy-2", "busy-3"]


@pytest.mark.parametrize("text, cpus", [("0", {0}), ("0-3", {0, 1, 2, 3}),
                                        ("0,2-3,8", {0, 2, 3, 8})])
def test_processor_lists(text, cpus):
    assert pinning.cpu_set(text) == cpus


def test_a_descendant_pinned_elsewhere_is_named(tmp_path):
    own = os.sched_getaffinity(0)
    if len(own) < 2:
        pytest.fail("this check needs a process allowed at least two processors")
    other = min(own)
    # A shell below a shell: the grandchild too must be found, and only it is pinned elsewhere.
    child = subprocess.Popen(["bash", "-c", f"taskset -c {other} sleep 30 & wait"],
                             start_new_session=True)
    try:
        for _ in range(100):
            checked, wrong = pinning.strays(child.pid, own)
            if wrong:
                break
            subprocess.run(["sleep", "0.05"])
        assert checked == 2
        assert len(wrong) == 1 and f"may run on {other}" in wrong[0]
    finally:
        os.killpg(child.pid, signal.SIGTERM)
        child.wait()


@pytest.mark.parametrize("size", [0, 1, 2, 3, 3000, 3001, 7002])
def test_a_form_written_in_pieces_is_the_whole_files_form(tmp_path, monkeypatch, size):
    monkeypatch.setattr(make_bodies, "PIECE_BYTES", 3000)
    image = tmp_path / "a b+c.bin"
    content = os.urandom(size)
    image.write_bytes(content)
    make_bodies.write_form(str(image))
    expected = urllib.parse.urlencode({
        "album": "", "expire": "0", "filename": "a b+c.bin",
        "lumvo": base64.b64encode(content).decode(), "origin": "cli/0.5.0", "title": ""})
    assert (tmp_path / "a b+c.bin.form").read_bytes() == expected.encode()


def test_a_distinct_workload_gives_every_form_a_length_of_its_own(tmp_path):
    # 40 files of 30 kB: without the retries a few of their forms would share a length.
    folder = tmp_path / "W"
    make_workload.make_workload(str(folder), 40, 30000, distinct=True)
    forms = sorted(folder.glob("*.form"))
    assert [form.name for form in forms][:2] == ["image01.bin.form", "image02.bin.form"]
    lengths = [form.stat().st_size for form in forms]
    assert len(forms) == 40 and len(set(lengths)) == 40
    for form in forms:
        image = form.with_suffix("")
        assert image.stat().st_size == 30000
        fields = urllib.parse.parse_qs(form.read_text())
        assert base64.b64decode(fields["lumvo"][0]) == image.read_bytes()


def test_a_workload_whose_forms_may_share_lengths(tmp_path):
    make_workload.make_workload(str(tmp_path / "W"), 3, 0)
    assert len(list((tmp_path / "W").glob("*.form"))) == 3


def test_a_workload_that_cannot_be_distinct_says_so(tmp_path):
    # Every empty file has the same form length.
    with pytest.raises(SystemExit, match="no form length of its own"):
        make_workload.make_workload(str(tmp_path / "W"), 2, 0, distinct=True)


def test_the_stack_is_raised_only_for_arguments_beyond_the_limit():
    assert scaling.stack_for(["tovrel"] + [f"image{i:06d}.bin" for i in range(1000)]) is None
    many = ["tovrel"] + [f"image{i:06d}.bin" for i in range(100000)]
    stack = scaling.stack_for(many)
    assert stack is not None and stack // 4 >= scaling.argument_bytes(many)
    with pytest.raises(SystemExit):
        scaling.stack_for(["x" * 100] * 100000)


def test_the_scaling_row_takes_the_faster_curl():
    entry = {"tovrel": {"median_s": 1.0},
             "curl-100": {"median_s": 3.0, "cpu_median_s": 0.5},
             "curl-300": {"median_s": 2.0, "cpu_median_s": 0.7}}
    assert scaling.stronger_curl(entry) == {"median_s": 2.0, "cpu_median_s": 0.7,
                                            "parallel_max": 300}
    del entry["curl-300"]
    assert scaling.stronger_curl(entry)["parallel_max"] == 100


def test_the_steal_is_read_between_two_readings_and_shown_for_each_row():
    start = "cpu  1000 0 500 8000 0 0 0 100 0 0\n"
    end = "cpu  1600 0 700 9000 0 0 0 300 0 0\n"
    assert summarize.steal_between(start, end) == 200 / 2000
    assert summarize.steal_between(start, start) is None
    assert summarize.steal_between("", end) is None
    figures = {"median_s": 1.0, "cpu_median_s": 1.0, "peak_rss_mib": 20.0, "peak_threads": 4,
               "runs": [{}]}
    rows = [{"case": "1 × 10 KiB", "protocol": "h1", "tovrel": figures, "curl-100": figures,
             "steal": share} for share in (0.004, 0.031)]
    for row in rows:
        row["curl"] = scaling.stronger_curl(row)
    text = scaling.table(rows)
    assert "| 4 | 4 | 0.4 % |" in text and "| 4 | 4 | 3.1 % |" in text
    assert "at most 3.1 % in this table." in text.split("\n")[0]


def test_failed_runs_of_curl_are_counted_under_the_table():
    figures = {"median_s": 2.0, "cpu_median_s": 1.0, "peak_rss_mib": 20.0, "peak_threads": 1}
    # curl-300 failed every timed run, curl-100 one of three: the row is curl-100's two others.
    entry = {"case": "100000 × 10 KiB", "protocol": "h2",
             "failed": {"curl-300": ["curl-300 exited with 16"] * 3,
                        "curl-100": ["curl-100 exited with 16"]},
             "tovrel": dict(figures, median_s=1.0, peak_threads=21),
             "curl-100": dict(figures, runs=[{}, {}])}
    entry["curl"] = scaling.stronger_curl(entry)
    assert entry["curl"]["parallel_max"] == 100
    text = scaling.table([entry])
    assert "| 100000 × 10 KiB | HTTP/2 + TLS | 1.000 s | 2.000 s (100) | 0.50× |" in text
    assert "- 100000 × 10 KiB, HTTP/2 + TLS: curl-300 failed 3 of its 3 timed runs" in text
    assert "curl-100 failed 1 of its 3 timed runs (curl-100 exited with 16)" in text
    assert text.startswith("nginx at its defaults")
    assert "| 21 | 1 | unknown |" in text, "a row without its steal says so"
    # A memory run of curl that never succeeded shows as such.
    entry["curl-100"]["peak_rss_mib"] = float("nan")
    entry["curl"] = scaling.stronger_curl(entry)
    assert "| 20 MiB | failed | 21 | 1 |" in scaling.table([entry])
    # With no run of curl left, the row still shows tovrel's figures.
    del entry["curl-100"]
    entry["curl"] = scaling.stronger_curl(entry)
    assert "| 100000 × 10 KiB | HTTP/2 + TLS | 1.000 s | nan s (-) |" in scaling.table([entry])


def test_phases_are_read_from_the_preloaded_line_among_the_others():
    stderr = "some warning\nphases: connect 6.125 end 190.500\n"
    assert phases.parse_phases(stderr) == (6.125, 190.5)
    with pytest.raises(SystemExit):
        phases.parse_phases("no line of ours\n")


@pytest.fixture(scope="module")
def busy_program(tmp_path_factory):
    program = tmp_path_factory.mktemp("busy") / "busy"
    subprocess.run(["cc", "-O2", "-pthread", "-o", str(program),
                    os.path.join(os.path.dirname(__file__), "busy.c")], check=True)
    return str(program)


@pytest.mark.parametrize("arguments", [[], ["0", "3", "4.5", "1"], ["4", "5", "4.5", "1"],
                                       ["4", "3", "4.5", "0"]])
def test_the_load_refuses_a_load_it_cannot_keep(busy_program, arguments):
    done = subprocess.run([busy_program, *arguments], capture_output=True, text=True)
    assert done.returncode == 2 and "busy" in done.stderr


def test_the_load_stops_by_itself(busy_program):
    done = subprocess.run([busy_program, "2", "1", "2", "0.2"], timeout=10)
    assert done.returncode == 0



def test_a_timed_run_that_leaves_the_pinned_processors_stops_the_benchmark(tmp_path, monkeypatch):
    own = os.sched_getaffinity(0)
    if len(own) < 2:
        pytest.fail("this check needs a process allowed at least two processors")
    monkeypatch.setenv("BENCH_PINNED", "1")
    monkeypatch.setattr(interleave, "SETTLE_SECONDS", 0)
    argv = ["taskset", "-c", str(min(own)), "sleep", "0.3"]
    with pytest.raises(SystemExit, match="ran outside the pinned processors"):
        interleave.run_once("stray", argv, str(tmp_path / "access.log"), [])
