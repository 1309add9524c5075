"""Checks the requests one command made, read from nginx's access log: one request per file in
every run, each answered 200 after nginx read its whole body. Prints the number of connections
the requests came over; exits 1 with the reason when the log shows anything else.
  check_log.py LOG OFFSET RUNS FORM_FILE...
OFFSET is the log's size before the command started; each FORM_FILE is the exact body of one
upload, so its size is the Content-Length every uploader must send for that file."""

import collections
import os
import sys


def main() -> int:
    log, offset, runs, forms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    with open(log, "rb") as f:
        f.seek(offset)
        lines = f.read().decode().splitlines()
    expected = collections.Counter({os.path.getsize(form): 0 for form in forms})
    for form in forms:
        expected[os.path.getsize(form)] += runs
    seen = collections.Counter()
    connections = set()
    for line in lines:
        connection, status, request_length, content_length = line.split()
        if status != "200":
            print(f"check: a request was answered {status}: {line}", file=sys.stderr)
            return 1
        # $request_length counts the request line, the headers and the body bytes nginx read.
        if content_length == "-" or int(request_length) <= int(content_length):
            print(f"check: nginx did not read a whole body: {line}", file=sys.stderr)
            return 1
        seen[int(content_length)] += 1
        connections.add(connection)
    if seen != expected:
        print(f"check: {len(lines)} requests, expected {runs * len(forms)} with the files' body "
              f"lengths; missing {dict(expected - seen)}, unexpected {dict(seen - expected)}",
              file=sys.stderr)
        return 1
    print(len(connections))
    return 0


if __name__ == "__main__":
    sys.exit(main())
