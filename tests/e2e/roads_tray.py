#!/usr/bin/env python3
"""Roads of the desktop tray: a shell with a tray (fake-tray-shell on the private bus) reads and clicks
the menu over D-Bus; without one, closing the window ends the application."""

import time

import harness
import roads_connect as rc
from harness import check, road


def menu_labels(session):
    return [e["label"] for e in session.tray_menu()]


def wait_menu_shows(session, label, timeout=30):
    end = time.monotonic() + timeout
    while label not in menu_labels(session):
        if time.monotonic() > end:
            raise AssertionError(f"the tray menu never showed {label!r}: {menu_labels(session)}")
        time.sleep(0.2)


def sign_in(session):
    app = session.automation
    app.wait("current", "Login", timeout_ms=30000, singleton="Navigator")
    harness.allow_privacy_consent(app)
    app.set_text(rc.EMAIL, name="loginEmail")
    app.set_text(rc.PASSWORD, name="loginPassword")
    app.click(name="loginButton")
    app.wait("current", "Home", timeout_ms=60000, singleton="Navigator")
    app.wait("hasNode", True, timeout_ms=30000, singleton="HomeController")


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


@road(scenario="connect_account.json", core=True, scenario_edit=rc.own_ports, tray_shell=True)
def tray_connects_hides_on_close_and_quits(session):
    session.tray_item()
    check.assertEqual(session.tray_command("tooltip"), "tooltip QuorbixNet VPN")
    sign_in(session)
    app = session.automation

    # Connect, clicked in the tray menu: one core, and the menu and the home screen say so.
    session.tray_click("Connect • Disconnected")
    app.wait("vpnState", "connected", timeout_ms=60000, singleton="HomeController")
    wait_menu_shows(session, "Disconnect • Connected")
    core = rc.latest_core(session, 1)
    port = rc.proxy_port(core)

    # With a tray, closing the window hides it; the application and its tunnel stay.
    app.invoke("close", name="rootWindow")
    app.wait("visible", False, timeout_ms=10000, name="rootWindow")
    check.assertTrue(session.app.running())
    check.assertTrue(rc.alive(core["pid"]))

    # Quit from the tray: the process ends cleanly, the core with it, its proxy gone.
    session.tray_click("Quit")
    check.assertEqual(wait_exit(session, 60), 0)
    rc.wait_gone(core["pid"], 15)
    rc.assert_refused(port, "http://127.0.0.1:9/")
    check.assertEqual(len(core_runs(session)), 1)
    assert_orderly_exit(session)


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
