"""Writes the encoded upload form of each file next to it (FILE.form), so that curl can post
bodies that were encoded before the timing starts.
  make_bodies.py FILE..."""

import base64
import sys
import urllib.parse

# Read in pieces of a multiple of 3 bytes, whose base64 texts join into that of the whole file,
# so that a file of a gigabyte is not held in memory several times over.
PIECE_BYTES = 3 << 20


def escaped_base64(content: bytes) -> bytes:
    # Form escaping leaves every base64 character as it is except these three.
    encoded = base64.b64encode(content)
    return encoded.replace(b"+", b"%2B").replace(b"/", b"%2F").replace(b"=", b"%3D")


def write_form(path: str) -> None:
    head = urllib.parse.urlencode({"album": "", "expire": "0", "filename": path.rsplit("/", 1)[-1]})
    tail = urllib.parse.urlencode({"origin": "cli/0.5.0", "title": ""})
    with open(path, "rb") as image, open(path + ".form", "wb") as out:
        out.write(head.encode() + b"&lumvo=")
        while piece := image.read(PIECE_BYTES):
            out.write(escaped_base64(piece))
        out.write(b"&" + tail.encode())


if __name__ == "__main__":
    for name in sys.argv[1:]:
        write_form(name)
