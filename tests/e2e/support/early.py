"""Real servers from Debian that answer an upload before they have read its body, each run from
its own directory on 127.0.0.1 with its default replies: nginx (`return`, its own 413 page),
Apache with mod_http2 (a missing file's 404 with an error document, mod_alias redirects), h2o
refusing an over-limit body's stream and tinyproxy asking for credentials. Each is stopped by its fixture."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import tempfile

from support.ports import start_listening, stop_process
from support.programs import required_program
from support.tls import certificates
from support.transport import nginx_template

RECORD = '{{"code":0,"msg":"success","filename":"early","src":"https://i.test/e.png"}}'

# nginx with its defaults: `return` answers with a Content-Length at once, without reading the
# body; /small refuses a body over 1 KiB with nginx's own 413 page.
EARLY_NGINX_CONF = nginx_template(
    access_log="$server_protocol $connection $status $request_method $request_uri",
    worker_connections=1024, http=f"""\
    client_max_body_size 100m;
    default_type application/json;
    server {{{{
        listen 127.0.0.1:{{port}} ssl http2;
        ssl_certificate {{certificate}};
        ssl_certificate_key {{key}};
        location = /direct/api/upload {{{{ return 200 '{RECORD}'; }}}}
        location = /r307/api/upload {{{{ return 307 /direct/api/upload; }}}}
        location = /r308/api/upload {{{{ return 308 /direct/api/upload; }}}}
        location = /small/api/upload {{{{
            client_max_body_size 1k;
            return 200 '{RECORD}';
        }}}}
    }}}}
