#!/usr/bin/env python3
"""Roads of a signed-in user choosing nodes: packages with their per-country automatic nodes, the
member an automatic node runs on, and a switch of a running tunnel."""

import datetime
import json
import socket
import time
import urllib.request

import harness
from harness import check, road
from roads_connect import connect_from_home, own_ports, EMAIL, PASSWORD

GOLD_UUID = "5d2c8e3a-0f1b-4c7d-9a6e-2b4f8c1d3e5a"
SILVER_UUID = "7a1b9c2d-3e4f-4a5b-8c6d-0e1f2a3b4c5d"
SILVER_ADDRESSES = {"203.0.113.21", "203.0.113.22"}


def trojan(name, address, country):
    return {"type": "trojan", "name": name, "address": address, "client_port": "443",
            "snidomain": "node.example.test", "tls": "tls", "country": country}


def two_packages(scenario):
    """Gold in Japan; Silver, nearly used up and due in three days, in Germany and the United States."""
    own_ports(scenario)
    due = (datetime.date.today() + datetime.timedelta(days=3)).isoformat()
    packages = scenario["accounts"][0]["packages"]
    packages[0]["package_name"] = "Gold"
    packages.append({"id": 2, "name": "Silver", "package_name": "Silver", "status": "Active", "upload": 0,
                     "download": 91268055040, "transfer_enable": 107374182400, "uuid": SILVER_UUID,
                     "next_due_date": due,
                     "node": [trojan("Berlin 1", "203.0.113.21", "de"), trojan("Dallas 1", "203.0.113.22", "us")]})


def config_of(core):
    argv = core["argv"]
    with open(argv[argv.index("-c") + 1]) as f:
        return json.load(f)


def node_servers(config):
    return {o["server"] for o in config["outbounds"] if "server" in o}


def country_row(country, count):
    """The server list's row of a country's automatic node: the country and its node count, circled."""
    return f"node:{country} {chr(0x245F + count)}"


def found(app, name):
    return app.find(name)["found"]


def wait_found(app, name, seconds=harness.HANG_GUARD_S):
    end = time.monotonic() + seconds
    while not found(app, name):
        if time.monotonic() > end:
            raise AssertionError(f"no {name} on the screen")
        time.sleep(0.1)


def sign_in(session):
    """Signs in and waits for the home screen with its node (the no-network notice of a namespace
    without an outside address is closed by the harness before the next click)."""
    app = session.automation
    harness.sign_in(app, EMAIL, PASSWORD, node=True)
    return app


def open_server_list_as_a_list(app):
    for attempt in range(4):
        harness.open_server_list(app)
        try:
            app.wait("current", "ServerList", singleton="Navigator")
            break
        except harness.AutomationError:
            if attempt == 3:
                raise
    app.wait("state", "Ready", name="serverListController")
    if app.get("grouped", name="serverListController"):
        app.click(name="viewToggle")
        app.wait("grouped", False, name="serverListController")


@road(scenario="connect_account.json", core=True, scenario_edit=two_packages)
def package_switch_brings_its_own_country_nodes(session):
    app = sign_in(session)
    open_server_list_as_a_list(app)
    wait_found(app, country_row("Japan", 2))
    check.assertFalse(found(app, country_row("Germany", 1)))

    # The package selector moves to Silver: its countries replace Gold's.
    app.click(name="packageSelector")
    wait_found(app, "package:Silver")
    app.click(name="package:Silver")
    wait_found(app, country_row("Germany", 1))
    check.assertTrue(found(app, country_row("United States", 1)))
    check.assertFalse(found(app, country_row("Japan", 2)))

    # A tap on Germany selects it in Silver and closes the list; the connect runs on Silver's node.
    app.click(name=country_row("Germany", 1))
    app.wait("current", "Home", singleton="Navigator")
    core = connect_from_home(session, 1)
    servers = node_servers(config_of(core))
    check.assertEqual(servers, {"203.0.113.21"}, f"the Germany node of Silver only: {servers}")
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def the_automatic_node_on_the_tile_is_stored_only_by_the_connect(session):
    app = sign_in(session)
    # Signed in with no choice made: the tile shows the package's automatic node, and nothing is
    # stored for it, even after the package itself was stored.
    tile = "selectedServerTileController"
    check.assertTrue(app.get("autoNode", name=tile))
    check.assertEqual(app.get("autoNodeId", name=tile), "auto_selector_node")
    check.assertEqual(app.get("countryCode", name=tile), "AUTO")
    shown = app.get("text", name="homeSelectedNode")
    check.assertEqual(shown, "\u2605 " + app.get("name", name=tile))
    end = time.monotonic() + harness.HANG_GUARD_S
    while "selectedProduct" not in session.store_entries() and time.monotonic() < end:
        time.sleep(0.1)
    check.assertIn("selectedProduct", session.store_entries())
    end = time.monotonic() + 3
    while time.monotonic() < end:
        check.assertNotIn("selectedNode", session.store_entries(), "a node was stored before any choice or connect")
        time.sleep(0.2)

    # Connect runs on what the tile shows: both nodes of the package behind the automatic group,
    # and from then on the selection is stored.
    config = config_of(connect_from_home(session, 1))
    check.assertEqual(node_servers(config), {"198.51.100.7", "198.51.100.8"})
    check.assertTrue(any(o["type"] == "urltest" for o in config["outbounds"]), config["outbounds"])
    check.assertEqual(app.get("text", name="homeSelectedNode"), shown)
    end = time.monotonic() + harness.HANG_GUARD_S
    while "selectedNode" not in session.store_entries() and time.monotonic() < end:
        time.sleep(0.1)
    check.assertIn("selectedNode", session.store_entries())
    check.assertEqual(session.quit_app(), 0)


