"""Times several commands in rounds: each round runs every command once, so that every command
meets the same changes in the host's load (on a shared machine these drift over seconds). The
order is shuffled anew each round, from a seed fixed by the round's number, so that no command
always runs right after the same other one: whatever a command leaves behind (a gigabyte being
freed, cores kept busy for seconds) would otherwise meet the same neighbour in every round.
Each run starts after a short pause for the same reason. The first round is a
warm-up and is not timed.
After every run, nginx's access log must show that run's requests: one whole upload per file.
  interleave.py RUNS LOG OUT_PREFIX COMMANDS_FILE FORM_FILE...
COMMANDS_FILE has a line per command, its name, a tab and the command (split as a shell would
split it, and run without a shell). For each command NAME, writes OUT_PREFIX-NAME.json in the
shape of hyperfine's export: {"results": [{"command": NAME, "median": s, "times": [...]}]}."""

import json
import os
import random
import shlex
import statistics
import subprocess
import sys
import time

import check_log

# nginx writes a request's log line after it has sent the reply, so a client may have exited
# before the line of its last request is there.
LOG_WAIT_SECONDS = 5.0
# Before each run, so that it starts on a machine at rest.
SETTLE_SECONDS = 0.25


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


def run_once(name: str, argv: list[str], log: str, forms: list[str]) -> tuple[float, int]:
    """The wall time of one run of `argv` and the connections its requests came over."""
    time.sleep(SETTLE_SECONDS)
    offset = log_size(log)
    start = time.perf_counter()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"bench: {name} exited with {done.returncode}: {done.stderr.decode()[-2000:]}")
    try:
        connections = check_log.check(requests_of_run(log, offset, len(forms)), 1, forms)
    except check_log.LogMismatch as mismatch:
        sys.exit(f"bench: {name}: {mismatch}")
    return seconds, connections


def main() -> None:
    runs, log, prefix, commands_file, forms = (int(sys.argv[1]), sys.argv[2], sys.argv[3],
                                               sys.argv[4], sys.argv[5:])
    commands = []
    for line in open(commands_file):
        if line.strip():
            name, command = line.rstrip("\n").split("\t", 1)
            commands.append((name, shlex.split(command)))
    times = {name: [] for name, _ in commands}
    connections = {name: [] for name, _ in commands}
    for round_number in range(runs + 1):
        order = list(commands)
        random.Random(f"round {round_number}").shuffle(order)
        for name, argv in order:
            seconds, used = run_once(name, argv, log, forms)
            if round_number > 0:
                times[name].append(seconds)
                connections[name].append(used)
        if round_number > 0:
            print(f"round {round_number}/{runs}: " + ", ".join(
                f"{name} {times[name][-1]:.3f} s" for name, _ in commands), flush=True)
    for name, _ in commands:
        result = {"command": name, "median": statistics.median(times[name]),
                  "mean": statistics.fmean(times[name]), "min": min(times[name]),
                  "max": max(times[name]), "times": times[name],
                  "connections": connections[name]}
        with open(f"{prefix}-{name}.json", "w") as out:
            json.dump({"results": [result]}, out, indent=1)


if __name__ == "__main__":
    main()
