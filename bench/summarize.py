"""Turns the round timings, processor times and peak-memory readings of bench/run into a table,
a JSON summary and the data file of the plot. A run may have left contenders out (--contenders);
it always has at least one of the two streamed curl columns, the transport limit."""

import json
import os
import pathlib
import platform
import statistics
import subprocess
import sys

CONTENDERS = [
    "tovrel", "curl-stream", "curl-stream-100", "curl-memory", "shell-pipeline", "python-threads"
]
# The transport limit is the faster of the two streamed curl runs. With no more files than the
# smaller --parallel-max, both start every transfer at once: they are the same run, and the
# limit is the median of their runs together (the faster of two medians of one run would only
# pick the luckier ten).
LIMIT = ("curl-stream", "curl-stream-100")
SMALLER_PARALLEL_MAX = 100
HEADINGS = ["tovrel", "curl --parallel streamed, 300 at once", "curl --parallel streamed, 100 at once",
            "curl --parallel, in memory",
            "base64 \\| curl per file", "Python, thread per file"]
WORKLOADS = {
    "W1": "100 files of 200 KiB",
    "W2": "1 file of 200 MiB",
    "W3": "300 files of 2 MiB",
}
FILES = {"W1": 100, "W2": 1, "W3": 300}


def medians(path: pathlib.Path) -> dict:
    data = json.loads(path.read_text())
    return {r["command"]: r["median"] for r in data["results"]}


def median_of(work: pathlib.Path, stem: str, name: str) -> float:
    return medians(work / f"{stem}-{name}.json")[name]


def round_times(work: pathlib.Path, stem: str, name: str, key: str = "times") -> list[float]:
    """The timed runs of `name`, one per round, in the order of the rounds: their wall times,
    or with key "cpu_times" their processor times."""
    return json.loads((work / f"{stem}-{name}.json").read_text())["results"][0][key]


def limit_runs(work: pathlib.Path, stem: str, names: list[str],
               key: str = "times") -> list[list[float]]:
    """The transport limit's runs, by round, from the columns `names` it is taken from."""
    return [list(runs) for runs in zip(*(round_times(work, stem, name, key) for name in names))]


def limit_columns(times: dict[str, float], files: int) -> list[str]:
    """The streamed curl columns the transport limit is taken from: both when they are the same
    run (no more files than the smaller --parallel-max), else the faster; only those run."""
    present = [name for name in LIMIT if name in times]
    if files <= SMALLER_PARALLEL_MAX:
        return present
    return [min(present, key=lambda name: times[name])]


def paired_ratio(mine: list[float], limit: list[list[float]]) -> float:
    """The median over the rounds of `mine` over the limit's runs in the same round: they ran
    seconds apart, so a drift in the host's load from one round to the next cancels out."""
    return statistics.median(t / l for t, round_limit in zip(mine, limit) for l in round_limit)


def connections(work: pathlib.Path, stem: str, name: str) -> int:
    """The connections of the one checked run after the timed runs."""
    return int((work / f"{stem}-{name}.connections").read_text())


def peak_mib(work: pathlib.Path, stem: str, name: str) -> float:
    kib = int((work / f"{stem}-{name}.rss").read_text().split()[-1])
    return kib / 1024


def machine() -> str:
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    curl = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    return f"{os.cpu_count()} cores, {cpu}, Linux {platform.release()}; {curl.split(' (')[0]}"


def steal_between(start_line: str, end_line: str) -> float | None:
    """The share of processor time the host took between two readings of /proc/stat's first
    line (its steal, the eighth counter); None when they cannot be read."""
    try:
        start, end = ([int(v) for v in line.split()[1:]] for line in (start_line, end_line))
    except ValueError:
        return None
    if len(start) < 8 or len(end) < 8:
        return None
    total = sum(end) - sum(start)
    return (end[7] - start[7]) / total if total > 0 else None


def stolen_share(work: pathlib.Path) -> float | None:
    """The share of processor time the host took during the timed runs (/proc/stat's steal)."""
    try:
        start, end = ((work / name).read_text() for name in ("stat-start", "stat-end"))
    except OSError:
        return None
    return steal_between(start, end)


def conditions(work: pathlib.Path) -> dict:
    """The pinning, the load and the contenders bench/run ran with."""
    try:
        return json.loads((work / "conditions.json").read_text())
    except (OSError, ValueError):
        return {"cpus": "", "busy": 0, "contenders": " ".join(CONTENDERS)}


def conditions_text(given: dict) -> str:
    parts = []
    if given.get("cpus"):
        parts.append(f"The whole benchmark was pinned to processors {given['cpus']} (taskset).")
    if given.get("busy"):
        parts.append("The host was kept busy by bench/busy.c: 16 threads spinning 3 ms of every"
                     " 4.5 ms.")
    if given.get("server") == "tuned":
        parts.append("nginx was tuned: every body kept in memory, no limit on requests per"
                     " connection, 512 HTTP/2 streams at once.")
    else:
        parts.append("nginx ran at its defaults (bodies beyond 16 KiB in temporary files, 1,000"
                     " requests per connection, 128 HTTP/2 streams at once), but for the largest"
                     " body it accepts.")
    return " ".join(parts)


