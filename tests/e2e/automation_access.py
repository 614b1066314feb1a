#!/usr/bin/env python3
"""The automation server of a test build answers only whoever read its token file."""

import json

import harness
from harness import Automation, check, road


def listening_addresses(port):
    """Local addresses of the listening TCP sockets on the port (hex, as /proc/net/tcp writes them)."""
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                address, hex_port = local.split(":")
                if state == "0A" and int(hex_port, 16) == port:  # LISTEN
                    found.add(address)
    return found


@road()
def refuses_requests_without_the_token(session):
    app = session.automation
    check.assertEqual(listening_addresses(app.port), {"0100007F"})  # 127.0.0.1 only

    quit_request = {"id": 1, "cmd": "quit"}
    def line(request):
        return json.dumps(request).encode() + b"\n"

    refused = [
        ("no token", line(quit_request), "unauthorized"),
        ("wrong token", line(dict(quit_request, token="0" * len(app.token))), "unauthorized"),
        ("token prefix", line(dict(quit_request, token=app.token[:-1])), "unauthorized"),
        ("not JSON", b"quit " + app.token.encode() + b"\n", "unauthorized"),
        ("over 64 KiB", line(dict(quit_request, token=app.token, pad="x" * 70000)), "request over 65536 bytes"),
    ]
    for label, line, error in refused:
        stranger = Automation(app.port, token="")
        reply = stranger.exchange(line, timeout=10)
        check.assertEqual((reply["ok"], reply["error"]), (False, error), label)
        check.assertTrue(stranger.closed_by_peer(timeout=10), f"{label}: the connection stays open")
    # None of those quit the application; the holder of the token still drives it.
    check.assertTrue(session.app.running())
    check.assertTrue(app.shown()["firstFrame"])
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
