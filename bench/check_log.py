"""Checks the requests one command made, read from nginx's access log: one request per file in
every run, each answered 200 after nginx read its whole body. Prints the number of connections
the requests came over; exits 1 with the reason when the log shows anything else.
  check_log.py LOG OFFSET RUNS FORM_FILE...
OFFSET is the log's size before the command started; each FORM_FILE is the exact body of one
upload, so its size is the Content-Length every uploader must send for that file."""

import collections
import os
import sys


class LogMismatch(Exception):
    """The log shows requests other than one whole upload per file and run."""


def read_lines(log: str, offset: int) -> list[str]:
    with open(log, "rb") as f:
        f.seek(offset)
        return f.read().decode().splitlines()


def check(lines: list[str], runs: int, forms: list[str]) -> int:
    """The number of connections the requests of `lines` came over, or LogMismatch."""
    expected = collections.Counter({os.path.getsize(form): 0 for form in forms})
    for form in forms:
        expected[os.path.getsize(form)] += runs
    seen = collections.Counter()
    connections = set()
    for line in lines:
        connection, status, request_length, content_length = line.split()
        if status != "200":
            raise LogMismatch(f"a request was answered {status}: {line}")
        # $request_length counts the request line, the headers and the body bytes nginx read.
        if content_length == "-" or int(request_length) <= int(content_length):
            raise LogMismatch(f"nginx did not read a whole body: {line}")
        seen[int(content_length)] += 1
        connections.add(connection)
    if seen != expected:
        raise LogMismatch(
            f"{len(lines)} requests, expected {runs * len(forms)} with the files' body lengths; "
            f"missing {dict(expected - seen)}, unexpected {dict(seen - expected)}")
    return len(connections)


def main() -> int:
    log, offset, runs, forms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    try:
        print(check(read_lines(log, offset), runs, forms))
    except LogMismatch as mismatch:
        print(f"check: {mismatch}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