def one_package_with_a_controller(scenario):
    """Gold in Japan and Germany; the core's controller on (its fixed range is the roads' lock)."""
    own_ports(scenario)
    scenario["remoteConfig"]["config"]["features"]["enable_clash_api_default"]["value"] = True
    scenario["accounts"][0]["packages"][0]["node"].append(trojan("Berlin 1", "203.0.113.21", "de"))


def controller_get(config, path):
    clash = config["experimental"]["clash_api"]
    request = urllib.request.Request(f"http://{clash['external_controller']}{path}")
    if clash.get("secret"):
        request.add_header("Authorization", f"Bearer {clash['secret']}")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        return json.load(answer)


def wait_text(app, name, text, seconds=harness.HANG_GUARD_S):
    end = time.monotonic() + seconds
    while True:
        shown = app.get("text", name=name) if found(app, name) else None
        if shown == text:
            return
        if time.monotonic() > end:
            raise AssertionError(f"{name} reads {shown!r}, not {text!r}")
        time.sleep(0.2)


def running_member(config, names):
    """The name of the node the core's automatic group runs on now, as its controller reports it."""
    groups = [o["tag"] for o in config["outbounds"] if o["type"] == "urltest"]
    group = "auto" if "auto" in groups else groups[0]
    now = controller_get(config, f"/proxies/{group}")["now"]
    return names[next(o["server"] for o in config["outbounds"] if o["tag"] == now)]


@road(scenario="connect_account.json", core=True, scenario_edit=one_package_with_a_controller)
def the_tile_names_the_member_the_core_runs_on(session):
    app = sign_in(session)
    core = connect_from_home(session, 1)
    config = config_of(core)
    # Connected on the package's automatic node, the tile shows that node and, once the core's
    # controller answers, the member it runs on.
    check.assertEqual(app.get("text", name="homeSelectedNode"), "\u2605 " + app.get("name", name="selectedServerTileController"))
    names = {"198.51.100.7": "Tokyo 1", "198.51.100.8": "Osaka 2", "203.0.113.21": "Berlin 1"}
    wait_text(app, "homeSelectedNodeMember", running_member(config, names))

    # Tokyo, chosen while connected, reconnects on a document whose selector can be moved.
    open_server_list_as_a_list(app)
    wait_found(app, "node:Tokyo 1")
    app.click(name="node:Tokyo 1")
    app.wait("current", "Home", singleton="Navigator")
    app.wait("text", "Disconnect", name="connectButton")
    starts = lambda: [e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]
    end = time.monotonic() + harness.HANG_GUARD_S
    while len(starts()) < 2 and time.monotonic() < end:
        time.sleep(0.2)
    check.assertEqual(len(starts()), 2)
    config = config_of(starts()[-1])

    # Germany's automatic node, chosen now, moves the core's selector without a restart; the member
    # poll starts over and the tile names Germany's member.
    open_server_list_as_a_list(app)
    wait_found(app, country_row("Germany", 1))
    app.click(name=country_row("Germany", 1))
    app.wait("current", "Home", singleton="Navigator")
    wait_text(app, "homeSelectedNodeMember", "Berlin 1")
    check.assertEqual(controller_get(config, "/proxies/proxy")["now"], "auto_de")
    check.assertEqual(len(starts()), 2, "the switch to Germany restarted the core")
    check.assertEqual(session.quit_app(), 0)


