"""Servers for the transport and load tests: a small TLS upload answerer, nginx (serving HTTP/2
in front of the bundled lumvo server, or any configuration a test gives), and a recording
forward proxy. Every server listens on 127.0.0.1 on a port it picks and is stopped by its
fixture."""

from __future__ import annotations

import getpass
import http.client
import http.server
import json
import os
import pathlib
import select
import socket
import ssl
import subprocess
import threading
import urllib.parse

import pytest

from support.ports import logged_once, start_listening, stop_process
from support.programs import required_program
from support.requests import Request
from support.tls import certificates, tls_context

# --- A small TLS upload answerer ---------------------------------------------------------------

class recordingServer(http.server.ThreadingHTTPServer):
    """A threading HTTP server whose handlers record each request they received."""
    daemon_threads = True

    def __init__(self, address, handler):
        super().__init__(address, handler)
        self.records: list[Request] = []
        self.lock = threading.Lock()

    def record(self, handler: http.server.BaseHTTPRequestHandler, body: bytes) -> None:
        """Keeps the request `handler` has read, with its header lines in order."""
        lines = [f"{name}: {value}".encode("latin-1") for name, value in handler.headers.items()]
        with self.lock:
            self.records.append(Request(handler.command, handler.path, lines, body))

    def handle_error(self, request, client_address) -> None:
        pass  # refused handshakes are part of the tests


class uploadAnswerer(http.server.BaseHTTPRequestHandler):
    """Answers POST /api/upload with a successful record naming the uploaded file."""
    protocol_version = "HTTP/1.1"

    def do_POST(self) -> None:
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.record(self, body)
        form = urllib.parse.parse_qs(body.decode("ascii", "replace"), keep_blank_values=True)
        name = form.get("filename", [""])[0]
        reply = json.dumps({"code": 0, "msg": "success", "filename": name, "sender": "tls",
                            "api": "1.6.0", "src": f"https://127.0.0.1/{name}",
                            "tpl": None}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args) -> None:
        pass


