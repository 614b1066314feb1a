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
from roads_connect import connect_from_home, own_ports, sign_in_and_connect, EMAIL, PASSWORD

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
    packages.append({"id": 2, "name": "Silver", "status": "Active", "upload": 0,
                     "download": 91268055040, "transfer_enable": 107374182400, "uuid": SILVER_UUID,
                     "due_date": due,
                     "node": [trojan("Berlin 1", "203.0.113.21", "de"), trojan("Dallas 1", "203.0.113.22", "us")]})


def config_of(core):
    argv = core["argv"]
    with open(argv[argv.index("-c") + 1]) as f:
        return json.load(f)


def node_servers(config):
    return {o["server"] for o in config["outbounds"] if "server" in o}


def found(app, name):
    return app.find(name)["found"]


def wait_found(app, name, seconds=20):
    end = time.monotonic() + seconds
    while not found(app, name):
        if time.monotonic() > end:
            raise AssertionError(f"no {name} on the screen")
        time.sleep(0.1)


def open_server_list_as_a_list(app):
    app.click(name="serversButton")
    app.wait("current", "ServerList", timeout_ms=30000, singleton="Navigator")
    app.wait("state", "Ready", timeout_ms=30000, name="serverListController")
    if app.get("grouped", name="serverListController"):
        app.click(name="viewToggle")
        app.wait("grouped", False, timeout_ms=10000, name="serverListController")


@road(scenario="connect_account.json", core=True, scenario_edit=two_packages)
def package_switch_brings_its_own_country_nodes(session):
    app = session.automation
    app.wait("current", "Login", timeout_ms=30000, singleton="Navigator")
    harness.allow_privacy_consent(app)
    app.set_text(EMAIL, name="loginEmail")
    app.set_text(PASSWORD, name="loginPassword")
    app.click(name="loginButton")
    app.wait("current", "Home", timeout_ms=60000, singleton="Navigator")
    app.wait("hasNode", True, timeout_ms=30000, singleton="HomeController")

    open_server_list_as_a_list(app)
    wait_found(app, "node:Auto - Japan")
    check.assertFalse(found(app, "node:Auto - Germany"))

    # The package selector moves to Silver: its countries replace Gold's.
    app.click(name="packageSelector")
    wait_found(app, "package:Silver")
    app.click(name="package:Silver")
    wait_found(app, "node:Auto - Germany")
    check.assertTrue(found(app, "node:Auto - United States"))
    check.assertFalse(found(app, "node:Auto - Japan"))

    # A tap on Germany selects it in Silver and closes the list; the connect runs on Silver's node.
    app.click(name="node:Auto - Germany")
    app.wait("current", "Home", timeout_ms=30000, singleton="Navigator")
    core = connect_from_home(session, 1)
    servers = node_servers(config_of(core))
    check.assertEqual(servers, {"203.0.113.21"}, f"the Germany node of Silver only: {servers}")
    check.assertEqual(session.quit_app(), 0)


def one_package_with_a_controller(scenario):
    """Gold in Japan and Germany; the core's controller on (its fixed range is the roads' lock)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    config = scenario["remoteConfig"]["config"]
    config.setdefault("ports", {})["network_sharing_port"] = {"value": port, "force_override": False, "type": "integer"}
    config.setdefault("features", {})["enable_clash_api_default"] = {"value": True, "force_override": False,
                                                                     "type": "boolean"}
    scenario["accounts"][0]["packages"][0]["node"].append(trojan("Berlin 1", "203.0.113.21", "de"))


def controller_get(config, path):
    clash = config["experimental"]["clash_api"]
    request = urllib.request.Request(f"http://{clash['external_controller']}{path}")
    if clash.get("secret"):
        request.add_header("Authorization", f"Bearer {clash['secret']}")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        return json.load(answer)


def member_name(config, group):
    """The node the core's group carries the traffic on now, by the name the package gives it."""
    tag = controller_get(config, f"/proxies/{group}")["now"]
    server = next(o["server"] for o in config["outbounds"] if o["tag"] == tag)
    return {"198.51.100.7": "Tokyo 1", "198.51.100.8": "Osaka 2", "203.0.113.21": "Berlin 1"}[server]


def wait_text(app, name, text, seconds=30):
    end = time.monotonic() + seconds
    while True:
        shown = app.get("text", name=name) if found(app, name) else None
        if shown == text:
            return
        if time.monotonic() > end:
            raise AssertionError(f"{name} reads {shown!r}, not {text!r}")
        time.sleep(0.2)


@road(scenario="connect_account.json", core=True, scenario_edit=one_package_with_a_controller)
def the_tile_names_the_member_the_core_runs_on(session):
    app = session.automation
    core = sign_in_and_connect(session)
    config = config_of(core)
    # Connected on the package's automatic node: the tile names the member the core's group uses.
    check.assertEqual(app.get("text", name="homeSelectedNode"), "\u2605 " + app.get("name", name="selectedServerTileController"))
    wait_text(app, "homeSelectedNodeMember", member_name(config, "auto"))

    # Germany's automatic node, chosen while connected, moves the core's selector without a
    # restart; the member poll starts over and the tile names Germany's member.
    open_server_list_as_a_list(app)
    wait_found(app, "node:Auto - Germany")
    app.click(name="node:Auto - Germany")
    app.wait("current", "Home", timeout_ms=30000, singleton="Navigator")
    wait_text(app, "homeSelectedNodeMember", "Berlin 1")
    check.assertEqual(controller_get(config, "/proxies/proxy")["now"], "auto_de")
    check.assertEqual(len([e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]), 1)
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
