"""Times several commands in rounds: each round runs every command once, so that every command
meets the same changes in the host's load (on a shared machine these drift over seconds). The
order is shuffled anew each round, from a seed fixed by the round's number, so that no command
always runs right after the same other one: whatever a command leaves behind (a gigabyte being
freed, cores kept busy for seconds) would otherwise meet the same neighbour in every round.
Each run starts after a short pause for the same reason. The first round is a
warm-up and is not timed.
After every run, nginx's access log must show that run's requests: one whole upload per file.
Each run's processor time (user + system) is that of its whole process tree: the growth of
this process's RUSAGE_CHILDREN across it, which counts every descendant that was waited for.
When BENCH_PINNED is set, each run's threads are checked, while it runs, to be pinned to the
processors this process is pinned to.
  interleave.py RUNS LOG OUT_PREFIX COMMANDS_FILE FORM_FILE...
COMMANDS_FILE has a line per command, its name, a tab and the command (split as a shell would
split it, and run without a shell). For each command NAME, writes OUT_PREFIX-NAME.json in the
shape of hyperfine's export: {"results": [{"command": NAME, "median": s, "times": [...]}]},
with the processor times beside ("cpu_times", "cpu_median")."""

import json
import os
import random
import resource
import shlex
import statistics
import subprocess
import sys
import threading
import time

import check_log
import pinning

# nginx writes a request's log line after it has sent the reply, so a client may have exited
# before the line of its last request is there.
LOG_WAIT_SECONDS = 5.0
# Before each run, so that it starts on a machine at rest.
SETTLE_SECONDS = 0.25
# How long after its start a pinned run's threads are checked: long enough for its program to
# have started its threads, short enough to find the shortest run (W1 takes some 40 ms) going.
PIN_CHECK_SECONDS = 0.02


def log_size(log: str) -> int:
    try:
        return os.path.getsize(log)
    except FileNotFoundError:
        return 0


def requests_of_run(log: str, offset: int, count: int) -> list[str]:
    deadline = time.monotonic() + LOG_WAIT_SECONDS
    while True:
        lines = check_log.read_lines(log, offset)
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.005)


def processor_seconds() -> float:
    """User + system time of every child process of this one that has been waited for."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def check_pinned(pid: int, strays: list[str]) -> None:
    strays.extend(pinning.strays(pid, os.sched_getaffinity(0))[1])


def run_once(name: str, argv: list[str], log: str, forms: list[str]) -> tuple[float, float, int]:
    """The wall time and processor time of one run of `argv`, and the connections its
    requests came over."""
    time.sleep(SETTLE_SECONDS)
    offset = log_size(log)
    cpu_before = processor_seconds()
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    strays: list[str] = []
    checker = None
    if os.environ.get("BENCH_PINNED"):
        checker = threading.Timer(PIN_CHECK_SECONDS, check_pinned, (process.pid, strays))
        checker.start()
    stderr = process.communicate()[1]
    seconds = time.perf_counter() - start
    cpu = processor_seconds() - cpu_before
    if checker:
        checker.cancel()
        checker.join()
    if process.returncode != 0:
        sys.exit(f"bench: {name} exited with {process.returncode}: {stderr.decode()[-2000:]}")
    if strays:
        sys.exit(f"bench: {name} ran outside the pinned processors: " + "; ".join(strays))
    try:
        connections = check_log.check(requests_of_run(log, offset, len(forms)), 1, forms)
    except check_log.LogMismatch as mismatch:
        sys.exit(f"bench: {name}: {mismatch}")
    return seconds, cpu, connections


def main() -> None:
    runs, log, prefix, commands_file, forms = (int(sys.argv[1]), sys.argv[2], sys.argv[3],
                                               sys.argv[4], sys.argv[5:])
    commands = []
    for line in open(commands_file):
        if line.strip():
            name, command = line.rstrip("\n").split("\t", 1)
            commands.append((name, shlex.split(command)))
    times = {name: [] for name, _ in commands}
    cpu_times = {name: [] for name, _ in commands}
    connections = {name: [] for name, _ in commands}
    for round_number in range(runs + 1):
        order = list(commands)
        random.Random(f"round {round_number}").shuffle(order)
        for name, argv in order:
            seconds, cpu, used = run_once(name, argv, log, forms)
            if round_number > 0:
                times[name].append(seconds)
                cpu_times[name].append(cpu)
                connections[name].append(used)
        if round_number > 0:
            print(f"round {round_number}/{runs}: " + ", ".join(
                f"{name} {times[name][-1]:.3f} s" for name, _ in commands), flush=True)
    for name, _ in commands:
        result = {"command": name, "median": statistics.median(times[name]),
                  "mean": statistics.fmean(times[name]), "min": min(times[name]),
                  "max": max(times[name]), "times": times[name],
                  "cpu_median": statistics.median(cpu_times[name]),
                  "cpu_times": cpu_times[name], "connections": connections[name]}
        with open(f"{prefix}-{name}.json", "w") as out:
            json.dump({"results": [result]}, out, indent=1)


if __name__ == "__main__":
    main()
