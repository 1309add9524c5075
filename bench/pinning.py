"""Checks that every thread of a process and of all its descendants may run only on the
processors this process itself is pinned to (taskset), so that a pinned benchmark really keeps
the server, the load and the contenders on those processors.
  pinning.py ROOT_PID
Prints the processes and threads it checked; exits 1 naming any that may run elsewhere."""

import os
import sys


def allowed_cpus(status_path: str) -> str | None:
    """The Cpus_allowed_list of a /proc status file, or None once the thread has gone."""
    try:
        with open(status_path) as status:
            for line in status:
                if line.startswith("Cpus_allowed_list:"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return None


def cpu_set(cpu_list: str) -> set[int]:
    """The processors of a list such as "0-3,8"."""
    cpus = set()
    for part in cpu_list.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def descendants(root: int) -> list[int]:
    """`root` and every process below it, from the parents /proc gives."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The command name may hold blanks and brackets; the fields after its last ")".
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, pending = [], [root]
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending.extend(children.get(pid, []))
    return found


def strays(root: int, expected: set[int]) -> tuple[int, list[str]]:
    """How many threads of `root`'s tree were checked, and those allowed other processors."""
    checked, wrong = 0, []
    for pid in descendants(root):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            cpus = allowed_cpus(f"/proc/{pid}/task/{tid}/status")
            if cpus is None:
                continue
            checked += 1
            if cpu_set(cpus) != expected:
                wrong.append(f"process {pid} thread {tid} may run on {cpus}")
    return checked, wrong


def main() -> int:
    root = int(sys.argv[1])
    checked, wrong = strays(root, os.sched_getaffinity(0))
    for line in wrong:
        print(f"bench: not pinned: {line}", file=sys.stderr)
    print(f"pinning: {checked} threads of {len(descendants(root))} processes checked")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
