"""Writes the encoded upload form of each file next to it (FILE.form), so that curl can post
bodies that were encoded before the timing starts."""

import base64
import sys
import urllib.parse

for path in sys.argv[1:]:
    with open(path, "rb") as image:
        content = image.read()
    body = urllib.parse.urlencode({
        "album": "", "expire": "0", "filename": path.rsplit("/", 1)[-1],
        "lumvo": base64.b64encode(content).decode(), "origin": "cli/0.5.0", "title": "",
    })
    with open(path + ".form", "w") as out:
        out.write(body)
