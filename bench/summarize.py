"""Turns the hyperfine exports and peak-memory readings of bench/run into a table, a JSON
summary and the data file of the plot."""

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


def round_times(work: pathlib.Path, stem: str, name: str) -> list[float]:
    """The timed runs of `name`, one per round, in the order of the rounds."""
    return json.loads((work / f"{stem}-{name}.json").read_text())["results"][0]["times"]


def limit_runs(work: pathlib.Path, stem: str, pooled: bool, faster: str) -> list[list[float]]:
    """The transport limit's runs, by round: both streamed curl columns' when they are the same
    run, else the faster column's."""
    names = LIMIT if pooled else (faster,)
    return [list(runs) for runs in zip(*(round_times(work, stem, name) for name in names))]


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


def stolen_share(work: pathlib.Path) -> float | None:
    """The share of processor time the host took during the timed runs (/proc/stat's steal)."""
    try:
        start, end = ([int(v) for v in (work / name).read_text().split()[1:]]
                      for name in ("stat-start", "stat-end"))
    except (OSError, ValueError):
        return None
    total = sum(end) - sum(start)
    steal = end[7] - start[7] if len(end) > 7 else 0
    return steal / total if total > 0 else None


def main() -> None:
    work, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    rows, paired, summary, plot = [], [], {"machine": machine(), "workloads": {}}, []
    for proto, label in (("h1", "HTTP/1.1"), ("h2", "HTTP/2 + TLS")):
        for w, what in WORKLOADS.items():
            stem = f"{w}-{proto}"
            if not (work / f"{stem}-tovrel.json").exists():
                continue  # left out of this run (bench/run --workloads, --protocols)
            times = {name: median_of(work, stem, name) for name in CONTENDERS}
            pooled = FILES[w] <= SMALLER_PARALLEL_MAX
            faster = min(LIMIT, key=lambda name: times[name])
            limit_by_round = limit_runs(work, stem, pooled, faster)
            limit = statistics.median(t for runs in limit_by_round for t in runs)
            entry = {}
            for name in CONTENDERS:
                entry[name] = {"median_s": times[name], "ratio_to_limit": times[name] / limit,
                               "peak_rss_mib": peak_mib(work, stem, name),
                               "connections": connections(work, stem, name),
                               "paired_ratio_to_limit": paired_ratio(
                                   round_times(work, stem, name), limit_by_round)}
            entry["limit"] = {"median_s": limit,
                              "from": list(LIMIT) if pooled else [faster]}
            summary["workloads"][stem] = entry
            cells = [f"{times[n]:.3f} s ({times[n] / limit:.2f}×, {entry[n]['peak_rss_mib']:.0f} MiB)"
                     for n in CONTENDERS]
            rows.append(f"| {w} {what}, {label} | " + " | ".join(cells) + " |")
            paired.append(f"| {w} {what}, {label} | {entry['tovrel']['paired_ratio_to_limit']:.2f}× |")
            plot.append(f'"{w} {label}" ' + " ".join(f"{times[n]:.4f}" for n in CONTENDERS))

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
        "Median wall time over the runs, its ratio to the transport limit, and peak resident memory.",
        "The transport limit is curl streaming the pre-encoded bodies: the faster of its two columns",
        "for W3; for W1 and W2, whose files all start at once in both, the median of both columns'",
        "runs together.",
        "",
        "| workload | " + " | ".join(HEADINGS) + " |",
        "|---|" + "---|" * len(HEADINGS),
        *rows,
        "",
        "tovrel's paired ratio: the median over the rounds of tovrel's time over the transport",
        "limit's runs in the same round.",
        "",
        "| workload | tovrel, paired |",
        "|---|---|",
        *paired,
        "",
        "Connections to nginx in one run over HTTP/2 + TLS (from its access log), in the columns' order:",
        "",
        *[f"- {stem.split('-')[0]}: " + ", ".join(str(summary["workloads"][stem][n]["connections"]) for n in CONTENDERS)
          for stem in summary["workloads"] if stem.endswith("-h2")],
        "",
        f"Start-up (W0): `tovrel -v` {startup['tovrel'] * 1000:.2f} ms, "
        f"`curl --version` {startup['curl-version'] * 1000:.2f} ms (medians).",
        "",
    ]
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.md").write_text("\n".join(lines))
    (out / "results.json").write_text(json.dumps(summary, indent=2) + "\n")
    (out / "wall-time.dat").write_text("# workload " + " ".join(CONTENDERS) + "\n" + "\n".join(plot) + "\n")


if __name__ == "__main__":
    main()
