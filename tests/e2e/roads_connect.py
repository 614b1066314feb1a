#!/usr/bin/env python3
"""Roads of a signed-in user who connects: the application starts the stand-in core, which serves the
local proxy the desktop is pointed at."""

import http.server
import json
import os
import socket
import threading
import time
import urllib.error
import urllib.request

import harness
from harness import check, road

EMAIL = "road@example.test"
PASSWORD = "right-horse-battery"


class Target:
    """A plain HTTP server on loopback that records the paths it was asked for."""

    def __init__(self):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                body = b"reached through the tunnel"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# The roads reach the local proxy only as they say.
for _name in ("no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY"):
    os.environ.pop(_name, None)


def own_ports(scenario):
    """Roads running side by side must not race for ports: each gets its own local proxy port, and the
    core's controller, whose ports are a fixed range of ten, is off (the unit roads cover it)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    config = scenario["remoteConfig"]["config"]
    config.setdefault("ports", {})["network_sharing_port"] = {"value": port, "force_override": False, "type": "integer"}
    config.setdefault("features", {})["enable_clash_api_default"] = {"value": False, "force_override": False,
                                                                      "type": "boolean"}


def fetch_through(proxy_port, url, timeout=10):
    """GET through the local HTTP proxy; answers (status, body)."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{proxy_port}"}))
    with opener.open(url, timeout=timeout) as answer:
        return answer.status, answer.read()


def sign_in_and_connect(session, runs=1):
    harness.sign_in(session.automation, EMAIL, PASSWORD, home=False)
    return connect_from_home(session, runs)


def connect_from_home(session, runs):
    app = session.automation
    app.wait("current", "Home", singleton="Navigator")
    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "Connect", name="connectButton")
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    return latest_core(session, runs)


def latest_core(session, runs):
    """The core's last `run` start record: its pid and the configuration it was given."""
    started = [e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]
    check.assertEqual(len(started), runs, f"one core run per connect: {started}")
    return started[-1]


def proxy_port(core):
    argv = core["argv"]
    with open(argv[argv.index("-c") + 1]) as f:
        config = json.load(f)
    ports = [i["listen_port"] for i in config["inbounds"] if i["type"] == "mixed"]
    check.assertEqual(len(ports), 1, config["inbounds"])
    # A controller, when the document names one (other runs may hold the whole range), is on loopback.
    controller = config.get("experimental", {}).get("clash_api", {}).get("external_controller")
    if controller is not None:
        check.assertRegex(controller, r"^127\.0\.0\.1:\d+$")
    return ports[0]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purposes.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


def wait_gone(pid, seconds=None):
    """The core ends after the application (how soon is the unit tests' to check, on the fake
    clock; a figure given is no deadline)."""
    end = time.monotonic() + harness.HANG_GUARD_S
    while alive(pid):
        if time.monotonic() > end:
            raise AssertionError(f"the core (pid {pid}) outlived the application")
        time.sleep(0.05)


def assert_refused(port, url):
    try:
        fetch_through(port, url, timeout=5)
    except (urllib.error.URLError, ConnectionError, OSError):
        return
    raise AssertionError(f"the local proxy on {port} still answers")


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def connect_and_browse_through_the_local_proxy(session):
    target = Target()
    try:
        core = sign_in_and_connect(session)
        port = proxy_port(core)
        url = f"http://127.0.0.1:{target.port}/through-the-proxy"
        check.assertEqual(fetch_through(port, url), (200, b"reached through the tunnel"))
        check.assertEqual(target.paths, ["/through-the-proxy"])

        check.assertEqual(session.quit_app(), 0)
        wait_gone(core["pid"], 15)
        assert_refused(port, url)
    finally:
        target.close()


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def disconnect_then_sign_out(session):
    app = session.automation
    core = sign_in_and_connect(session)
    port = proxy_port(core)
    # A second tap within 2 s of the first reaches nothing (the button is held through the cooldown).
    try:
        app.click(name="connectButton")
    except harness.AutomationError as error:
        check.assertIn("disabled", str(error))
    time.sleep(0.5)
    check.assertEqual(app.get("text", name="connectButton"), "Disconnect")
    check.assertTrue(alive(core["pid"]))
    time.sleep(2)
    app.click(name="connectButton")
    app.wait("text", "Connect", name="connectButton")
    wait_gone(core["pid"], 15)
    check.assertIn("SIGTERM", [e.get("signal") for e in session.core_events() if e["event"] == "signal"])
    assert_refused(port, "http://127.0.0.1:9/")
    check.assertFalse(os.path.exists(core["argv"][core["argv"].index("-c") + 1]), "no configuration outlives the tunnel")

    app.click(name="signOutButton")
    harness.confirm_dialog(app)  # "Are you sure you want to logout?"
    app.wait("current", "Login", singleton="Navigator")
    # Neither the sign-in's save nor the sign-out's removal loaded the keyring library.
    end = time.monotonic() + harness.HANG_GUARD_S
    while session.keyring_items("secure_password"):
        check.assertLess(time.monotonic(), end, "the sign-out left the password in the keyring")
        time.sleep(0.1)
    check.assertEqual(harness.keyring_libraries(session.app.pid), set())
    check.assertEqual(session.quit_app(), 0)
    # The next start shows the sign-in screen and starts no core.
    app = session.start_app()
    app.wait("current", "Login", singleton="Navigator")
    check.assertEqual(len([e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]), 1)
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def killed_while_connected(session):
    core = sign_in_and_connect(session)
    port = proxy_port(core)
    session.kill9_app()
    # The core the application started ends with it.
    wait_gone(core["pid"], 10)
    assert_refused(port, "http://127.0.0.1:9/")

    # The next start finds no tunnel and restores the signed-in account; a new connect starts a new
    # core whose proxy carries traffic.
    session.start_app()
    again = connect_from_home(session, runs=2)
    check.assertNotEqual(again["pid"], core["pid"])
    target = Target()
    try:
        url = f"http://127.0.0.1:{target.port}/after-the-kill"
        check.assertEqual(fetch_through(proxy_port(again), url), (200, b"reached through the tunnel"))
    finally:
        target.close()
    check.assertEqual(session.quit_app(), 0)
    wait_gone(again["pid"], 15)


if __name__ == "__main__":
    raise SystemExit(harness.main())
