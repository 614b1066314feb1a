#!/usr/bin/env python3
"""What a screen reader receives: the application on an X display, read and driven over the real
accessibility bus (at-spi2-core) through pyatspi, as Orca reads it."""

import importlib.util
import os
import subprocess
import sys
import time

# Debian's pyatspi belongs to Debian's interpreter: when the one running this has none, the
# system's takes over (same script, same arguments).
if importlib.util.find_spec("pyatspi") is None and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
    if os.access("/usr/bin/python3", os.X_OK) and subprocess.run(
            ["/usr/bin/python3", "-c", "import importlib.util, sys; sys.exit(importlib.util.find_spec('pyatspi') is None)"],
            capture_output=True).returncode == 0:
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import harness
from harness import check, road
from roads_connect import EMAIL, PASSWORD, own_ports

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def _start_display_and_reader_bus(session):
    """An X display and the accessibility bus inside the session's private D-Bus, with a screen
    reader said to be running; the application then starts on the display (xcb)."""
    xvfb = session._spawn("Xvfb", ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x900x24"],
                          stdout=subprocess.PIPE)
    display = xvfb.read_line(harness.HANG_GUARD_S)
    if not display:
        raise RuntimeError("the X display did not start")
    session.display = ":" + display
    env = session._base_env()
    env["DISPLAY"] = session.display
    session._spawn("at-spi-bus-launcher", [BUS_LAUNCHER, "--launch-immediately"], env=env)
    end = time.monotonic() + harness.HANG_GUARD_S
    while not session._bus_has("org.a11y.Bus"):
        if time.monotonic() > end:
            raise RuntimeError("the accessibility bus did not come up")
        time.sleep(0.05)
    # What a screen reader sets when it starts.
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:ScreenReaderEnabled",
                    "variant:boolean:true"], env=session._base_env(), check=True, capture_output=True,
                   timeout=harness.HANG_GUARD_S)
    session.app_env = dict(session.app_env or {}, DISPLAY=session.display, QT_QPA_PLATFORM="xcb",
                           QT_QUICK_BACKEND="software")
    # This process reads the bus as the reader does.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address
    os.environ["DISPLAY"] = session.display


class Reader:
    """The accessibility tree of the application, as pyatspi gives it."""

    def __init__(self):
        import pyatspi
        self.atspi = pyatspi
        self.app = harness.wait_until("the application on the accessibility bus", self._find_app)

    def _find_app(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            node = desktop.getChildAtIndex(i)
            if node is not None and node.name == "quorbixnet":
                return node
        return None

    def states(self, node):
        return {self.atspi.stateToString(s) for s in node.getState().getStates()}

    def role(self, node):
        return node.getRoleName()

    def nodes(self, root=None):
        """Every node under root (the application), depth first, showing ones only."""
        out = []
        stack = [root or self.app]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            out.append(node)
            try:
                children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            except Exception:
                continue
            stack.extend(reversed(children))
        return out

    def find(self, role=None, name=None, predicate=None, root=None):
        for node in self.nodes(root):
            try:
                if role and self.role(node) != role:
                    continue
                if name is not None and node.name != name:
                    continue
                if predicate and not predicate(node):
                    continue
                if "showing" not in self.states(node):
                    continue
                return node
            except Exception:
                continue
        return None

    def wait(self, what, role=None, name=None, predicate=None, root=None):
        return harness.wait_until(what, lambda: self.find(role, name, predicate, root), interval=0.2)

    def actions(self, node):
        try:
            action = node.queryAction()
        except NotImplementedError:
            return []
        return [action.getName(i) for i in range(action.nActions)]

    def press(self, node):
        """The Press action, as a reader does it; False when the node offers none."""
        names = self.actions(node)
        if "Press" not in names:
            return False
        node.queryAction().doAction(names.index("Press"))
        return True

    def text(self, node):
        t = node.queryText()
        return t.getText(0, t.characterCount)

    def dump(self, root=None):
        lines = []
        for node in self.nodes(root):
            try:
                lines.append(f"{self.role(node)} {node.name!r} {node.description!r} {sorted(self.states(node))} {self.actions(node)}")
            except Exception as e:
                lines.append(f"? {e}")
        return "\n".join(lines)


def _runs(session):
    return [e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]


def _prepare(session):
    if importlib.util.find_spec("pyatspi") is None:
        raise harness.Skipped("pyatspi (python3-pyatspi) is not installed")
    _start_display_and_reader_bus(session)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports, prepare_home=_prepare)
