"""Writes a workload of random files, image<N>.bin with N zero-padded to the count's width,
and the encoded form of each next to it (make_bodies.py), in one process: a shell loop would
take minutes for 100,000 files. With --distinct, a file whose form is as long as one made
before is made again (up to DISTINCT_TRIES times), so that nginx's log, which shows a
request's length but not its body, tells each file's upload apart from every other's.
  make_workload.py [--distinct] FOLDER COUNT SIZE"""

import os
import sys

import make_bodies

PIECE_BYTES = 16 << 20
DISTINCT_TRIES = 50


def write_random(path: str, size: int) -> None:
    with open(path, "wb") as out:
        left = size
        while left:
            piece = min(left, PIECE_BYTES)
            out.write(os.urandom(piece))
            left -= piece


def make_workload(folder: str, count: int, size: int, distinct: bool = False) -> None:
    os.makedirs(folder, exist_ok=True)
    width = len(str(count))
    lengths = set()
    for i in range(1, count + 1):
        path = os.path.join(folder, f"image{i:0{width}d}.bin")
        for _ in range(DISTINCT_TRIES if distinct else 1):
            write_random(path, size)
            make_bodies.write_form(path)
            length = os.path.getsize(path + ".form")
            if not distinct or length not in lengths:
                break
        else:
            raise SystemExit(f"make_workload: no form length of its own for {path} in "
                             f"{DISTINCT_TRIES} tries")
        lengths.add(length)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    distinct = arguments[:1] == ["--distinct"]
    folder, count, size = arguments[1:] if distinct else arguments
    make_workload(folder, int(count), int(size), distinct)