class backgroundServer:
    """A recordingServer answering on a thread of its own until stop."""

    def __init__(self, server: recordingServer):
        self.server = server
        self.port = server.server_address[1]
        self.thread = threading.Thread(target=server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def records(self) -> list[Request]:
        with self.server.lock:
            return list(self.server.records)

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(5)


class tlsServer(backgroundServer):
    def __init__(self, certificate: pathlib.Path, key: pathlib.Path):
        context = tls_context(certificate, key)
        server = recordingServer(("127.0.0.1", 0), uploadAnswerer)
        # The handshake happens in the handler thread, so a refused one never blocks accepting.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        super().__init__(server)
        self.url = f"https://127.0.0.1:{self.port}"


# --- nginx with HTTP/2 -------------------------------------------------------------------------

def nginx_template(http: str, *, access_log: str = "", main: str = "",
                   worker_connections: int = 64, error_level: str = "") -> str:
    """An nginx configuration template for nginxServer: the settings every test server shares,
    running from its own directory as the current user, around the `http` block's own lines.
    `access_log` is the log_format of the access log ("" turns the log off)."""
    log = (f"    log_format transport '{access_log}';\n"
           "    access_log {dir}/access.log transport;\n") if access_log else "    access_log off;\n"
    return (f"worker_processes 1;\n{main}"
            "{user}\n"
            "pid {dir}/nginx.pid;\n"
            f"error_log {{dir}}/error.log{' ' + error_level if error_level else ''};\n"
            f"events {{{{ worker_connections {worker_connections}; }}}}\n"
            "http {{\n"
            f"{log}"
            "    client_body_temp_path {dir}/client_body;\n"
            "    proxy_temp_path {dir}/proxy;\n"
            "    fastcgi_temp_path {dir}/fastcgi;\n"
            "    uwsgi_temp_path {dir}/uwsgi;\n"
            "    scgi_temp_path {dir}/scgi;\n"
            f"{http}"
            "}}\n")


NGINX_CONF = nginx_template(access_log="$server_protocol $connection $status $request_uri", http="""\
    client_max_body_size 16m;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        location / {{
            proxy_pass {backend};
            proxy_http_version 1.1;
        }}
    }}
""")


# Locations that answer at once, without reading the request body, the way HTTP/2 lets a server
# answer: the whole reply, the end of the stream, then a reset with NO_ERROR. The direct reply
# is a gzip-encoded record; /small refuses any body over 1 KiB with nginx's own 413 page. /cut/
# passes the upload on to `backend`, whose reply nginx relays as far as it gets it.
EARLY_NGINX_CONF = nginx_template(
    access_log="$server_protocol $connection $status $request_method $request_uri", http="""\
    client_max_body_size 16m;
    default_type application/json;
    gzip on;
    gzip_types application/json;
    gzip_min_length 1;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        location = /direct/api/upload {{
            return 200 '{{"code":0,"msg":"success","filename":"early","src":"https://i.test/e.png"}}';
        }}
        location = /r307/api/upload {{ return 307 /direct/api/upload; }}
        location = /r301/api/upload {{ return 301 /direct/api/upload; }}
        location = /small/api/upload {{
            client_max_body_size 1k;
            return 200 '{{"code":0,"msg":"small enough","src":"https://i.test/s.png"}}';
        }}
        location /cut/ {{
            proxy_pass {backend}/;
            proxy_http_version 1.1;
        }}
    }}
""")


# Reads every upload body to its end, then answers one fixed record from a second server of its
# own on {ports[1]}: a front that holds hundreds of streams at once, as many as a server commonly
# allows on one HTTP/2 connection (nginx's default of 128).
BATCH_NGINX_CONF = """\
worker_processes 1;
{user}
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 1024; }}
http {{
    log_format transport '$server_protocol $connection $status $request_uri';
    client_body_temp_path {dir}/client_body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    client_max_body_size 16m;
    keepalive_requests 100000;
    http2_max_concurrent_streams 128;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        location = /api/upload {{
            access_log {dir}/access.log transport;
            proxy_http_version 1.1;
            proxy_pass_request_body off;
            proxy_set_header Content-Length "";
            proxy_pass http://127.0.0.1:{ports[1]}/reply;
        }}
    }}
    server {{
        listen 127.0.0.1:{ports[1]};
        access_log off;
        location = /reply {{
            default_type application/json;
            return 200 '{{"code":0,"msg":"success","filename":"f.png","src":"https://i.test/f.png"}}';
        }}
    }}
}}
"""


def require_nginx(http2: bool = False) -> None:
    """Fails the test without nginx, or without its HTTP/2 module when `http2` is asked for."""
    nginx = required_program("nginx")
    completed = subprocess.run([nginx, "-V"], capture_output=True, text=True)
    if http2 and "http_v2_module" not in completed.stderr:
        pytest.fail("nginx has no HTTP/2 module (Debian package nginx-light has it)")


# Starts of a server whose port another took first.
class nginxServer:
    """nginx run in the foreground from `directory` with the configuration `template` filled in:
    {port} is the port it listens on and {ports[i]} further free ports (`ports` in all), {dir}
    its directory, {certificate} and {key} those of `certs`, {backend} an address to pass to."""

    def __init__(self, directory: pathlib.Path, certs: certificates | None = None,
                 backend: str = "", template: str = NGINX_CONF, ports: int = 1,
                 http2: bool = True):
        require_nginx(http2)
        directory.mkdir(parents=True, exist_ok=True)
        self.directory = directory
        # A root master would hand the workers to "nobody"; keep them as the current user.
        user = f"user {getpass.getuser()};" if os.geteuid() == 0 else ""
        log = directory / "error.log"

        def start(chosen: list[int]) -> subprocess.Popen:
            log.unlink(missing_ok=True)  # what an attempt before on a taken port logged
            (directory / "nginx.conf").write_text(template.format(
                user=user, dir=directory, port=chosen[0], ports=chosen,
                certificate=certs.server if certs else "", key=certs.key if certs else "",
                backend=backend))
            return subprocess.Popen(
                ["nginx", "-p", str(directory), "-c", str(directory / "nginx.conf"),
                 "-e", str(log), "-g", "daemon off;"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        try:
            self.process, self.ports = start_listening(start, ports)
        except RuntimeError as error:
            raise RuntimeError(f"{error}: {log.read_text() if log.exists() else ''}") from None
        self.port = self.ports[0]
        self.url = f"{'https' if certs else 'http'}://127.0.0.1:{self.port}"

    def access_log(self) -> list[list[str]]:
        """Each logged request as [protocol, connection, status, uri]."""
        path = self.directory / "access.log"
        return [line.split() for line in path.read_text().splitlines()] if path.exists() else []

    def logged(self, count: int, since: int = 0, uri: str | None = None) -> list[list[str]]:
        """The logged requests after the first `since` (of `uri` alone when given), once there
        are `count` of them (see logged_once)."""
        return logged_once(
            lambda: [line for line in self.access_log() if uri is None or line[3] == uri][since:],
            lambda lines: len(lines) >= count)

    def stop(self) -> None:
        stop_process(self.process)
        self.process.stderr.close()


# --- A recording forward proxy -----------------------------------------------------------------

class proxyHandler(http.server.BaseHTTPRequestHandler):
    """Forwards absolute-form requests and CONNECT tunnels to the proxy's target on 127.0.0.1,
    whatever host they name, and records each request it received."""
    protocol_version = "HTTP/1.1"

    def do_CONNECT(self) -> None:
        self.server.record(self, b"")
        with socket.create_connection(("127.0.0.1", self.target_port(self.path))) as upstream:
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            self.tunnel(self.connection, upstream)
        self.close_connection = True

    def do_POST(self) -> None:
        self.forward()

    def do_GET(self) -> None:
        self.forward()

    def forward(self) -> None:
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.record(self, body)
        target = urllib.parse.urlsplit(self.path)
        if not target.scheme:
            self.send_error(400, "not a proxy request")
            return
        upstream = http.client.HTTPConnection("127.0.0.1", self.target_port(target.netloc),
                                              timeout=10)
        path = target.path + (f"?{target.query}" if target.query else "")
        headers = {name: value for name, value in self.headers.items()
                   if name.lower() not in ("proxy-connection", "proxy-authorization")}
        upstream.request(self.command, path, body=body, headers=headers)
        reply = upstream.getresponse()
        content = reply.read()
        self.send_response(reply.status, reply.reason)
        for name, value in reply.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)
        upstream.close()

    def target_port(self, authority: str) -> int:
        return self.server.target_port or int(authority.rsplit(":", 1)[1])

    @staticmethod
    def tunnel(client: socket.socket, upstream: socket.socket) -> None:
        sockets = [client, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 10)
            if not readable:
                return
            for source in readable:
                data = source.recv(65536)
                if not data:
                    return
                (upstream if source is client else client).sendall(data)

    def log_message(self, *args) -> None:
        pass


class recordingProxy(backgroundServer):
    """The forward proxy on a port of its own; spoken to over TLS when given a `tls` context."""

    def __init__(self, target_port: int = 0, tls: ssl.SSLContext | None = None):
        server = recordingServer(("127.0.0.1", 0), proxyHandler)
        server.target_port = target_port
        if tls is not None:
            server.socket = tls.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        super().__init__(server)
