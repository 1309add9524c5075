"""The end-to-end tests run the real tovrel binary against local servers. Their helpers live
in the support package; this file makes its fixtures and its rule on skips apply to every
module here."""

from support.fixtures import (closed_port, expired_tls_server, fake_lumvo,  # noqa: F401
                              http2_front, lumvo_server, lumvo_server_gzip, other_fake_lumvo,
                              proxied_backend, test_certificates, tls_server, tovrel)
from support.skips import (pytest_make_collect_report,  # noqa: F401
                           pytest_runtest_makereport)
from support.skips import pytest_configure as configure_skips


def pytest_configure(config):
    config.addinivalue_line("markers", "load: runs with hundreds of files at once")
    configure_skips(config)
