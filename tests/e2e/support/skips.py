"""Skips that are not allowed become failures. A test skips only where what it needs is truly
optional, and says so with `@pytest.mark.optional_skip("why it may be missing")`; any other
skip, from the test, a fixture, a skipif mark or a whole module, fails. Every tool the tests
use is installed by scripts/test, so a missing one is a fault to see, not a test to pass over."""

from __future__ import annotations

import pytest


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "optional_skip(reason): the test may skip, for the reason given; any skip of "
        "a test without this mark fails")


def skip_reason(report) -> str:
    if isinstance(report.longrepr, tuple) and len(report.longrepr) == 3:
        return str(report.longrepr[2])
    return str(report.longrepr)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if not report.skipped or hasattr(report, "wasxfail"):
        return
    mark = item.get_closest_marker("optional_skip")
    if mark is not None and mark.args:
        return
    report.outcome = "failed"
    report.longrepr = (f"unexpected skip ({skip_reason(report)}); a test may skip only under "
                       "@pytest.mark.optional_skip with its reason")


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    outcome = yield
    report = outcome.get_result()
    if report.skipped:
        report.outcome = "failed"
        report.longrepr = f"unexpected skip of {collector.nodeid} ({skip_reason(report)})"
