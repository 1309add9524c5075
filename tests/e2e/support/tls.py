"""TLS material for the tests, made with the openssl command: a test certificate authority, server
certificates it signed (valid and expired), a self-signed one, and server contexts to serve them."""

from __future__ import annotations

import dataclasses
import pathlib
import shutil
import ssl
import subprocess

from support.programs import required_program

# The host name the tests reach the servers by when a proxy must be used: loopback addresses
# are never proxied, and this name resolves nowhere but inside the recording proxy.
PROXIED_HOST = "lumvo.test"


def openssl(*args: str, cwd: pathlib.Path) -> None:
    """Runs the openssl command in `cwd`."""
    completed = subprocess.run([required_program("openssl"), *args], cwd=cwd, capture_output=True,
                               text=True)
    if completed.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args[:2])} failed: {completed.stderr}")


@dataclasses.dataclass
class certificates:
    ca: pathlib.Path            # the test authority's certificate, PEM
    ca_directory: pathlib.Path  # a directory holding `ca` under its hash name
    key: pathlib.Path           # the key of every server certificate below
    server: pathlib.Path        # signed by `ca`, valid for 127.0.0.1, localhost and PROXIED_HOST
    expired: pathlib.Path       # the same names, signed by `ca`, valid only in 2000
    self_signed: pathlib.Path   # for 127.0.0.1, signed by its own key


# `openssl ca` is the one command that takes explicit start and end dates, for the expired one.
CA_CONFIG = """\
[ ca ]
default_ca = authority
[ authority ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
[ any_name ]
commonName = supplied
"""

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make_certificates(directory: pathlib.Path) -> certificates:
    """A certificate authority, a valid and an expired server certificate it signed, and a
    self-signed one, all made by openssl in `directory`."""
    directory.mkdir(parents=True, exist_ok=True)
    names = f"subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:{PROXIED_HOST}"
    openssl("req", "-x509", *EC_KEY, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=tovrel test authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    openssl("req", *EC_KEY, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1",
            cwd=directory)
    (directory / "server.ext").write_text(f"{names}\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem",
            cwd=directory)
    (directory / "ca.cnf").write_text(CA_CONFIG)
    (directory / "index.txt").write_text("")
    (directory / "serial").write_text("01\n")
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
            "-in", "server.csr", "-out", "expired.pem", "-notext", "-extfile", "server.ext",
            "-startdate", "20000101000000Z", "-enddate", "20010101000000Z", cwd=directory)
    openssl("req", "-x509", "-key", "server.key", "-out", "self-signed.pem", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", names, cwd=directory)
    hashed = directory / "trusted"
    hashed.mkdir(exist_ok=True)
    shutil.copy(directory / "ca.pem", hashed / "ca.pem")
    openssl("rehash", str(hashed), cwd=directory)
    return certificates(directory / "ca.pem", hashed, directory / "server.key",
                        directory / "server.pem", directory / "expired.pem",
                        directory / "self-signed.pem")


def make_rsa_self_signed(directory: pathlib.Path, name: str) -> tuple[pathlib.Path, pathlib.Path]:
    """A self-signed RSA certificate for the DNS name `name` and its key, as (key, certificate):
    the kind of certificate every TLS stack accepts, for the Windows one under Wine."""
    directory.mkdir(parents=True, exist_ok=True)
    key, certificate = directory / f"{name}.key", directory / f"{name}.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
            "-addext", f"subjectAltName=DNS:{name}", "-keyout", str(key), "-out", str(certificate),
            cwd=directory)
    return key, certificate


def tls_context(certificate: pathlib.Path, key: pathlib.Path) -> ssl.SSLContext:
    """A server context presenting `certificate`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context
