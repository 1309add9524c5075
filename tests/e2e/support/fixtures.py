"""The pytest fixtures of the end-to-end tests. conftest.py makes them available to every test
module; each server they start is stopped when its test ends, also when it fails."""

from __future__ import annotations

import urllib.parse

import pytest

from support.lumvo import start_lumvo_server
from support.ports import free_port
from support.running import run_tovrel
from support.scripted import FakeLumvo
from support.tls import certificates, make_certificates
from support.transport import nginxServer, recordingProxy, tlsServer


@pytest.fixture
def tovrel():
    return run_tovrel


@pytest.fixture
def lumvo_server(tmp_path):
    server = start_lumvo_server(tmp_path / "storage")
    yield server
    server.stop()


@pytest.fixture
def lumvo_server_gzip(tmp_path):
    server = start_lumvo_server(tmp_path / "storage-gzip", use_gzip=True)
    yield server
    server.stop()


@pytest.fixture
def fake_lumvo():
    server = FakeLumvo()
    yield server
    server.stop()


@pytest.fixture
def other_fake_lumvo():
    """A second server, for redirects to another port."""
    server = FakeLumvo()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def test_certificates(tmp_path_factory) -> certificates:
    return make_certificates(tmp_path_factory.mktemp("certificates"))


@pytest.fixture
def tls_server(test_certificates):
    server = tlsServer(test_certificates.server, test_certificates.key)
    yield server
    server.stop()


@pytest.fixture
def expired_tls_server(test_certificates):
    server = tlsServer(test_certificates.expired, test_certificates.key)
    yield server
    server.stop()


@pytest.fixture
def http2_front(tmp_path, test_certificates):
    """nginx speaking HTTP/2 over TLS, passing the uploads to a bundled lumvo server."""
    backend = start_lumvo_server(tmp_path / "storage")
    try:
        front = nginxServer(tmp_path / "nginx", test_certificates, backend.url)
    except Exception:
        backend.stop()
        raise
    yield front, backend
    front.stop()
    backend.stop()


@pytest.fixture
def proxied_backend(tmp_path):
    """A lumvo server and a recording proxy that sends every request to it."""
    backend = start_lumvo_server(tmp_path / "storage")
    proxy = recordingProxy(int(urllib.parse.urlsplit(backend.url).port))
    yield proxy, backend
    proxy.stop()
    backend.stop()


@pytest.fixture
def closed_port() -> int:
    """A port on 127.0.0.1 where nothing listens, so connections to it are refused."""
    return free_port()
