"""Sums up a series of bench/run results (bench/series): for each workload and protocol,
tovrel's paired ratio to the transport limit, the median and the worst of the runs of each
condition (as the machine is, pinned, busy); the same for processor time.
  series_summary.py DIR NAME...
Each NAME is a folder DIR/NAME holding bench/run's results.json. Runs named alike but for a
last "-N" (as-is-1, as-is-2, ...) are of one condition, whose columns come in the order of
their first run. Writes DIR/series.md and DIR/series.json."""

import json
import pathlib
import re
import statistics
import sys

LABELS = {"h1": "HTTP/1.1", "h2": "HTTP/2 + TLS"}
TITLES = {"as-is": "as the machine is", "two-cores": "2 cores", "four-cores": "4 cores",
          "busy": "busy"}


def condition(result: dict) -> str:
    parts = []
    if result.get("cpus"):
        parts.append(f"pinned to {result['cpus']}")
    if result.get("busy"):
        parts.append("busy host")
    if result.get("server") == "tuned":
        parts.append("nginx tuned")
    return ", ".join(parts) or "as it is"


def groups(names: list[str]) -> dict[str, list[str]]:
    """The runs of each condition, by the name they share but for a last "-N"."""
    grouped: dict[str, list[str]] = {}
    for name in names:
        grouped.setdefault(re.sub(r"-\d+$", "", name), []).append(name)
    return grouped


def ratios(results: dict[str, dict], key: str) -> dict[str, dict[str, float]]:
    """tovrel's `key` ratio by workload (W1-h1, ...) and run."""
    by_workload: dict[str, dict[str, float]] = {}
    for name, result in results.items():
        for stem, entry in result["workloads"].items():
            by_workload.setdefault(stem, {})[name] = entry["tovrel"][key]
    return by_workload


def table(by_workload: dict[str, dict[str, float]], grouped: dict[str, list[str]]) -> list[str]:
    heading = ["workload"]
    for group, names in grouped.items():
        title = TITLES.get(group, group)
        heading += [f"{title}: median of {len(names)}", "worst"] if len(names) > 1 else [title]
    lines = ["| " + " | ".join(heading) + " |", "|---" * len(heading) + "|"]
    for stem in sorted(by_workload, key=lambda s: (s.split("-")[1], s.split("-")[0])):
        runs = by_workload[stem]
        cells = []
        for names in grouped.values():
            mine = [runs[name] for name in names if name in runs]
            if len(names) > 1:
                cells += [f"{statistics.median(mine):.2f}×", f"{max(mine):.2f}×"] if mine else ["", ""]
            else:
                cells.append(f"{mine[0]:.2f}×" if mine else "")
        workload, proto = stem.split("-")
        lines.append(f"| {workload}, {LABELS.get(proto, proto)} | " + " | ".join(cells) + " |")
    return lines


def summarize(folder: pathlib.Path, names: list[str]) -> tuple[str, dict]:
    results = {name: json.loads((folder / name / "results.json").read_text()) for name in names}
    grouped = groups(names)
    time_ratios = ratios(results, "paired_ratio_to_limit")
    cpu_ratios = ratios(results, "paired_cpu_ratio_to_limit")
    runs = []
    for name in names:
        stolen = results[name].get("stolen_share")
        steal = "unknown" if stolen is None else f"{100 * stolen:.1f} %"
        runs.append(f"- {name}: {condition(results[name])}, steal {steal}")
    machine = results[names[0]].get("machine", "")
    lines = [
        f"Machine: {machine}.",
        "",
        "The runs, in the order they ran, each with the share of processor time the host took",
        "during it (steal):",
        "",
        *runs,
        "",
        "tovrel's time over the transport limit's (paired ratio: the median over the rounds of",
        "tovrel's time over the limit's runs in the same round), the median and the worst of",
        "each condition's runs:",
        "",
        *table(time_ratios, grouped),
        "",
        "tovrel's processor time (user + system) over the transport limit's, paired the same way:",
        "",
        *table(cpu_ratios, grouped),
        "",
    ]
    summary = {"runs": {name: {"condition": condition(results[name]),
                               "stolen_share": results[name].get("stolen_share")}
                        for name in names},
               "conditions": grouped,
               "paired_ratio": time_ratios, "paired_cpu_ratio": cpu_ratios}
    return "\n".join(lines), summary


def main() -> None:
    folder, names = pathlib.Path(sys.argv[1]), sys.argv[2:]
    text, summary = summarize(folder, names)
    (folder / "series.md").write_text(text)
    (folder / "series.json").write_text(json.dumps(summary, indent=2) + "\n")


if __name__ == "__main__":
    main()
