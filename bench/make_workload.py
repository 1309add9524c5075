"""Writes a workload of random files, image<N>.bin with N zero-padded to the count's width,
and the encoded form of each next to it (make_bodies.py), in one process: a shell loop would
take minutes for 100,000 files.
  make_workload.py FOLDER COUNT SIZE"""

import os
import sys

import make_bodies

PIECE_BYTES = 16 << 20


def make_workload(folder: str, count: int, size: int) -> None:
    os.makedirs(folder, exist_ok=True)
    width = len(str(count))
    for i in range(1, count + 1):
        path = os.path.join(folder, f"image{i:0{width}d}.bin")
        with open(path, "wb") as out:
            left = size
            while left:
                piece = min(left, PIECE_BYTES)
                out.write(os.urandom(piece))
                left -= piece
        make_bodies.write_form(path)


if __name__ == "__main__":
    make_workload(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
