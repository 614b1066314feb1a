#!/usr/bin/env python3
"""Faults a user cannot plan for: the application killed with SIGKILL at random points, and bursts of
taps from the home screen, the tray and the server list.

The soak makes a change through the tray (a node pick, a routing-mode row, the automatic update
checks), waits until the application shows it, kills the application at a random moment soon after
(sometimes again within the first seconds of the next start) and checks after the restart that every
change it had shown is still there. Its sync rounds change the routing mode, wait until the account
service holds the change, kill the application right after, and check after the restart that the
change is there on the device and at the service, and that the next change of the same setting
reaches the service in place of it (an acknowledged edit is never merged away). QN_E2E_SOAK_ROUNDS sets the number of rounds (a few in CI; a long
soak: QN_E2E_SOAK_ROUNDS=100), QN_E2E_SOAK_SEED replays a run."""

import json
import os
import random
import ssl
import sys
import time
import urllib.request

import harness
import roads_connect as rc
import roads_tray as rt
from harness import check, road

NODES = ("Tokyo 1", "Osaka 2")
AUTO_UPDATE = "Automatically Check for Updates"


def seeded(name):
    seed = int(os.environ.get("QN_E2E_SOAK_SEED", str(int(time.time() * 1000) % 1_000_000)))
    print(f"{name}: seed {seed}", file=sys.stderr)
    return random.Random(seed)


def signed_in_with(session, name, count_variable, default_count):
    """The run's random source and its count of rounds, once the tray is up and the account signed in."""
    rng = seeded(name)
    count = int(os.environ.get(count_variable, str(default_count)))
    session.tray_item()
    rt.sign_in(session)
    return rng, count


def entry(session, label):
    found = [e for e in session.tray_menu() if e["label"] == label]
    return found[0] if found else None


def shown_mode(session):
    """The routing mode the tray's mode submenu is titled with."""
    labels = rt.menu_labels(session)
    return "global" if "Global Mode" in labels[:3] else "rule"


def wait_shows(session, what, condition, timeout=harness.HANG_GUARD_S):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"the tray never showed {what}: {rt.menu_labels(session)}")
        time.sleep(0.1)


def change_through_tray(session, label, what, shown):
    """Clicks a tray item until the menu shows the change (a click the application turned away,
    say while a settings download was being applied at start-up, is made again as a user would)."""
    for attempt in range(3):
        session.tray_click(label)
        try:
            wait_shows(session, what, shown, timeout=10)
            return
        except AssertionError:
            print(f"{what}: not shown after click {attempt + 1}", file=sys.stderr)
    wait_shows(session, what, shown)


SYNC_ENDPOINT = "/modules/addons/quorbixvpn_iap/endpoints/user_settings.php"
MODE_INDEX = {"rule": 0, "global": 1}  # the synced routing-mode setting's values


def service_settings(session):
    """The settings copy the account service holds for the account, asked for as a device asks."""
    with open(session.overlay) as f:
        anchors = json.load(f).get("testTrustAnchorsPem", [])
    context = ssl.create_default_context(cadata="\n".join(anchors))
    body = json.dumps({"action": "download", "email": rc.EMAIL, "password": rc.PASSWORD}).encode()
    request = urllib.request.Request(session.origin + SYNC_ENDPOINT, data=body, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=context, timeout=10) as answer:
        data = json.load(answer).get("data") or {}
    return data.get("settings") or {}


def wait_service_mode(session, mode, timeout=harness.HANG_GUARD_S):
    end = time.monotonic() + timeout
    while True:
        held = service_settings(session).get("proxyTypeIndex")
        if held == MODE_INDEX[mode]:
            return
        if time.monotonic() > end:
            raise AssertionError(f"the account service never held the {mode} mode (it holds {held!r})")
        time.sleep(0.2)


def upload_count(session):
    count = 0
    for r in session.requests():
        if r["path"] == SYNC_ENDPOINT and '"upload"' in (r.get("body") or ""):
            count += 1
    return count


def wait_uploads_quiet(session, quiet=2.0, timeout=harness.HANG_GUARD_S):
    """Until no settings upload has reached the service for `quiet` seconds."""
    end = time.monotonic() + timeout
    last, since = upload_count(session), time.monotonic()
    while time.monotonic() - since < quiet:
        if time.monotonic() > end:
            raise AssertionError("the settings uploads never settled")
        time.sleep(0.2)
        now = upload_count(session)
        if now != last:
            last, since = now, time.monotonic()