def workload_entry(work: pathlib.Path, stem: str, files: int) -> dict:
    """Every contender's figures for one workload and protocol, and the transport limit's."""
    names = [name for name in CONTENDERS if (work / f"{stem}-{name}.json").exists()]
    times = {name: median_of(work, stem, name) for name in names}
    columns = limit_columns(times, files)
    limit_by_round = limit_runs(work, stem, columns)
    limit = statistics.median(t for runs in limit_by_round for t in runs)
    limit_cpu_by_round = limit_runs(work, stem, columns, "cpu_times")
    limit_cpu = statistics.median(t for runs in limit_cpu_by_round for t in runs)
    entry = {}
    for name in names:
        cpu_times = round_times(work, stem, name, "cpu_times")
        entry[name] = {"median_s": times[name], "ratio_to_limit": times[name] / limit,
                       "peak_rss_mib": peak_mib(work, stem, name),
                       "connections": connections(work, stem, name),
                       "paired_ratio_to_limit": paired_ratio(
                           round_times(work, stem, name), limit_by_round),
                       "cpu_median_s": statistics.median(cpu_times),
                       "cpu_ratio_to_limit": statistics.median(cpu_times) / limit_cpu,
                       "paired_cpu_ratio_to_limit": paired_ratio(cpu_times, limit_cpu_by_round)}
    entry["limit"] = {"median_s": limit, "cpu_median_s": limit_cpu, "from": columns}
    return entry


def main() -> None:
    work, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    given = conditions(work)
    summary = {"machine": machine(), "cpus": given.get("cpus", ""),
               "busy": bool(given.get("busy")), "server": given.get("server", "defaults"),
               "workloads": {}}
    rows, cpu_rows, paired, plot = [], [], [], []
    names = [name for name in CONTENDERS if name in given.get("contenders", "").split()]
    headings = [HEADINGS[CONTENDERS.index(name)] for name in names]
    for proto, label in (("h1", "HTTP/1.1"), ("h2", "HTTP/2 + TLS")):
        for w, what in WORKLOADS.items():
            stem = f"{w}-{proto}"
            if not (work / f"{stem}-tovrel.json").exists():
                continue  # left out of this run (bench/run --workloads, --protocols)
            entry = workload_entry(work, stem, FILES[w])
            summary["workloads"][stem] = entry
            cells = [f"{entry[n]['median_s']:.3f} s ({entry[n]['ratio_to_limit']:.2f}×, "
                     f"{entry[n]['peak_rss_mib']:.0f} MiB)" for n in names]
            rows.append(f"| {w} {what}, {label} | " + " | ".join(cells) + " |")
            cpu_rows.append(f"| {w} {what}, {label} | " + " | ".join(
                f"{entry[n]['cpu_median_s']:.3f} s" for n in names) + " |")
            tovrel = entry["tovrel"]
            paired.append(f"| {w} {what}, {label} | {tovrel['paired_ratio_to_limit']:.2f}× | "
                          f"{tovrel['cpu_ratio_to_limit']:.2f}× | "
                          f"{tovrel['paired_cpu_ratio_to_limit']:.2f}× |")
            plot.append(f'"{w} {label}" ' + " ".join(f"{entry[n]['median_s']:.4f}" for n in names))

    startup = medians(work / "W0.json")
    summary["startup"] = {name: {"median_s": seconds} for name, seconds in startup.items()}
    stolen = stolen_share(work)
    summary["stolen_share"] = stolen
    stolen_text = "" if stolen is None else (
        f" The host took {100 * stolen:.1f} % of this machine's processor time during the timed"
        " runs (steal).")
    lines = [
        f"Machine: {summary['machine']}." + stolen_text,
        "",
        *([conditions_text(given), ""] if conditions_text(given) else []),
        "Median wall time over the runs, its ratio to the transport limit, and peak resident memory.",
        "The transport limit is curl streaming the pre-encoded bodies: the faster of its two columns",
        "for W3; for W1 and W2, whose files all start at once in both, the median of both columns'",
        "runs together.",
        "",
        "| workload | " + " | ".join(headings) + " |",
        "|---|" + "---|" * len(headings),
        *rows,
        "",
        "Processor time, user + system, of each contender's whole process tree (median over the",
        "runs):",
        "",
        "| workload | " + " | ".join(headings) + " |",
        "|---|" + "---|" * len(headings),
        *cpu_rows,
        "",
        "tovrel against the transport limit: its paired ratio (the median over the rounds of",
        "tovrel's time over the limit's runs in the same round), the ratio of its median processor",
        "time to the limit's, and the paired ratio of processor times.",
        "",
        "| workload | time, paired | processor time | processor time, paired |",
        "|---|---|---|---|",
        *paired,
        "",
        "Connections to nginx in one run over HTTP/2 + TLS (from its access log), in the columns' order:",
        "",
        *[f"- {stem.split('-')[0]}: " + ", ".join(str(summary["workloads"][stem][n]["connections"]) for n in names)
          for stem in summary["workloads"] if stem.endswith("-h2")],
        "",
        f"Start-up (W0): `tovrel -v` {startup['tovrel'] * 1000:.2f} ms, "
        f"`curl --version` {startup['curl-version'] * 1000:.2f} ms (medians).",
        "",
    ]
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.md").write_text("\n".join(lines))
    (out / "results.json").write_text(json.dumps(summary, indent=2) + "\n")
    # The first line names the columns, which the plot takes as the titles of its bars.
    (out / "wall-time.dat").write_text(
        "workload " + " ".join(f'"{h.replace(chr(92), "")}"' for h in headings) + "\n"
        + "\n".join(plot) + "\n")


if __name__ == "__main__":
    main()
