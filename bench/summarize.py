"""Turns the hyperfine exports and peak-memory readings of bench/run into a table, a JSON
summary and the data file of the plot."""

import json
import os
import pathlib
import platform
import subprocess
import sys

CONTENDERS = ["tovrel", "curl-limit", "shell-pipeline", "python-threads"]
WORKLOADS = {
    "W1": "100 files of 200 KiB",
    "W2": "1 file of 200 MiB",
    "W3": "300 files of 2 MiB",
}


def medians(path: pathlib.Path) -> dict:
    data = json.loads(path.read_text())
    return {r["command"]: r["median"] for r in data["results"]}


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


def main() -> None:
    work, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    rows, summary, plot = [], {"machine": machine(), "workloads": {}}, []
    for proto, label in (("h1", "HTTP/1.1"), ("h2", "HTTP/2 + TLS")):
        for w, what in WORKLOADS.items():
            stem = f"{w}-{proto}"
            if not (work / f"{stem}.json").exists():
                continue  # left out of this run (bench/run --workloads, --protocols)
            times = medians(work / f"{stem}.json")
            limit = times["curl-limit"]
            entry = {}
            for name in CONTENDERS:
                entry[name] = {"median_s": times[name], "ratio_to_curl": times[name] / limit,
                               "peak_rss_mib": peak_mib(work, stem, name)}
            summary["workloads"][stem] = entry
            cells = [f"{times[n]:.3f} s ({times[n] / limit:.2f}×, {entry[n]['peak_rss_mib']:.0f} MiB)"
                     for n in CONTENDERS]
            rows.append(f"| {w} {what}, {label} | " + " | ".join(cells) + " |")
            plot.append(f'"{w} {label}" ' + " ".join(f"{times[n]:.4f}" for n in CONTENDERS))

    startup = medians(work / "W0.json")
    summary["startup"] = {name: {"median_s": seconds} for name, seconds in startup.items()}
    lines = [
        f"Machine: {summary['machine']}.",
        "",
        "Median wall time over the runs, its ratio to curl's transport limit, and peak resident memory.",
        "",
        "| workload | tovrel | curl --parallel (pre-encoded) | base64 \\| curl per file | Python, thread per file |",
        "|---|---|---|---|---|",
        *rows,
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
