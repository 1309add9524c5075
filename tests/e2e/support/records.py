"""The reply records of the service as tovrel prints them."""

from __future__ import annotations

import json

RECORD_KEYS = ["code", "msg", "filename", "sender", "api", "src", "tpl"]


def expected_json(records: list[dict]) -> bytes:
    """The result list as tovrel must write it: compact, keys in record order, tpl keys sorted,
    <, >, & and the line and paragraph separators escaped."""
    ordered = []
    for record in records:
        tpl = record["tpl"]
        ordered.append({key: record[key] for key in RECORD_KEYS[:-1]}
                       | {"tpl": None if tpl is None else dict(sorted(tpl.items()))})
    text = json.dumps(ordered, ensure_ascii=False, separators=(",", ":"))
    for character, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                              ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(character, escape)
    return text.encode("utf-8")