def a_screen_reader_signs_in_picks_a_node_and_cannot_connect_behind_the_sign_out_question(session):
    reader = Reader()
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")

    # The sign-in form as a reader finds it: editable texts named by their labels, focus reported.
    email = reader.wait("the e-mail field", role="text", name="E-mail")
    password = reader.wait("the password field", role="password text", name="Password")
    check.assertIn("editable", reader.states(email))
    email.queryAction().doAction(reader.actions(email).index("SetFocus"))
    harness.wait_until("the e-mail field reports its focus", lambda: "focused" in reader.states(email))
    email.queryEditableText().setTextContents(EMAIL)
    password.queryEditableText().setTextContents(PASSWORD)
    check.assertEqual(reader.text(email), EMAIL)
    # A password reads as the dots on the screen, never as itself.
    check.assertEqual(reader.text(password), "\u25cf" * len(PASSWORD))
    check.assertEqual(app.get("email", singleton="LoginScreenController"), EMAIL)
    check.assertEqual(app.get("password", singleton="LoginScreenController"), PASSWORD)
    check.assertIsNotNone(reader.find(role="push button", name="Show password"))
    remember = reader.find(role="check box", name="Remember me")
    check.assertIn("checked", reader.states(remember))
    check.assertIsNotNone(reader.find(role="link", name="Forgot Password?"))

    # The consent check box asks first; its question is a modal dialog named by its title.
    consent = reader.wait("the consent check box", role="check box", predicate=lambda n: n.name.startswith("I have read"))
    check.assertNotIn("checked", reader.states(consent))
    check.assertTrue(reader.press(consent))
    question = reader.wait("the consent question", role="dialog", name="Allow minimal data to provide VPN service?")
    check.assertIn("modal", reader.states(question))
    check.assertTrue(question.description.strip())
    check.assertTrue(reader.press(reader.wait("Allow", role="push button", name="Allow", root=question)))
    harness.wait_until("the consent box is checked", lambda: "checked" in reader.states(consent))
    check.assertTrue(reader.press(reader.find(role="push button", name="Login")))
    app.wait("current", "Home", singleton="Navigator")
    app.wait("hasNode", True, singleton="HomeController")

    # Home: the connect button with its state word, the mode selector with its selected segment.
    connect = reader.wait("the connect button", role="push button", name="Connect, Disconnected")
    check.assertTrue({"enabled", "sensitive"} <= reader.states(connect))
    # The focus moved on with the page: to home's main action.
    harness.wait_until("the connect button has the focus", lambda: "focused" in reader.states(connect))
    check.assertEqual([n.name for n in reader.nodes() if "focused" in reader.states(n)], [connect.name])
    segments = {name: reader.wait(name, role="push button", name=name) for name in ("Pac Mode", "Global Mode")}
    selected = [name for name, node in segments.items() if "selected" in reader.states(node)]
    check.assertEqual(selected, ["Global Mode" if app.get("highlightMode", singleton="HomeController") == "Global" else "Pac Mode"])

    # The server list, reached through home's tile of the chosen node (a button named by the node
    # and "Selected", pressable once the packages have loaded): its rows are buttons named by the
    # node, its latency and whether it is chosen; a Press picks one.
    home_tile = reader.wait("home's tile", role="push button",
                            predicate=lambda n: n.name.endswith(", Selected") and "sensitive" in reader.states(n))
    check.assertTrue(reader.press(home_tile))
    app.wait("current", "ServerList", singleton="Navigator")
    app.wait("state", "Ready", name="serverListController")
    if app.get("grouped", name="serverListController"):
        # The grouped view folds the nodes under their countries: the list view shows them all.
        check.assertTrue(reader.press(reader.wait("the view switch", role="push button", name="Switch to List View")))
        app.wait("grouped", False, name="serverListController")
    row = reader.wait("the Tokyo 1 row", role="push button", predicate=lambda n: n.name.startswith("Tokyo 1"))
    check.assertNotIn("selected", reader.states(row))
    check.assertNotIn("Selected", row.name)
    check.assertTrue(reader.press(row))
    app.wait("current", "Home", singleton="Navigator")
    app.wait("text", "Tokyo 1", name="homeSelectedNode")
    tile = reader.wait("home's tile of the picked node", role="push button",
                       predicate=lambda n: n.name.startswith("Tokyo 1") and "selected" in reader.states(n))
    check.assertTrue(tile.name.endswith(", Selected"), tile.name)

    # The sign-out question: a modal dialog named by its title, described by its message.
    check.assertTrue(reader.press(reader.wait("the sign-out button", role="push button", name="Logout")))
    dialog = reader.wait("the sign-out question", role="dialog", name="Logout")
    check.assertEqual(dialog.description, "Are you sure you want to logout?")
    check.assertIn("modal", reader.states(dialog))
    check.assertEqual(app.get("text", name="premiumDialogTitle"), dialog.name)

    # Behind it, Connect takes no press: nothing starts, the tunnel stays down.
    connect = reader.wait("the connect button", role="push button", name="Connect, Disconnected")
    reader.press(connect)
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "disconnected")
    check.assertFalse(app.get("connecting", singleton="HomeController"))
    check.assertEqual(_runs(session), [])
    check.assertTrue(reader.press(reader.wait("Cancel", role="push button", name="Cancel", root=dialog)))
    harness.wait_until("the question closed", lambda: reader.find(role="dialog", name="Logout") is None)
    # Once it has gone, the same press connects, once.
    check.assertTrue(reader.press(connect))
    app.wait("vpnState", "connected", singleton="HomeController")
    check.assertEqual(len(_runs(session)), 1)
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    sys.exit(harness.main())
