"""Runs tovrel and curl in alternating rounds with bench/phases.c preloaded, for bench/phases:
  phases.py RUNS LOG FORM PROTOCOL SHIM NGINX_PID_FILE -- TOVREL_ARGV... -- CURL_ARGV...
Each run is checked in nginx's log (its one upload posted once, whole); prints for each
contender the medians of its time to the first connect, of the transfer from there to its end,
of the whole run, and of the processor time nginx's workers took meanwhile, as a share of the
transfer's time too (about 100 % means nginx, not the client, sets the pace)."""

import os
import random
import statistics
import subprocess
import sys
import time

import check_log
import interleave

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def workers_of(pid_file: str) -> list[int]:
    master = open(pid_file).read().strip()
    children = open(f"/proc/{master}/task/{master}/children").read().split()
    return [int(child) for child in children]


def processor_seconds(pids: list[int]) -> float:
    total = 0
    for pid in pids:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / CLOCK_TICKS


def parse_phases(stderr: str) -> tuple[float, float]:
    for line in stderr.splitlines():
        if line.startswith("phases: "):
            words = line.split()
            return float(words[2]), float(words[4])
    sys.exit(f"bench: no phases line in: {stderr[-500:]}")


def run_once(argv: list[str], shim: str, log: str, form: str, nginx: list[int]) -> dict:
    time.sleep(interleave.SETTLE_SECONDS)
    offset = interleave.log_size(log)
    nginx_before = processor_seconds(nginx)
    start = time.perf_counter()
    run = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=dict(os.environ, LD_PRELOAD=shim))
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"bench: {argv[0]} exited with {run.returncode}: {run.stderr.decode()[-2000:]}")
    check_log.check(interleave.requests_of_run(log, offset, 1), 1, [form])
    nginx_seconds = processor_seconds(nginx) - nginx_before
    connect_ms, end_ms = parse_phases(run.stderr.decode(errors="replace"))
    return {"start_ms": connect_ms, "transfer_ms": end_ms - connect_ms, "total_ms": seconds * 1e3,
            "nginx_ms": nginx_seconds * 1e3}


def main() -> None:
    runs, log, form, protocol, shim, pid_file = sys.argv[1:7]
    rest = sys.argv[8:]
    split = rest.index("--")
    commands = {"tovrel": rest[:split], "curl": rest[split + 1:]}
    nginx = workers_of(pid_file)
    measured = {name: [] for name in commands}
    for round_number in range(int(runs) + 1):
        order = list(commands)
        random.Random(f"round {round_number}").shuffle(order)
        for name in order:
            figures = run_once(commands[name], shim, log, form, nginx)
            if round_number > 0:  # the first round warms up
                measured[name].append(figures)
    print(f"{protocol}: medians of {runs} rounds")
    for name, figures in measured.items():
        median = {key: statistics.median(f[key] for f in figures) for key in figures[0]}
        print(f"  {name:7} first connect {median['start_ms']:7.1f} ms, transfer "
              f"{median['transfer_ms']:7.1f} ms, whole run {median['total_ms']:7.1f} ms; nginx "
              f"{median['nginx_ms']:5.0f} ms of processor time "
              f"({median['nginx_ms'] / median['transfer_ms']:.0%} of the transfer)")


if __name__ == "__main__":
    main()
