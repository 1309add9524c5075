"""Measures how tovrel's cost grows with the work, against curl streaming the pre-encoded
bodies, for bench/scaling. Two commands:
  scaling.py measure RUNS LOG RESULTS CASE PROTOCOL FOLDER CURL_CONFIG TOVREL URL TOKEN
    times RUNS rounds (after one warm-up round) of tovrel and of curl on the workload in
    FOLDER, each round in an order shuffled from its number; checks every run in nginx's log;
    adds the case's figures to the JSON file RESULTS.
  scaling.py table RESULTS MARKDOWN
    writes the table of every measured case.
tovrel runs in FOLDER with the files' names as its arguments, sorted, as `cd FOLDER && tovrel
*.bin` would give them. When they do not fit in the system's limit for a program's arguments,
the stack limit is raised for that run (as `ulimit -s` would), as the limit is a quarter of it.
Each run: wall time around the process; its processor time (user + system) and peak resident
memory from wait4, which cover the process and every thread of it; its peak thread count from
/proc/PID/status, sampled every millisecond while it runs. Each case also has the share of
processor time the host took from this machine during its timed rounds (the steal of
/proc/stat)."""

import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import check_log
import interleave
import summarize

SAMPLE_SECONDS = 0.001
CURL_PARALLEL_MAX = [100, 300]
# Linux takes at most three quarters of 8 MiB for a program's arguments, whatever the stack.
MOST_ARGUMENT_BYTES = 6 << 20


def argument_bytes(argv: list[str]) -> int:
    """What the arguments and the environment take of the system's limit: their texts and a
    pointer to each."""
    texts = argv + [f"{key}={value}" for key, value in os.environ.items()]
    return sum(len(text.encode()) + 1 + 8 for text in texts)


def stack_for(argv: list[str]) -> int | None:
    """The stack limit a run of `argv` needs, or None when the present one will do."""
    needed = argument_bytes(argv)
    if needed <= os.sysconf("SC_ARG_MAX"):
        return None
    if needed > MOST_ARGUMENT_BYTES:
        sys.exit(f"bench: {len(argv)} arguments of {needed} bytes do not fit in any stack limit")
    return 4 * needed + (1 << 20)


def peak_threads(pid: int, done: threading.Event, peak: list[int]) -> None:
    while not done.is_set():
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("Threads:"):
                        peak[0] = max(peak[0], int(line.split()[1]))
                        break
        except OSError:
            pass
        done.wait(SAMPLE_SECONDS)


class RunFailed(Exception):
    """A run that exited with a failure: its name and what it said last."""


# After a run that failed, for nginx to log the requests it was still reading when the client
# went, so that the next run's lines are its own.
FAILED_RUN_SETTLE_SECONDS = 2
MEMORY_ATTEMPTS = 3


def run_once(name: str, argv: list[str], cwd: str, stack: int | None, log: str,
             forms: list[str], memory: bool = False) -> dict:
    """One checked run of `argv`: its time, processor time and peak threads; with `memory`,
    its peak resident memory instead, from GNU time, as the peak wait4 gives of a child this
    script starts is at least this script's own: Linux counts in it the memory of the process
    the child was until its exec."""
    time.sleep(interleave.SETTLE_SECONDS)
    offset = interleave.log_size(log)

    def raise_stack() -> None:
        if stack is not None:
            hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
            resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))

    with tempfile.TemporaryFile() as errors, tempfile.NamedTemporaryFile("r") as peak_rss:
        if memory:
            argv = ["/usr/bin/time", "-f", "%M", "-o", peak_rss.name, *argv]
        start = time.perf_counter()
        # Without a function to run first, the child is spawned rather than forked: quicker.
        process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors,
                                   preexec_fn=raise_stack if stack is not None else None)
        done, peak = threading.Event(), [0]
        sampler = threading.Thread(target=peak_threads, args=(process.pid, done, peak))
        sampler.start()
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        done.set()
        sampler.join()
        errors.seek(0)
        if process.returncode != 0:
            said = errors.read().decode(errors="replace").replace("\r", "\n").strip()
            last = said.splitlines()[-1].strip() if said else ""
            raise RunFailed(f"{name} exited with {process.returncode}" + (f": {last}" if last else ""))
        rss_kib = int(peak_rss.read().split()[-1]) if memory else None
    try:
        check_log.check(interleave.requests_of_run(log, offset, len(forms)), 1, forms)
    except check_log.LogMismatch as mismatch:
        sys.exit(f"bench: {name}: {mismatch}")
    if memory:
        return {"peak_rss_kib": rss_kib}
    return {"seconds": seconds, "cpu_seconds": usage.ru_utime + usage.ru_stime,
            "peak_threads": peak[0]}


