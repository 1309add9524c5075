"""What a user would write with Python's standard library: one thread per file, each reading
its file, encoding it and posting the form."""

import base64
import http.client
import ssl
import sys
import threading
import urllib.parse


def escaped_base64(content: bytes) -> bytes:
    # Form escaping leaves every base64 character as it is except these three; replacing them
    # is far quicker than urlencode's character-by-character quoting of megabytes.
    encoded = base64.b64encode(content)
    return encoded.replace(b"+", b"%2B").replace(b"/", b"%2F").replace(b"=", b"%3D")


def upload(url: urllib.parse.SplitResult, token: str, path: str, context) -> None:
    with open(path, "rb") as image:
        content = image.read()
    head = urllib.parse.urlencode({"album": "", "expire": "0", "filename": path.rsplit("/", 1)[-1]})
    tail = urllib.parse.urlencode({"origin": "cli/0.5.0", "title": ""})
    # Bytes throughout: a text body would be one more copy, which http.client encodes again.
    lumvo = escaped_base64(content)
    del content
    body = b"".join((head.encode(), b"&lumvo=", lumvo, b"&", tail.encode()))
    del lumvo
    if url.scheme == "https":
        connection = http.client.HTTPSConnection(url.hostname, url.port, context=context)
    else:
        connection = http.client.HTTPConnection(url.hostname, url.port)
    connection.request("POST", url.path, body=body, headers={
        "Content-Type": "application/x-www-form-urlencoded",
        "Authorization": "LinkToken " + token,
    })
    reply = connection.getresponse()
    reply.read()
    connection.close()


def main() -> None:
    url, token, files = urllib.parse.urlsplit(sys.argv[1]), sys.argv[2], sys.argv[3:]
    context = ssl.create_default_context()
    threads = [threading.Thread(target=upload, args=(url, token, path, context)) for path in files]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
