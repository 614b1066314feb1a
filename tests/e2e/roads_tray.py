#!/usr/bin/env python3
"""Roads of the desktop tray: a shell with a tray (fake-tray-shell on the private bus) reads and clicks
the menu over D-Bus; without one, closing the window ends the application."""

import json
import time

import harness
import roads_connect as rc
import roads_sessions as rs
from harness import check, road


def menu_labels(session):
    return [e["label"] for e in session.tray_menu()]


def wait_menu_shows(session, label, timeout=harness.HANG_GUARD_S):
    end = time.monotonic() + timeout
    while label not in menu_labels(session):
        if time.monotonic() > end:
            raise AssertionError(f"the tray menu never showed {label!r}: {menu_labels(session)}")
        time.sleep(0.2)


def sign_in(session):
    harness.sign_in(session.automation, rc.EMAIL, rc.PASSWORD, node=True)


def core_runs(session):
    return [e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]


def assert_orderly_exit(session):
    """The tray's quit path ran whole: tunnel down, system proxy cleared, nothing failed."""
    with open(session.app.log_path, errors="replace") as f:
        log = f.read()
    check.assertIn("TrayService: VPN disconnected successfully", log)
    check.assertIn("TrayService: Clearing system proxy before exit", log)
    check.assertNotIn("Failed to run exit cleanup", log)
    return log


def wait_exit(session, seconds):
    session.automation.close()
    code = session.app.proc.wait(seconds)
    return code


# The package uuid is the VPN credential of every node of the package (user id, password seed).
PACKAGE_UUID = "5d2c8e3a-0f1b-4c7d-9a6e-2b4f8c1d3e5a"


def assert_no_package_credential(log):
    """At most a short prefix of the package's uuid may be logged, never what makes it a credential."""
    for part in (PACKAGE_UUID, PACKAGE_UUID.replace("-", ""), PACKAGE_UUID[9:], PACKAGE_UUID[-12:]):
        check.assertNotIn(part, log)


@road(scenario="connect_account.json", core=True, scenario_edit=rc.own_ports, tray_shell=True)
def tray_connects_hides_on_close_and_quits(session):
    session.tray_item()
    check.assertEqual(session.tray_command("tooltip"), "tooltip QuorbixNet VPN")
    sign_in(session)
    app = session.automation

    # A node clicked in the tray becomes the selection (its menu key embeds the package's credential).
    session.tray_click("Osaka 2")
    app.wait("name", "Osaka 2", name="selectedServerTileController")

    # Connect, clicked in the tray menu: one core, and the menu and the home screen say so.
    session.tray_click("Connect • Disconnected")
    app.wait("vpnState", "connected", singleton="HomeController")
    wait_menu_shows(session, "Disconnect • Connected")
    core = rc.latest_core(session, 1)
    port = rc.proxy_port(core)

    # With a tray, closing the window hides it; the application and its tunnel stay.
    app.invoke("close", name="rootWindow")
    app.wait("visible", False, name="rootWindow")
    check.assertTrue(session.app.running())
    check.assertTrue(rc.alive(core["pid"]))

    # Quit from the tray: the process ends cleanly, the core with it, its proxy gone.
    session.tray_click("Quit")
    check.assertEqual(wait_exit(session, 60), 0)
    rc.wait_gone(core["pid"], 15)
    rc.assert_refused(port, "http://127.0.0.1:9/")
    check.assertEqual(len(core_runs(session)), 1)
    # Sign-in, the tray click, hiding and quitting each logged the selection: never its credential.
    assert_no_package_credential(assert_orderly_exit(session))


TOKYO, OSAKA = "198.51.100.7", "198.51.100.8"


def wait_until(what, condition, timeout=harness.HANG_GUARD_S):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"never: {what}")
        time.sleep(0.1)


def core_node(core):
    """The node address the core's document sends traffic to by default."""
    argv = core["argv"]
    with open(argv[argv.index("-c") + 1]) as f:
        config = json.load(f)
    outbounds = {o["tag"]: o for o in config["outbounds"]}
    servers = [o for o in config["outbounds"] if "server" in o]
    for o in config["outbounds"]:
        if o.get("type") == "selector" and o.get("default") in outbounds and "server" in outbounds[o["default"]]:
            return outbounds[o["default"]]["server"]
    check.assertEqual(len(servers), 1, f"which node does this document run on? {config['outbounds']}")
    return servers[0]["server"]


def runs(session):
    return core_runs(session)