def change_mode(session, target):
    change_through_tray(session, "Global Mode" if target == "global" else "PAC Mode", f"the {target} mode",
                        lambda: shown_mode(session) == target)


def wait_signed_in_menu(session):
    """After a start: home with the account restored and the tray's full menu for it (the shell
    reads the item offered last, the new run's)."""
    app = session.automation
    app.wait("current", "Home", singleton="Navigator")
    app.wait("hasNode", True, singleton="HomeController")
    wait_shows(session, "the signed-in menu", lambda: any(e["label"].startswith("Node: ") for e in session.tray_menu()))


def assert_kept(session, expected):
    wait_signed_in_menu(session)
    if expected["node"]:
        wait_shows(session, f"Node: {expected['node']}", lambda: f"Node: {expected['node']}" in rt.menu_labels(session), 30)
    check.assertEqual(shown_mode(session), expected["mode"])
    check.assertEqual(entry(session, AUTO_UPDATE)["checked"], expected["autoUpdate"])


@road(scenario="connect_account.json", core=True, scenario_edit=rc.own_ports, tray_shell=True)
def kill9_soak_keeps_every_acknowledged_change(session):
    rng, rounds = signed_in_with(session, "kill9_soak", "QN_E2E_SOAK_ROUNDS", 4)
    wait_shows(session, "the signed-in menu", lambda: entry(session, AUTO_UPDATE) is not None)
    expected = {"node": None, "mode": shown_mode(session), "autoUpdate": entry(session, AUTO_UPDATE)["checked"]}
    for n in range(rounds):
        action = rng.choice(["node", "node", "mode", "autoUpdate", "startup", "sync"])
        if n == 0:
            action = "sync"  # every run, however short, has a sync round
        if action == "node":
            current = next((label[len("Node: "):] for label in rt.menu_labels(session) if label.startswith("Node: ")), None)
            choice = rng.choice([name for name in NODES if name != current])
            change_through_tray(session, choice, f"Node: {choice}", lambda: f"Node: {choice}" in rt.menu_labels(session))
            expected["node"] = choice
        elif action in ("mode", "sync"):
            target = "rule" if expected["mode"] == "global" else "global"
            change_mode(session, target)
            expected["mode"] = target
            if action == "sync":
                # Acknowledged by the service: the kill below comes right after the upload was taken.
                wait_service_mode(session, target)
        elif action == "autoUpdate":
            target = not expected["autoUpdate"]
            change_through_tray(session, AUTO_UPDATE, "the automatic checks " + ("on" if target else "off"),
                                lambda: entry(session, AUTO_UPDATE)["checked"] == target)
            expected["autoUpdate"] = target
        # Shown is acknowledged: whatever moment the kill comes, the change must survive it.
        time.sleep(rng.uniform(0, 1.5))
        session.kill9_app()
        session.start_app()
        if action == "startup" or rng.random() < 0.4:
            time.sleep(rng.uniform(0, 2.5))  # dies again within the first seconds of its start
            session.kill9_app()
            session.start_app()
        print(f"round {n + 1}/{rounds}: {action}, expecting {expected}", file=sys.stderr)
        assert_kept(session, expected)
        if action == "sync":
            check.assertEqual(service_settings(session).get("proxyTypeIndex"), MODE_INDEX[expected["mode"]])
            # The next edit of the same setting replaces it at the service, and the device keeps it.
            target = "rule" if expected["mode"] == "global" else "global"
            change_mode(session, target)
            expected["mode"] = target
            wait_service_mode(session, target)
            wait_uploads_quiet(session)  # a merge that put the older value back would have uploaded it by now
            check.assertEqual(service_settings(session).get("proxyTypeIndex"), MODE_INDEX[target])
            check.assertEqual(shown_mode(session), target)
    check.assertEqual(session.quit_app(), 0)


def settled_state(session, quiet=3.0, timeout=harness.HANG_GUARD_S):
    """The connection state once it has stayed connected or disconnected for `quiet` seconds."""
    app = session.automation
    end = time.monotonic() + timeout
    since, last = time.monotonic(), None
    while True:
        state = app.get("vpnState", singleton="HomeController")
        if state != last:
            since, last = time.monotonic(), state
        if state in ("connected", "disconnected") and time.monotonic() - since >= quiet:
            return state
        if time.monotonic() > end:
            raise AssertionError(f"the tunnel never settled: {state}")
        time.sleep(0.1)


