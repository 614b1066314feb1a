#!/usr/bin/env python3
"""Roads of a user who is not signed in."""

import os
import subprocess

import harness
from harness import PATHS_ENDPOINT, PROBE_ENDPOINT, REMOTE_CONFIG_ENDPOINT, check, road

# Origin discovery and the remote configuration: all a signed-out start may ask of the account API;
# the public-IP lookup, which the fake server also stands in for, is the only other request.
IP_LOOKUP_PATH = "/ip"
COLD_START_PATHS = {PATHS_ENDPOINT, PROBE_ENDPOINT, REMOTE_CONFIG_ENDPOINT, IP_LOOKUP_PATH}


@road()
def cold_start_signed_out(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    shown = app.shown()
    check.assertEqual((shown["page"], shown["depth"], shown["dialogs"], shown["messages"]), ("Login", 1, [], []))
    sign_in = app.find("login")
    check.assertTrue(sign_in["found"] and sign_in["visible"], sign_in)
    check.assertEqual((sign_in["width"], sign_in["height"]), (1024, 700))
    check.assertNotEqual(app.get("text", name="loginTitle"), "")

    fetched = session.wait_for_request(REMOTE_CONFIG_ENDPOINT)
    check.assertEqual(fetched[0]["method"], "GET")
    # The start screen and the sign-in page are made of Qt Quick's own items: the control library
    # and its style stay unloaded until a page or dialog made of them opens.
    with open(f"/proc/{session.app.pid}/maps") as maps:
        loaded = {line.split()[-1].rsplit("/", 1)[-1] for line in maps if "/" in line}
    check.assertEqual({name for name in loaded if "QuickTemplates2" in name or "quickcontrols2" in name}, set())
    # Nothing is stored in the keyring: the look-up that tells so loads no keyring library.
    check.assertEqual({name for name in loaded if name.startswith("libsecret")}, set())
    # Everything the application sent in its whole life, up to a clean exit.
    check.assertEqual(session.quit_app(), 0)
    received = session.requests()
    check.assertEqual({r["path"] for r in received} - COLD_START_PATHS, set(),
                      [(r["method"], r["path"]) for r in received])
    check.assertIn(PROBE_ENDPOINT, {r["path"] for r in received}, "the origin was never probed")


@road()
def a_second_start_brings_the_first_forward_and_leaves(session):
    """A second start hands over to the running one and ends cleanly, although it has begun
    compiling its views by then; the first one goes on."""
    first = session.automation
    first.wait("current", "Login", singleton="Navigator")
    env = session._base_env()
    env.update({"QT_QPA_PLATFORM": "offscreen", "QUORBIXNET_BUILD_CONFIG": session.overlay})
    second = session._spawn("second", [os.path.join(harness.BIN_DIR, "quorbixnet")], env)
    try:
        # Under the sanitizers, a use after free or a leak at its exit makes the code non-zero.
        check.assertEqual(second.proc.wait(60), 0)
    except subprocess.TimeoutExpired:
        raise AssertionError("the second start did not end")
    with open(second.log_path, errors="replace") as log:
        check.assertIn("already running; asked it to come forward", log.read())
    with open(session.app.log_path, errors="replace") as log:
        check.assertIn("A later start asked this instance to come forward", log.read())
    check.assertTrue(session.app.running())
    check.assertEqual(first.shown()["page"], "Login")
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