@road(scenario="connect_account.json", core=True, scenario_edit=rc.own_ports, tray_shell=True)
def tray_node_item_picks_and_connects_on_that_node(session):
    session.tray_item()
    sign_in(session)
    app = session.automation

    # Disconnected: the node item becomes the selection, and the menu names it.
    session.tray_click("Tokyo 1")
    wait_menu_shows(session, "Node: Tokyo 1")

    # Connect from the tray: the core runs on that node.
    session.tray_click("Connect • Disconnected")
    app.wait("vpnState", "connected", singleton="HomeController")
    check.assertEqual(core_node(rc.latest_core(session, 1)), TOKYO)

    # Connected: another node item moves the tunnel onto that node (before, it restarted the old one).
    wait_menu_shows(session, "Disconnect • Connected")
    session.tray_click("Osaka 2")
    wait_until("a core on Osaka 2", lambda: len(runs(session)) == 2 and core_node(runs(session)[-1]) == OSAKA, 60)
    app.wait("vpnState", "connected", singleton="HomeController")
    wait_menu_shows(session, "Node: Osaka 2")
    time.sleep(1)
    check.assertEqual(len(runs(session)), 2, "one core per node: no restart on the old node")
    with open(session.app.log_path, errors="replace") as f:
        check.assertNotIn("cannot select node", f.read())
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=rc.own_ports, tray_shell=True)
def the_last_request_wins_between_home_and_tray(session):
    session.tray_item()
    sign_in(session)
    app = session.automation
    wait_menu_shows(session, "Connect • Disconnected")
    connect_item = [e for e in session.tray_menu() if e["label"] == "Connect • Disconnected"][0]["id"]

    # Home's Connect, then at once the tray's "Connect" (its menu not yet rebuilt): both ask for the
    # tunnel, so it comes up and stays up (it used to end disconnected).
    app.click(name="connectButton")
    check.assertEqual(session.tray_command("click %d" % connect_item), "clicked %d" % connect_item)
    app.wait("vpnState", "connected", singleton="HomeController")
    time.sleep(3)
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    check.assertEqual(len(runs(session)), 1)

    # The tray's "Disconnect" right after its own connect is carried out.
    session.tray_click("Disconnect • Connected")
    app.wait("vpnState", "disconnected", singleton="HomeController")
    time.sleep(2.5)  # the connect cooldown
    session.tray_click("Connect • Disconnected")
    wait_menu_shows(session, "Disconnect • Connected")
    session.tray_click("Disconnect • Connected")
    app.wait("vpnState", "disconnected", singleton="HomeController")
    time.sleep(3)
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "disconnected")
    rc.wait_gone(runs(session)[-1]["pid"], 15)
    check.assertEqual(session.quit_app(), 0)


def mode_rows(session):
    """The routing submenu's two rows, as the shell reads them: label -> (enabled, checked)."""
    return {e["label"]: (e["enabled"], e["checked"]) for e in session.tray_menu()
            if e["depth"] > 0 and e["label"] in ("PAC Mode", "Global Mode")}


def wait_mode_rows(session, rows, timeout=harness.HANG_GUARD_S):
    end = time.monotonic() + timeout
    while (seen := mode_rows(session)) != rows:
        if time.monotonic() > end:
            raise AssertionError(f"the tray's mode rows stayed {seen}, not {rows}: {session.tray_menu()}")
        time.sleep(0.2)


def operator_will_force_pac(scenario):
    """A remote configuration that lives one second; the next one the operator publishes forces the
    rule (PAC) mode, against the account's global default."""
    scenario["remoteConfig"] = {
        "version": 2, "config": {}, "cacheTtlSeconds": 1,
        "next": {"version": 3, "cacheTtlSeconds": 1,
                 "config": {"mode": {"proxy_type_default": {"value": 0, "force_override": True, "type": "integer"}}}}}


@road(scenario="one_account.json", scenario_edit=operator_will_force_pac, tray_shell=True)
def tray_menu_follows_a_remote_mode_lock(session):
    session.tray_item()
    app = session.automation
    rs.sign_in(app)
    rs.home_is_ready(app)
    wait_mode_rows(session, {"PAC Mode": (True, False), "Global Mode": (True, True)})

    # The operator forces PAC; once the application holds the new configuration, the menu the shell
    # reads ticks PAC and greys both rows out, the stored settings untouched.
    rs.publish_next_document(session)
    app.wait("modeLocked", True, singleton="HomeController")
    wait_mode_rows(session, {"PAC Mode": (False, True), "Global Mode": (False, False)})
    check.assertIn("PAC Mode", [e["label"] for e in session.tray_menu() if e["depth"] == 0])  # the submenu's title
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=rc.own_ports)
def close_without_a_tray_quits_with_the_core_stopped(session):
    core = rc.sign_in_and_connect(session)
    port = rc.proxy_port(core)
    try:
        session.automation.invoke("close", name="rootWindow")
    except (harness.AutomationError, OSError):
        pass  # the application may end before it answers
    check.assertEqual(wait_exit(session, 60), 0)
    rc.wait_gone(core["pid"], 15)
    rc.assert_refused(port, "http://127.0.0.1:9/")
    check.assertIn("no system tray is shown", assert_orderly_exit(session))


if __name__ == "__main__":
    raise SystemExit(harness.main())