def tap_home(session):
    """The home button: the request it makes, or None when it offered none (busy, cooldown)."""
    app = session.automation
    text = app.get("text", name="connectButton")
    try:
        app.click(name="connectButton")
    except harness.AutomationError:
        return None  # held (cooldown or an operation under way)
    return {"Connect": "connect", "Disconnect": "disconnect"}.get(text)


def tap_tray_connection(session):
    item = next((e for e in session.tray_menu() if e["label"].split(" • ")[0] in ("Connect", "Disconnect")), None)
    if not item or not item["enabled"]:
        return None
    session.tray_command("click %d" % item["id"])
    return "connect" if item["label"].startswith("Connect") else "disconnect"


def tap_server_list(session, name):
    """Opens the server list from home and taps the node; the list closes with the choice."""
    app = session.automation
    try:
        harness.open_server_list(app)
        app.wait("current", "ServerList", singleton="Navigator")
        if app.get("grouped", name="serverListController"):
            app.click(name="viewToggle")  # the flat list shows every node
            app.wait("grouped", False, name="serverListController")
        app.click(name="node:" + name)
    except (harness.AutomationError, TimeoutError):
        pass
    finally:
        # A tap the list ignores (a switch under way) leaves it open: back to home.
        end = time.monotonic() + harness.HANG_GUARD_S
        while app.get("current", singleton="Navigator") != "Home":
            if time.monotonic() > end:
                raise AssertionError("the server list never gave way to home")
            time.sleep(0.3)
            if app.get("current", singleton="Navigator") == "ServerList":
                app.invoke("goBack", singleton="Navigator")


@road(scenario="connect_account.json", core=True, scenario_edit=rc.own_ports, tray_shell=True)
def hundred_random_taps_end_as_the_last_request(session):
    rng, taps = signed_in_with(session, "taps", "QN_E2E_BURST_TAPS", 100)
    wait_shows(session, "the connection item", lambda: entry(session, "Connect • Disconnected") is not None)
    last_request, last_node, done = None, None, 0
    requests = {"connect": 0, "disconnect": 0}
    while done < taps:
        source = rng.choice(["home", "home", "tray", "tray", "trayNode", "serverList"])
        if source == "home":
            request = tap_home(session)
        elif source == "tray":
            request = tap_tray_connection(session)
        else:
            request, name = None, rng.choice(NODES)
            if source == "trayNode":
                found = entry(session, name)
                if found and found["enabled"]:
                    session.tray_command("click %d" % found["id"])
                    last_node = name
            else:
                tap_server_list(session, name)
                last_node = name
        if request:
            last_request = request
            requests[request] += 1
        done += 1
        time.sleep(rng.uniform(0, 0.4))
    print(f"requests {requests}, last request {last_request}, last node {last_node}", file=sys.stderr)
    state = settled_state(session)
    check.assertEqual(state, {"connect": "connected", "disconnect": "disconnected", None: "disconnected"}[last_request])
    # (A node tap made while a switch of the running tunnel is under way is turned away by design, so
    # the random part does not say which node is selected.) After the burst a tray node item still
    # picks its node, and a running tunnel moves onto it.
    current = next((label[len("Node: "):] for label in rt.menu_labels(session) if label.startswith("Node: ")), None)
    other = NODES[1] if current == NODES[0] else NODES[0]
    before = len(rt.runs(session))
    session.tray_click(other)
    wait_shows(session, f"Node: {other}", lambda: f"Node: {other}" in rt.menu_labels(session), 60)
    if state == "connected":
        address = {NODES[0]: rt.TOKYO, NODES[1]: rt.OSAKA}[other]
        rt.wait_until(f"a core on {other}", lambda: len(rt.runs(session)) > before and rt.core_node(rt.runs(session)[-1]) == address, 60)
        check.assertEqual(settled_state(session), "connected")
    core = rt.runs(session)
    if state == "connected":
        check.assertTrue(rc.alive(core[-1]["pid"]))
    for run in core[:-1] if state == "connected" else core:
        rc.wait_gone(run["pid"], 15)  # no core outlives the tunnel it served
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
