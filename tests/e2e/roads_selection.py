#!/usr/bin/env python3
"""Roads of a node choice that must last: a classic node picked and found again after a restart, a
choice that survives a quit or a hidden window right after home appears, and a pick on a full disk."""

import os
import subprocess

import harness
from harness import check, road
from roads_nodes import open_server_list_as_a_list

EMAIL = "road@example.test"
PASSWORD = "right-horse-battery"
SAVING_FAILED = "Changes can't be saved right now"
CLASSIC_UUID = "0b6c2a51-9f0e-4c1d-8a3b-5e7f9d2c4a6b"
SILVER_UUID = "7a1b9c2d-3e4f-4a5b-8c6d-0e1f2a3b4c5d"


def classic_package(scenario):
    """One classic package of two VMess nodes (the panel's "|"-separated node lines)."""
    scenario["accounts"][0]["packages"] = [{
        "id": 7, "package": "Classic", "uuid": CLASSIC_UUID, "u": 0, "d": 1073741824, "traffic": 107374182400,
        "nodes": ["HK 1|198.51.100.31|443|tls|hk.example.test|0|0|/ws|ws",
                  "HK 2|198.51.100.32|443|tls|hk.example.test|0|0|/ws|ws"],
    }]


def two_packages_one_large(scenario):
    """Gold, large enough that the start-up restore takes a while after home appears, and Silver,
    whose node is the one chosen (a start that forgets the chosen package falls back to Gold)."""
    packages = scenario["accounts"][0]["packages"]
    gold = packages[0]
    template = gold["node"][0]
    for i in range(3000):
        gold["node"].append(dict(template, name=f"Filler {i}", address=f"10.{i // 250}.{i % 250}.1"))
    packages.append(dict(gold, id=2, name="Silver", package_name="Silver", uuid=SILVER_UUID,
                         node=[dict(template, name="Chosen", address="198.51.100.77")]))


def signed_in(session):
    app = session.automation
    harness.sign_in(app, EMAIL, PASSWORD, node=True)
    return app


def pick(app, name, package=None):
    """Taps a node in the server list's plain list (of another package when one is named)."""
    open_server_list_as_a_list(app)
    if package:
        app.click(name="packageSelector")
        app.wait("visible", True, name="package:" + package)
        app.click(name="package:" + package)
    app.wait("visible", True, name="node:" + name)
    app.click(name="node:" + name)


def pick_and_see_it_on_home(app, name, package=None):
    pick(app, name, package)
    app.wait("current", "Home", singleton="Navigator")
    app.wait("text", name, name="homeSelectedNode")


def start_to_home(session):
    app = session.start_app()
    app.wait("current", "Home", singleton="Navigator")
    return app


@road(scenario="one_account.json", scenario_edit=classic_package)
def a_classic_node_picked_is_selected_again_after_a_restart(session):
    app = signed_in(session)
    pick_and_see_it_on_home(app, "HK 2")
    check.assertEqual(session.quit_app(), 0)

    app = start_to_home(session)
    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "HK 2", name="homeSelectedNode")
    # The server list marks the stored node, not its neighbour.
    open_server_list_as_a_list(app)
    app.wait("selected", True, name="node:HK 2")
    check.assertFalse(app.get("selected", name="node:HK 1"))
    check.assertEqual(session.quit_app(), 0)


@road(scenario="one_account.json", scenario_edit=two_packages_one_large)
def a_quit_or_a_hide_right_after_home_appears_keeps_the_chosen_node(session):
    app = signed_in(session)
    pick_and_see_it_on_home(app, "Chosen", package="Silver")
    check.assertEqual(session.quit_app(), 0)

    # Quit the moment home is current, before its restore has run: the next start still has it.
    start_to_home(session)
    check.assertEqual(session.quit_app(), 0)
    app = start_to_home(session)
    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "Chosen", name="homeSelectedNode")
    check.assertEqual(session.quit_app(), 0)

    # Hidden the moment home is current, then shown again: the same run still shows the choice.
    app = start_to_home(session)
    app.invoke("hide", name="rootWindow")
    app.invoke("show", name="rootWindow")
    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "Chosen", name="homeSelectedNode")
    check.assertEqual(session.quit_app(), 0)

    # And the next start finds it stored.
    app = start_to_home(session)
    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "Chosen", name="homeSelectedNode")
    check.assertEqual(session.quit_app(), 0)


def fill(directory):
    """Writes into the directory until its file system has no space left."""
    fd = os.open(os.path.join(directory, "filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)


@road(scenario="connect_account.json")
def a_pick_on_a_full_disk_is_told_and_not_shown_as_made(session):
    # The profile's data directories on a small file system of their own.
    session.quit_app()
    data_home = os.path.join(session.dir, "data")
    os.makedirs(data_home)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m,mode=0700", "tmpfs", data_home],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        raise harness.Skipped(f"a small file system cannot be mounted here ({mounted.stderr.strip()})")
    try:
        session.start_app(extra_env={"XDG_DATA_HOME": data_home})
        app = signed_in(session)
        pick_and_see_it_on_home(app, "Tokyo 1")
        check.assertIn("selectedNode", session.store_entries(data_home))
        stored = session.store_entries(data_home)["selectedNode"]

        fill(data_home)
        pick(app, "Osaka 2")
        session.wait_for_message(SAVING_FAILED)
        # Not made: the list stays open with the earlier node marked, home still shows it, and the
        # store still holds it.
        check.assertEqual(app.get("current", singleton="Navigator"), "ServerList")
        check.assertTrue(app.get("selected", name="node:Tokyo 1"))
        check.assertFalse(app.get("selected", name="node:Osaka 2"))
        app.invoke("goBack", singleton="Navigator")  # what the page's back control does
        app.wait("current", "Home", singleton="Navigator")
        check.assertEqual(app.get("text", name="homeSelectedNode"), "Tokyo 1")
        check.assertEqual(session.store_entries(data_home)["selectedNode"], stored)
        session.quit_app()
    finally:
        if session.app and session.app.running():
            session.app.stop()
        subprocess.run(["umount", "-l", data_home], capture_output=True)


if __name__ == "__main__":
    raise SystemExit(harness.main())