def measure(runs: int, log: str, results: str, case: str, protocol: str, folder: str,
            curl_config: str, tovrel: str, url: str, token: str) -> None:
    images = sorted(name for name in os.listdir(folder) if name.endswith(".bin"))
    forms = [os.path.join(folder, name + ".form") for name in images]
    tovrel_argv = [tovrel, "-u", url, "-t", token, "-s", "empty", *images]
    commands = {"tovrel": (tovrel_argv, stack_for(tovrel_argv))}
    # curl in its stronger form for the case: with more files than one HTTP/2 connection
    # carries at once, both at most 100 transfers at once (one connection) and 300 (curl opens
    # more connections), as neither is faster on every protocol and size.
    for most in CURL_PARALLEL_MAX if len(images) > CURL_PARALLEL_MAX[0] else CURL_PARALLEL_MAX[:1]:
        commands[f"curl-{most}"] = (["curl", "-s", "--parallel", "--parallel-max", str(most),
                                     "-K", curl_config], None)
    measured = {name: [] for name in commands}
    # A run of curl that fails (curl 7.88 can fail an HTTP/2 transfer opened just before a
    # GOAWAY, with "HTTP/2 framing layer") is counted and named under the table; the figures
    # are those of its form's runs that succeeded. A failure of tovrel stops the benchmark.
    failed: dict[str, list[str]] = {}
    stat_start = ""
    for round_number in range(runs + 1):
        if round_number == 1:
            stat_start = processor_counters()
        order = list(commands)
        random.Random(f"round {round_number}").shuffle(order)
        for name in order:
            argv, stack = commands[name]
            try:
                figures = run_once(name, argv, folder, stack, log, forms)
            except RunFailed as failure:
                if name == "tovrel":
                    sys.exit(f"bench: {failure}")
                print(f"{case} {protocol}: {failure}", flush=True)
                if round_number > 0:
                    failed.setdefault(name, []).append(str(failure))
                time.sleep(FAILED_RUN_SETTLE_SECONDS)
                continue
            if round_number > 0:
                measured[name].append(figures)
        if round_number == 0:
            continue
        print(f"{case} {protocol} round {round_number}/{runs}: " + ", ".join(
            f"{name} {measured[name][-1]['seconds']:.3f} s" for name in commands
            if measured[name]), flush=True)
    # Peak memory from one more run of each, under GNU time; a run of curl that fails (as timed
    # ones may) is made again, up to MEMORY_ATTEMPTS times in all.
    peak_rss: dict[str, int] = {}
    for name, (argv, stack) in commands.items():
        for _ in range(MEMORY_ATTEMPTS):
            try:
                peak_rss[name] = run_once(name, argv, folder, stack, log, forms, memory=True)[
                    "peak_rss_kib"]
                break
            except RunFailed as failure:
                if name == "tovrel":
                    sys.exit(f"bench: {failure}")
                print(f"{case} {protocol}: memory run: {failure}", flush=True)
                time.sleep(FAILED_RUN_SETTLE_SECONDS)
    entry = {"case": case, "protocol": protocol, "files": len(images),
             "tovrel_stack_limit": commands["tovrel"][1], "failed": failed,
             "steal": summarize.steal_between(stat_start, processor_counters())}
    for name, figures in measured.items():
        if not figures:
            continue
        entry[name] = {
            "median_s": statistics.median(f["seconds"] for f in figures),
            "cpu_median_s": statistics.median(f["cpu_seconds"] for f in figures),
            "peak_rss_mib": peak_rss[name] / 1024 if name in peak_rss else float("nan"),
            "peak_threads": max(f["peak_threads"] for f in figures),
            "runs": figures,
        }
    entry["curl"] = stronger_curl(entry)
    everything = json.load(open(results)) if os.path.exists(results) else []
    everything.append(entry)
    with open(results, "w") as out:
        json.dump(everything, out, indent=1)


def processor_counters() -> str:
    """The first line of /proc/stat: the whole machine's processor time so far, by kind."""
    try:
        with open("/proc/stat") as stat:
            return stat.readline()
    except OSError:
        return ""


