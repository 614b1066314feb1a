#!/usr/bin/env python3
"""Roads of whole sessions in one process: a new user's first sign-in, a sign-out and a sign-in again,
the window hidden while the remote configuration ages, and a restart with the service unreachable."""

import json
import os
import ssl
import time
import urllib.request

import harness
from harness import check, road
from roads_connect import own_ports

EMAIL = "road@example.test"
PASSWORD = "right-horse-battery"
TOKYO = "198.51.100.7"
OSAKA = "198.51.100.8"
NOT_LOADED = "Settings not loaded yet"


def sign_in(app):
    app.wait("current", "Login", singleton="Navigator")
    check.assertEqual(app.get("text", name="loginEmail"), "", "the sign-in form starts empty")
    check.assertEqual(app.get("text", name="loginPassword"), "")
    harness.sign_in(app, EMAIL, PASSWORD)


def home_is_ready(app):
    """The home screen of a signed-in account: the routing-mode choice and the package."""
    app.wait("modeSelectorShown", True, singleton="HomeController")
    app.wait("visible", True, name="modeSelector")
    app.wait("packagesShown", True, singleton="HomeController")
    app.wait("visible", True, name="packageSection")


def core_runs(session):
    return [e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]


def servers_of(core):
    """The node addresses the core's configuration dials."""
    argv = core["argv"]
    with open(argv[argv.index("-c") + 1]) as f:
        config = json.load(f)
    return sorted({o["server"] for o in config.get("outbounds", []) if "server" in o})


def pick_node(session, name):
    """Opens the server list from home and taps a node; home shows it selected."""
    app = session.automation
    harness.open_server_list(app)
    app.wait("current", "ServerList", singleton="Navigator")
    for m in app.shown()["messages"]:
        check.assertNotIn(NOT_LOADED, m["text"])
    app.wait("state", "Ready", name="serverListController")
    if not app.find("node:" + name)["found"]:
        app.click(name="group:Trojan")  # the nodes' group opens on a tap
    app.wait("visible", True, name="node:" + name)
    app.click(name="node:" + name)
    app.wait("current", "Home", singleton="Navigator")
    app.wait("text", name, name="homeSelectedNode")


def connect(session, runs):
    app = session.automation
    app.wait("text", "Connect", name="connectButton")
    app.wait("enabled", True, name="connectButton")  # past the cooldown of the last connect or disconnect
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    started = core_runs(session)
    check.assertEqual(len(started), runs, f"one core run per connect: {started}")
    return started[-1]


def disconnect(session):
    app = session.automation
    app.wait("enabled", True, name="connectButton")  # past the connect cooldown, as a person would be
    app.click(name="connectButton")
    app.wait("text", "Connect", name="connectButton")
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "disconnected")


def sign_out(session):
    """Signs out from the navigation, confirming the question."""
    app = session.automation
    app.click(name="navLogout")
    end = time.monotonic() + harness.HANG_GUARD_S
    while not app.shown()["dialogs"]:
        if time.monotonic() > end:
            raise AssertionError("no sign-out question")
        time.sleep(0.05)
    actions = app.shown()["dialogs"][0]["actions"]
    app.click(name="premiumDialogAction%d" % actions.index("Confirm"))
    app.wait("current", "Login", singleton="Navigator")


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def first_sign_in_picks_a_node_and_connects(session):
    app = session.automation
    sign_in(app)
    home_is_ready(app)
    pick_node(session, "Osaka 2")
    core = connect(session, runs=1)
    check.assertEqual(servers_of(core), [OSAKA])
    disconnect(session)
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def sign_out_and_in_again_follows_the_tunnel(session):
    app = session.automation
    sign_in(app)
    home_is_ready(app)
    connect(session, runs=1)
    disconnect(session)
    sign_out(session)

    # The form forgets the account that signed out; a second sign-in in the same process works
    # as the first did.
    sign_in(app)
    home_is_ready(app)
    pick_node(session, "Tokyo 1")
    first = connect(session, runs=2)
    check.assertEqual(servers_of(first), [TOKYO])
    # A node picked while connected moves the tunnel onto it.
    pick_node(session, "Osaka 2")
    end = time.monotonic() + harness.HANG_GUARD_S
    while True:
        runs = core_runs(session)
        if len(runs) == 3 and servers_of(runs[-1]) == [OSAKA]:
            break
        if time.monotonic() > end:
            raise AssertionError(f"the tunnel did not move to the picked node: {[servers_of(r) for r in runs]}")
        time.sleep(0.1)
    app.wait("text", "Disconnect", name="connectButton")
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    check.assertEqual(session.quit_app(), 0)


def operator_publishes_next(scenario):
    """A remote configuration that lives one second, and the next one the operator will publish: it
    forces the global routing mode."""
    scenario["remoteConfig"] = {
        "version": 2, "config": {}, "cacheTtlSeconds": 1,
        "next": {"version": 3, "cacheTtlSeconds": 1,
                 "config": {"mode": {"proxy_type_default": {"value": 1, "force_override": True, "type": "integer"}}}}}


def publish_next_document(session):
    # The fake service on the loopback, with its own test certificate.
    context = ssl._create_unverified_context()
    with urllib.request.urlopen(session.origin + "/__control/remote_config/next", context=context, timeout=10) as answer:
        check.assertEqual(answer.status, 200)


def config_requests(session):
    return [r for r in session.requests() if r["path"] == harness.REMOTE_CONFIG_ENDPOINT]


@road(scenario="one_account.json", scenario_edit=operator_publishes_next)
def hidden_window_follows_the_remote_configurations_lifetime(session):
    app = session.automation
    sign_in(app)
    home_is_ready(app)
    check.assertFalse(app.get("modeLocked", singleton="HomeController"))

    app.invoke("hide", name="rootWindow")
    app.wait("visible", False, name="rootWindow")
    publish_next_document(session)
    asked = len(config_requests(session))
    # The document's lifetime passes while nobody looks: the application asks again by itself and
    # the operator's new force is in force, the window still hidden.
    app.wait("modeLocked", True, singleton="HomeController")
    check.assertGreater(len(config_requests(session)), asked)
    check.assertEqual(app.get("shownMode", singleton="HomeController"), "Global")
    check.assertFalse(app.get("visible", name="rootWindow"))
    check.assertEqual(session.quit_app(), 0)


@road(scenario="one_account.json")
def restart_offline_shows_home_from_the_cache(session):
    app = session.automation
    sign_in(app)
    home_is_ready(app)
    check.assertEqual(session.quit_app(), 0)

    session.server.stop()
    app = session.start_app()
    app.wait("current", "Home", singleton="Navigator")
    home_is_ready(app)
    # The failed look-ups at the service sign nobody out.
    end = time.monotonic() + 10
    while time.monotonic() < end:
        check.assertEqual(app.get("current", singleton="Navigator"), "Home")
        time.sleep(0.5)
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
