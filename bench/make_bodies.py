"""Writes the encoded upload form of each file next to it (FILE.form), so that curl can post
bodies that were encoded before the timing starts."""

import base64
import sys
import urllib.parse


def escaped_base64(content: bytes) -> bytes:
    # Form escaping leaves every base64 character as it is except these three.
    encoded = base64.b64encode(content)
    return encoded.replace(b"+", b"%2B").replace(b"/", b"%2F").replace(b"=", b"%3D")


for path in sys.argv[1:]:
    with open(path, "rb") as image:
        content = image.read()
    head = urllib.parse.urlencode({"album": "", "expire": "0", "filename": path.rsplit("/", 1)[-1]})
    tail = urllib.parse.urlencode({"origin": "cli/0.5.0", "title": ""})
    with open(path + ".form", "wb") as out:
        out.write(head.encode() + b"&lumvo=" + escaped_base64(content) + b"&" + tail.encode())