def memory_text(mib: float) -> str:
    """A peak memory, or "failed" when no run measuring it succeeded (NaN)."""
    return "failed" if mib != mib else f"{mib:.0f} MiB"


def steal_text(share: float | None) -> str:
    return "unknown" if share is None else f"{100 * share:.1f} %"


def stronger_curl(entry: dict) -> dict | None:
    """The figures of whichever curl form measured for the case had the lower median time,
    with its parallel-max; None when no run of curl succeeded."""
    forms = [name for name in entry if name.startswith("curl-")]
    if not forms:
        return None
    fastest = min(forms, key=lambda name: entry[name]["median_s"])
    return dict(entry[fastest], parallel_max=int(fastest.removeprefix("curl-")))


LABELS = {"h1": "HTTP/1.1", "h2": "HTTP/2 + TLS"}


SERVERS = {
    "defaults": "nginx at its defaults (bodies beyond 16 KiB in temporary files, 1,000 requests"
                " per connection, 128 HTTP/2 streams at once), but for the largest body it"
                " accepts.",
    "tuned": "nginx tuned: every body kept in memory, no limit on requests per connection, 512"
             " HTTP/2 streams at once.",
}


def table(entries: list[dict], server: str = "defaults") -> str:
    heading = ["workload", "protocol", "tovrel time", "curl time (parallel-max)", "time ratio",
               "tovrel processor", "curl processor", "processor ratio", "tovrel peak RSS",
               "curl peak RSS", "tovrel threads", "curl threads", "steal"]
    steals = [entry["steal"] for entry in entries if entry.get("steal") is not None]
    lines = [SERVERS[server] + " Steal is the share of processor time the host took from this"
             " machine during the row's timed rounds (from /proc/stat)"
             + (f"; at most {steal_text(max(steals))} in this table." if steals else "."), "",
             "| " + " | ".join(heading) + " |", "|---" * len(heading) + "|"]
    for entry in entries:
        mine, theirs = entry["tovrel"], entry["curl"]
        if theirs is None:  # every run of curl failed
            theirs = {"median_s": float("nan"), "cpu_median_s": float("nan"),
                      "peak_rss_mib": float("nan"), "peak_threads": "failed", "parallel_max": "-"}
        cells = [entry["case"], LABELS.get(entry["protocol"], entry["protocol"]),
                 f"{mine['median_s']:.3f} s",
                 f"{theirs['median_s']:.3f} s ({theirs.get('parallel_max', 100)})",
                 f"{mine['median_s'] / theirs['median_s']:.2f}×",
                 f"{mine['cpu_median_s']:.3f} s", f"{theirs['cpu_median_s']:.3f} s",
                 f"{mine['cpu_median_s'] / theirs['cpu_median_s']:.2f}×"
                 if theirs["cpu_median_s"] > 0 else "",  # nan compares false: left empty
                 memory_text(mine["peak_rss_mib"]), memory_text(theirs["peak_rss_mib"]),
                 str(mine["peak_threads"]), str(theirs["peak_threads"]),
                 steal_text(entry.get("steal"))]
        lines.append("| " + " | ".join(cells) + " |")
    failures = []
    for entry in entries:
        for name, texts in entry.get("failed", {}).items():
            runs = len(texts) + len(entry.get(name, {}).get("runs", []))
            failures.append(f"- {entry['case']}, {LABELS.get(entry['protocol'], entry['protocol'])}:"
                            f" {name} failed {len(texts)} of its {runs} timed runs ({texts[0]})")
    if failures:
        lines += ["", "Runs of curl that failed (the row's figures are those of the runs that"
                  " succeeded):", "", *failures]
    return "\n".join(lines) + "\n"


def main() -> None:
    if sys.argv[1] == "measure":
        runs, log, results, case, protocol, folder, curl_config, tovrel, url, token = sys.argv[2:]
        measure(int(runs), log, results, case, protocol, folder, curl_config, tovrel, url, token)
    elif sys.argv[1] == "table":
        entries = json.load(open(sys.argv[2]))
        with open(sys.argv[3], "w") as out:
            out.write(table(entries, *sys.argv[4:5]))
    else:
        sys.exit(f"scaling.py: unknown command {sys.argv[1]}")


if __name__ == "__main__":
    main()