def rule_sets_unreachable(scenario):
    """Gold as it is, routing by rules over remote rule sets on a loopback port that refuses every
    download."""
    own_ports(scenario)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    config = scenario["remoteConfig"]["config"]
    rules = config.setdefault("rules", {})
    rules["base_url"] = {"value": f"http://127.0.0.1:{closed}/rules/", "force_override": False, "type": "string"}
    rules["use_remote_rule_sets_default"] = {"value": True, "force_override": False, "type": "boolean"}
    config.setdefault("mode", {})["proxy_type_default"] = {"value": 0, "force_override": False, "type": "integer"}


def rule_set_types(config):
    return sorted({r["type"] for r in config.get("route", {}).get("rule_set", [])})


@road(scenario="connect_account.json", core=True, scenario_edit=rule_sets_unreachable)
def a_switch_without_remote_rule_sets_connects_on_the_shipped_ones(session):
    app = sign_in(session)
    core = connect_from_home(session, 2)  # the remote sets refused, then the shipped ones
    runs = len([e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]])
    check.assertEqual(rule_set_types(config_of(core)), ["local"], "the connect fell back to the shipped sets")

    # Osaka, chosen while connected (no controller: a reconnect), falls back the same way.
    open_server_list_as_a_list(app)
    wait_found(app, "node:Osaka 2")
    app.click(name="node:Osaka 2")
    app.wait("current", "Home", singleton="Navigator")
    app.wait("text", "Disconnect", name="connectButton")
    starts = [e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]
    check.assertGreater(len(starts), runs)
    last = config_of(starts[-1])
    check.assertEqual(rule_set_types(last), ["local"])
    check.assertIn("198.51.100.8", node_servers(last))
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    check.assertEqual(session.quit_app(), 0)


def choose_language(app, key):
    app.click(name="languageSelector")
    app.wait("visible", True, name=f"language:{key}")
    app.click(name=f"language:{key}")


_TOKYO_LISTENER = []


def tokyo_on_a_loopback_listener(scenario):
    """The package's one node answers a latency probe: a listener of the road's own on the loopback."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    _TOKYO_LISTENER.append(listener)  # open until the road's process ends
    node = scenario["accounts"][0]["packages"][0]["node"][0]
    node["address"] = "127.0.0.1"
    node["client_port"] = str(listener.getsockname()[1])


@road(scenario="one_account.json", scenario_edit=tokyo_on_a_loopback_listener)
def the_open_server_list_follows_a_language_switch_and_a_pick_names_the_node(session):
    app = session.automation
    harness.sign_in(app, "road@example.test", "right-horse-battery", node=True)
    # Nothing chosen yet: the home tile offers the package's automatic node.
    app.wait("text", "Auto Select", name="tileLatency")
    open_server_list_as_a_list(app)
    fastest = {"en": "Fastest \u2460", "ru": "\u0421\u0430\u043c\u044b\u0439 \u0431\u044b\u0441\u0442\u0440\u044b\u0439 \u2460"}
    wait_found(app, "node:" + fastest["en"])

    # The rows follow each switch while the list stays open, and none keeps the old words.
    for key, other in (("ru", "en"), ("en", "ru")):
        choose_language(app, key)
        wait_found(app, "node:" + fastest[key])
        check.assertEqual(app.get("name", name="node:" + fastest[key]), fastest[key])
        check.assertFalse(found(app, "node:" + fastest[other]))
    check.assertEqual(app.get("current", singleton="Navigator"), "ServerList")

    # A node picked while disconnected: the home tile names it and measures it, never "Auto Select"
    # or a line left unmeasured.
    app.click(name="node:Tokyo 1")
    app.wait("current", "Home", singleton="Navigator")
    app.wait("text", "Tokyo 1", name="homeSelectedNode")
    end = time.monotonic() + harness.HANG_GUARD_S
    while app.get("text", name="tileLatency") in ("Auto Select", "Ping: N/A", ""):
        if time.monotonic() > end:
            raise AssertionError("the tile of the picked node still reads " + repr(app.get("text", name="tileLatency")))
        time.sleep(0.1)
    line = app.get("text", name="tileLatency")
    check.assertTrue(line.startswith("TCP ping: ") and line.endswith(" ms"), line)
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