""")


def keepalive_nginx_conf(keepalive_requests: int | None) -> str:
    """nginx reading every upload whole before a second server of its own on {ports[1]} answers
    it with a record, and ending each connection after `keepalive_requests` requests (None:
    nginx's default, 1000) with GOAWAY."""
    limit = f"    keepalive_requests {keepalive_requests};\n" if keepalive_requests else ""
    return nginx_template(
        access_log="$server_protocol $connection $status $request_uri", worker_connections=1024,
        http=f"""\
{limit}    server {{{{
        listen 127.0.0.1:{{port}} ssl http2;
        ssl_certificate {{certificate}};
        ssl_certificate_key {{key}};
        location = /api/upload {{{{
            proxy_http_version 1.1;
            proxy_pass http://127.0.0.1:{{ports[1]}}/reply;
        }}}}
    }}}}
    server {{{{
        listen 127.0.0.1:{{ports[1]}};
        access_log off;
        location = /reply {{{{
            default_type application/json;
            return 200 '{RECORD}';
        }}}}
    }}}}
""")


# nginx passing uploads on over HTTP/2 as they come (proxy_request_buffering off) to {backend},
# whose reply it relays as it gets it: the backend's early head reaches the client while the
# body is still on its way.
STREAMING_NGINX_CONF = nginx_template(http="""\
    client_max_body_size 100m;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        location / {{
            proxy_pass {backend};
            proxy_http_version 1.1;
            proxy_request_buffering off;
            proxy_buffering off;
        }}
    }}
""")


# Apache 2.4 with mod_http2 and its defaults: a POST to a missing file is answered with a 404
# and its error document (here an upload record) without reading the body; mod_alias answers
# the redirects. LimitRequestBody refuses a body over 1 KiB with Apache's own 413 page.
APACHE_CONF = """\
ServerRoot {dir}
DefaultRuntimeDir {dir}
PidFile {dir}/apache.pid
ErrorLog {dir}/error.log
LogLevel warn
{user}
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule socache_shmcb_module {modules}/mod_socache_shmcb.so
LoadModule ssl_module {modules}/mod_ssl.so
LoadModule http2_module {modules}/mod_http2.so
{unixd}
Listen 127.0.0.1:{port}
ServerName 127.0.0.1
DocumentRoot {documents}
LogFormat "%H %{{c}}L %>s %m %U" transport
CustomLog {dir}/access.log transport
SSLSessionCache shmcb:{dir}/ssl_cache(512000)
Mutex file:{dir} default
<VirtualHost 127.0.0.1:{port}>
    Protocols h2 http/1.1
    SSLEngine on
    SSLCertificateFile {certificate}
    SSLCertificateKeyFile {key}
    ErrorDocument 404 '{record}'
    Redirect 307 /r307/api/upload /direct/api/upload
    Redirect 308 /r308/api/upload /direct/api/upload
    <Location /small>
        LimitRequestBody 1024
    </Location>
</VirtualHost>
"""


class apacheServer:
    """Apache run in the foreground from `directory` with APACHE_CONF."""

    def __init__(self, directory: pathlib.Path, certs: certificates):
        apache = required_program("apache2")
        directory.mkdir(parents=True, exist_ok=True)
        self.directory = directory
        modules = pathlib.Path("/usr/lib/apache2/modules")
        # A root parent hands its children to an unprivileged user, who must be able to reach
        # the (empty) document root: it lies outside the test's own directories.
        self.documents = pathlib.Path(tempfile.mkdtemp(prefix="tovrel-apache-"))
        self.documents.chmod(0o755)
        root = os.geteuid() == 0
        log = directory / "error.log"

        def start(ports: list[int]) -> subprocess.Popen:
            (directory / "httpd.conf").write_text(APACHE_CONF.format(
                dir=directory, documents=self.documents, port=ports[0],
                certificate=certs.server, key=certs.key, modules=modules,
                record=RECORD.replace("{{", "{").replace("}}", "}"),
                user="User nobody\nGroup nogroup" if root else "",
                unixd=f"LoadModule unixd_module {modules}/mod_unixd.so" if (
                    modules / "mod_unixd.so").exists() else ""))
            return subprocess.Popen(
                [apache, "-f", str(directory / "httpd.conf"), "-DFOREGROUND"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                env={**os.environ, "APACHE_RUN_DIR": str(directory)})

        try:
            self.process, (self.port,) = start_listening(start)
        except RuntimeError as error:
            shutil.rmtree(self.documents, ignore_errors=True)
            raise RuntimeError(f"{error}: {log.read_text() if log.exists() else ''}") from None
        self.url = f"https://127.0.0.1:{self.port}"

    def access_log(self) -> list[list[str]]:
        """Each logged request as [protocol, connection, status, method, uri]."""
        path = self.directory / "access.log"
        return [line.split() for line in path.read_text().splitlines()] if path.exists() else []

    def stop(self) -> None:
        stop_process(self.process)
        self.process.stderr.close()
        shutil.rmtree(self.documents, ignore_errors=True)


H2O_CONF = """\
listen:
  host: 127.0.0.1
  port: {port}
  ssl:
    certificate-file: {certificate}
    key-file: {key}
    ocsp-update-interval: 0
{user}error-log: {dir}/error.log
limit-request-body: 1024
hosts:
  "127.0.0.1:{port}":
    paths:
      /:
        file.dir: {dir}/documents
"""


class h2oServer:
    """h2o in the foreground from `directory`, refusing any request body over 1 KiB. Over HTTP/2
    it resets such a stream with REFUSED_STREAM and sends no reply."""

    def __init__(self, directory: pathlib.Path, certs: certificates):
        h2o = required_program("h2o")
        (directory / "documents").mkdir(parents=True, exist_ok=True)
        root = os.geteuid() == 0
        if root:
            os.chmod(directory, 0o777)  # h2o writes its log as the user it runs as

        def start(ports: list[int]) -> subprocess.Popen:
            (directory / "h2o.conf").write_text(H2O_CONF.format(
                port=ports[0], dir=directory, certificate=certs.server, key=certs.key,
                user="user: nobody\n" if root else ""))
            return subprocess.Popen(
                [h2o, "-c", str(directory / "h2o.conf")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        self.process, (self.port,) = start_listening(start)
        self.url = f"https://127.0.0.1:{self.port}"

    def stop(self) -> None:
        stop_process(self.process)


TINYPROXY_CONF = """\
Port {port}
Listen 127.0.0.1
Timeout 10
MaxClients 20
LogLevel Error
LogFile "{dir}/tinyproxy.log"
PidFile "{dir}/tinyproxy.pid"
BasicAuth {user} {password}
"""


class tinyproxyServer:
    """tinyproxy in the foreground from `directory`, asking every client for a user name and
    password it does not give."""

    def __init__(self, directory: pathlib.Path):
        tinyproxy = required_program("tinyproxy")
        directory.mkdir(parents=True, exist_ok=True)
        if os.geteuid() == 0:
            os.chmod(directory, 0o777)

        def start(ports: list[int]) -> subprocess.Popen:
            (directory / "tinyproxy.conf").write_text(TINYPROXY_CONF.format(
                port=ports[0], dir=directory, user="proxyuser", password="proxy-secret-9d1c"))
            return subprocess.Popen(
                [tinyproxy, "-d", "-c", str(directory / "tinyproxy.conf")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        self.process, (self.port,) = start_listening(start)
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self) -> None:
        stop_process(self.process)
