#!/usr/bin/env python3
"""Roads of a signed-in user through what the screens show: the account tab, the message line."""

import json
import os
import socket
import threading
import time

import harness
from harness import check, road
import roads_sessions as rs
from roads_connect import EMAIL as CONNECT_EMAIL, PASSWORD as CONNECT_PASSWORD, latest_core, own_ports, proxy_port
from roads_nodes import open_server_list_as_a_list, sign_in as sign_in_with_node
from roads_sign_in import EMAIL, PASSWORD, sign_in

PASSWORD_CHANGE = "/modules/addons/quorbixvpn_iap/endpoints/password_change.php"
ACCOUNT_TAB = "settingsTab3"
NEW_PASSWORD = "another-horse-battery"
PROXY_ADVICE = "The system proxy cannot be set automatically"


def signed_in_home(session, email, password):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    sign_in(app, email, password)
    app.wait("current", "Home", singleton="Navigator")
    return app


def open_account_tab(app):
    app.click(name="homeSettingsButton")
    app.wait("current", "Settings", singleton="Navigator")
    app.click(name=ACCOUNT_TAB)
    app.wait("visible", True, name="accountEmail")


@road(scenario="one_account.json")
def account_tab_shows_the_address_and_changes_the_password(session):
    app = signed_in_home(session, EMAIL, PASSWORD)

    open_account_tab(app)
    # The header names the signed-in account, read from the keyring.
    app.wait("text", EMAIL, name="accountEmail")

    app.click(name="accountChangePassword")
    app.wait("current", "PasswordReset", singleton="Navigator")
    app.set_text(PASSWORD, name="resetCurrentPassword")
    app.set_text(NEW_PASSWORD, name="resetNewPassword")
    app.set_text(NEW_PASSWORD, name="resetConfirmPassword")
    app.click(name="resetSubmit")
    sent = session.wait_for_request(PASSWORD_CHANGE)
    body = json.loads(sent[0]["body"])
    check.assertEqual((body["email"], body["currentPassword"], body["newPassword"]), (EMAIL, PASSWORD, NEW_PASSWORD))
    session.wait_for_message("Password")
    # The sheet closed with the change; back home, so nothing is left waiting at the quit.
    app.wait("current", "Settings", singleton="Navigator")
    app.click(name="settingsBackButton")
    app.wait("current", "Home", singleton="Navigator")
    time.sleep(1)
    check.assertEqual(session.quit_app(), 0)


PANEL_ENDPOINT = "/modules/servers/V2RaySocks/app_api.php"


def panel_requests(session):
    return len([r for r in session.requests() if r["path"] == PANEL_ENDPOINT])


@road(scenario="one_account.json")
def home_bar_refreshes_opens_settings_and_sign_out_asks_first(session):
    app = signed_in_home(session, EMAIL, PASSWORD)
    app.wait("refreshing", False, singleton="HomeController")

    # Refresh asks the server for the packages again.
    before = panel_requests(session)
    app.click(name="homeRefreshButton")
    end = time.monotonic() + harness.HANG_GUARD_S
    while panel_requests(session) == before:
        check.assertLess(time.monotonic(), end, "the refresh asked the server nothing")
        time.sleep(0.05)
    app.wait("refreshing", False, singleton="HomeController")

    # The bar's settings control opens the settings.
    app.click(name="homeSettingsButton")
    app.wait("current", "Settings", singleton="Navigator")
    app.click(name="settingsBackButton")
    app.wait("current", "Home", singleton="Navigator")

    # Sign-out asks first: Cancel keeps the session, Confirm ends it.
    app.click(name="signOutButton")
    app.wait("visible", True, name="premiumDialogAction0")
    check.assertEqual(app.get("text", name="premiumDialogTitle"), "Logout")
    app.click(name="premiumDialogAction0")
    time.sleep(0.5)
    check.assertEqual(app.get("current", singleton="Navigator"), "Home")
    app.click(name="signOutButton")
    harness.confirm_dialog(app)
    app.wait("current", "Login", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)



def stored_routing(session):
    """The routing choice the preferences file on disk holds (0: rule mode, 1: global mode)."""
    path = os.path.join(session.home, ".local/share/com.zelquist.quorbixnet/preferences.json")
    try:
        with open(path) as f:
            return json.load(f).get("proxyTypeIndex")
    except (OSError, ValueError):
        return None


def highlight_under(app, segment, what):
    """Waits until the mode bar's highlight rests under the named segment (less its lean towards the
    other mode when the last click left the pointer there): its slide has ended there."""
    end = time.monotonic() + harness.HANG_GUARD_S
    while (app.get("sliding", name="modeHighlight")
           or abs(app.find("modeHighlight")["x"] - app.get("nudge", name="modeHighlight") - app.find(segment)["x"]) > 1):
        check.assertLess(time.monotonic(), end, what)
        time.sleep(0.05)


@road(scenario="one_account.json")
def home_mode_selector_stores_the_tapped_mode_and_moves_its_highlight(session):
    app = signed_in_home(session, EMAIL, PASSWORD)
    # A new profile routes everything through the tunnel: the highlight rests under global mode.
    app.wait("shownMode", "Global", singleton="HomeController")
    highlight_under(app, "mode:global", "the highlight never rested under global mode")
    for segment, stored, shown in (("mode:rule", 0, "Rule"), ("mode:global", 1, "Global")):
        app.click(name=segment)
        end = time.monotonic() + harness.HANG_GUARD_S
        while stored_routing(session) != stored:
            check.assertLess(time.monotonic(), end, f"the tap on {segment} was never stored")
            time.sleep(0.05)
        # The highlight left at the tap; the mode in force follows once the save has published it
        # (a tap on the mode still in force would do nothing).
        app.wait("shownMode", shown, timeout_ms=30000, singleton="HomeController")
        highlight_under(app, segment, f"the highlight never reached {segment}")
        # Nothing waits behind it: no queued line.
        check.assertFalse(app.find("modeQueued").get("visible"))
    check.assertEqual(session.quit_app(), 0)

def quick_taps_and_a_lock(scenario):
    """Own ports, the Direct Priority feature on, and a remote configuration that lives one second:
    the next one the operator publishes forces the rule mode."""
    own_ports(scenario)
    config = scenario["remoteConfig"]["config"]
    config.setdefault("features", {})["direct_priority_mode_enabled_default"] = {
        "value": True, "force_override": False, "type": "boolean"}
    locked = json.loads(json.dumps(config))
    locked.setdefault("mode", {})["proxy_type_default"] = {"value": 0, "force_override": True, "type": "integer"}
    scenario["remoteConfig"] = {"version": 2, "config": config, "cacheTtlSeconds": 1,
                                "next": {"version": 3, "cacheTtlSeconds": 1, "config": locked}}


def core_runs(session):
    return len([e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]])


# The test build stretches the highlight's slide (and the tap guard that lasts as long) so that the
# first tap is stored while it still runs: the second tap lands inside the slide by the highlight's
# own animation state, not by a race against real time.
@road(scenario="connect_account.json", core=True, scenario_edit=quick_taps_and_a_lock, app_env={"QN_TEST_MODE_SLIDE_MS": "8000"})
def two_quick_mode_taps_change_once_and_a_remote_lock_is_captioned(session):
    app = signed_in_home(session, CONNECT_EMAIL, CONNECT_PASSWORD)
    app.wait("hasNode", True, timeout_ms=30000, singleton="HomeController")
    app.wait("text", "Connect", timeout_ms=30000, name="connectButton")
    app.click(name="connectButton")
    app.wait("text", "Disconnect", timeout_ms=60000, name="connectButton")
    app.wait("shownMode", "Global", timeout_ms=30000, singleton="HomeController")
    check.assertEqual(core_runs(session), 1)

    # Two taps in quick succession, the second after the first is stored but while the highlight
    # still slides: one stored change (the first tap's), one reconnect.
    app.click(name="mode:rule")
    # The highlight left at the tap, whether or not the save has stored the mode yet.
    check.assertEqual(app.get("highlightMode", singleton="HomeController"), "Rule", "the highlight did not leave at the tap")
    check.assertTrue(app.get("sliding", name="modeHighlight"), "the highlight did not start to slide at the tap")
    wait_until("the first tap is stored", lambda: stored_routing(session) == 0, timeout=30)
    app.wait("shownMode", "Rule", timeout_ms=30000, singleton="HomeController")
    check.assertTrue(app.get("sliding", name="modeHighlight"), "the slide ended before the first tap was stored")
    app.click(name="mode:global")
    check.assertTrue(app.get("sliding", name="modeHighlight"), "the second tap did not land inside the slide")
    wait_until("the tunnel reconnects on the new mode", lambda: core_runs(session) == 2, timeout=60)
    app.wait("text", "Disconnect", timeout_ms=60000, name="connectButton")
    app.wait("sliding", False, timeout_ms=30000, name="modeHighlight")
    highlight_under(app, "mode:rule", "the highlight never rested under the first tap's mode")
    end = time.monotonic() + 3
    while time.monotonic() < end:
        check.assertEqual((stored_routing(session), core_runs(session)), (0, 2), "the second tap changed something")
        check.assertEqual(app.get("shownMode", singleton="HomeController"), "Rule")
        time.sleep(0.1)
    # In rule mode, unlocked, the Direct Priority row shows without a caption.
    app.wait("visible", True, timeout_ms=10000, name="directPriorityRow")
    check.assertFalse(app.find("modeLockCaption").get("visible"))

    # The operator forces the rule mode: the selector says so under the Direct Priority row and
    # takes no tap.
    rs.publish_next_document(session)
    app.wait("modeLocked", True, timeout_ms=120000, singleton="HomeController")
    app.wait("visible", True, timeout_ms=20000, name="modeLockCaption")
    check.assertEqual(app.get("modeLockCaption", singleton="HomeController"), "Managed by administrator")
    caption, row = rect(app, "modeLockCaption"), rect(app, "directPriorityRow")
    check.assertGreaterEqual(caption[1], row[1] + row[3] - 1, f"caption {caption} not under the row {row}")
    # Its segments cannot be pressed (and a tap that reached the controller would be ignored).
    check.assertFalse(app.get("enabled", name="mode:global"), "a locked segment can be pressed")
    time.sleep(1)
    check.assertEqual((stored_routing(session), core_runs(session)), (0, 2), "a locked selector took a tap")
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports, app_env={"QN_FAKE_CORE_HANG_ON_STOP": "1"})
def a_mode_tap_during_a_reconnect_waits_with_its_progress_line(session):
    # The core takes its time to stop (until it is killed), so each reconnect lasts some seconds.
    app = signed_in_home(session, CONNECT_EMAIL, CONNECT_PASSWORD)
    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "Connect", name="connectButton")
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    app.wait("shownMode", "Global", singleton="HomeController")
    check.assertFalse(app.find("modeQueued").get("visible"))

    app.click(name="mode:rule")
    wait_until("the tap is stored", lambda: stored_routing(session) == 0)
    highlight_under(app, "mode:rule", "the highlight never reached the tapped mode")
    # Once the highlight has come to rest, a tap while the reconnect still runs waits behind it.
    end = time.monotonic() + harness.HANG_GUARD_S
    while not app.get("modePending", singleton="HomeController"):
        check.assertLess(time.monotonic(), end, "no tap after the slide was queued")
        check.assertEqual(core_runs(session), 1, "the reconnect ended before a tap could wait behind it")
        app.click(name="mode:global")
        time.sleep(0.1)
    app.wait("visible", True, name="modeQueued")
    app.wait("visible", True, name="modeQueuedProgress")
    check.assertEqual(app.get("text", name="modeQueued"), "Switching to Global Mode when the current change finishes…")
    check.assertEqual(stored_routing(session), 0, "the waiting change was stored before its turn")

    # Its turn comes after the running change: stored, one more reconnect, and the line goes.
    wait_until("the waiting change is stored", lambda: stored_routing(session) == 1)
    app.wait("modePending", False, singleton="HomeController")
    app.wait("visible", False, name="modeQueued")
    check.assertFalse(app.find("modeQueuedProgress").get("visible"))
    wait_until("the tunnel reconnects on the waiting mode", lambda: core_runs(session) == 3)
    app.wait("text", "Disconnect", name="connectButton")
    highlight_under(app, "mode:global", "the highlight never reached the waiting mode")
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def the_manual_proxy_dialog_copies_the_local_proxy_address(session):
    app = signed_in_home(session, CONNECT_EMAIL, CONNECT_PASSWORD)
    # Automatic proxy set-up turned off in the settings' Linux card, as stored on disk.
    app.click(name="homeSettingsButton")
    app.wait("current", "Settings", singleton="Navigator")
    app.wait("loading", False, name="settingsController")
    app.wait("visible", True, name="linuxAutoConfigureProxyRow")
    check.assertTrue(app.get("checked", name="linuxAutoConfigureProxyRow"))
    app.click(name="linuxAutoConfigureProxyRow")
    wait_until("the switch is stored off", lambda: stored_preferences(session).get("linuxAutoConfigureProxy") is False)
    app.click(name="settingsBackButton")
    app.wait("current", "Home", singleton="Navigator")

    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "Connect", name="connectButton")
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    port = proxy_port(latest_core(session, 1))

    # The dialog names the address the tunnel's local proxy listens on, selectable, with Copy.
    app.wait("visible", True, name="proxyAddressCopy")
    check.assertEqual(app.get("text", name="premiumDialogTitle"), "Manual Configuration Required")
    address = f"127.0.0.1:{port}"
    check.assertEqual(app.get("text", name="proxyAddressText"), address)
    check.assertTrue(app.get("selectByMouse", name="proxyAddressText"))
    app.click(name="proxyAddressCopy")
    shown = session.wait_for_message("Copied to clipboard")
    check.assertIn("success", [m["kind"] for m in shown["messages"] if m.get("text") == "Copied to clipboard"])
    # The dialog stays until the user is done with it.
    check.assertEqual(app.get("text", name="proxyAddressText"), address)
    app.click(name="premiumDialogAction0")
    app.wait("visible", False, name="premiumDialog")
    check.assertEqual(session.quit_app(), 0)


def stored_preferences(session):
    path = os.path.join(session.home, ".local/share/com.zelquist.quorbixnet/preferences.json")
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


@road(scenario="one_account.json")
def the_toolkit_licence_row_opens_the_toolkits_own_licence_page(session):
    app = signed_in_home(session, EMAIL, PASSWORD)
    open_account_tab(app)
    app.click(name="accountAbout")
    app.wait("current", "About", singleton="Navigator")
    app.click(name="aboutLicencesRow")
    app.wait("current", "Licences", singleton="Navigator")
    app.wait("visible", True, name="toolkitLicencesRow")
    app.click(name="toolkitLicencesRow")
    app.wait("visible", True, name="premiumDialogAction0")
    check.assertEqual(app.get("text", name="premiumDialogTitle"), "View licenses of all packages")
    page = app.get("text", name="premiumDialogMessage")
    lines = page.split("\n")
    check.assertEqual(lines[0], "QuorbixNet")
    check.assertTrue(lines[1].startswith("Version "), lines[:3])
    check.assertRegex(lines[2], r"^© \d{4} QuorbixNet\. All rights reserved\.$")
    check.assertRegex(page, r"\nQt 6\.\d+\.\d+ \(LGPL-3\.0\)")
    # The toolkit's licence itself, from the packaged licence list.
    check.assertIn("GNU LESSER GENERAL PUBLIC LICENSE", page)
    app.click(name="premiumDialogAction0")
    app.wait("visible", False, name="premiumDialog")
    check.assertEqual(app.get("current", singleton="Navigator"), "Licences")
    check.assertEqual(session.quit_app(), 0)


def rect(app, name):
    found = app.find(name)
    check.assertTrue(found["found"], name)
    return found["x"], found["y"], found["width"], found["height"]


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def proxy_advice_shown(app):
    return any(PROXY_ADVICE in m.get("text", "") for m in app.shown().get("messages", []))


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def the_system_proxy_advice_is_told_once_and_leaves_the_button_clear(session):
    app = signed_in_home(session, CONNECT_EMAIL, CONNECT_PASSWORD)
    app.wait("hasNode", True, singleton="HomeController")
    app.wait("text", "Connect", name="connectButton")
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    shown = session.wait_for_message(PROXY_ADVICE)
    check.assertEqual([m["kind"] for m in shown["messages"]], ["info"])
    # Drawn beside the button, never over it.
    app.wait("visible", True, name="snackbar")
    time.sleep(0.3)
    check.assertFalse(overlap(rect(app, "snackbar"), rect(app, "connectButton")),
                      f"{rect(app, 'snackbar')} over {rect(app, 'connectButton')}")

    # A reconnect of the same session says nothing more.
    app.wait("visible", False, name="snackbar")
    app.click(name="connectButton")
    app.wait("text", "Connect", name="connectButton")
    time.sleep(2.1)  # the button's cooldown
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    end = time.monotonic() + 5
    while time.monotonic() < end:
        check.assertFalse(proxy_advice_shown(app), "the advice came back on the reconnect")
        time.sleep(0.05)
    check.assertEqual(session.quit_app(), 0)


@road(scenario="one_account.json")
def rail_theme_language_updates_and_mode_chip(session):
    app = signed_in_home(session, EMAIL, PASSWORD)
    app.wait("refreshing", False, singleton="HomeController")

    # The status card's mode chip (shown once the settings are loaded) leads to the settings.
    app.wait("visible", True, name="modeChip")
    app.click(name="modeChip")
    app.wait("current", "Settings", singleton="Navigator")
    app.click(name="settingsBackButton")
    app.wait("current", "Home", singleton="Navigator")

    # The theme switches once its save has landed, and back again; the message line names the
    # setting and the choice, never a bare "Save".
    for mode, said in ((1, "Theme Mode: Dark Mode"), (0, "Theme Mode: Light Mode")):
        app.click(name=f"themeButton:{mode}")
        app.wait("themeMode", mode, singleton="AppTheme")
        session.wait_for_message(said)

    # A language chosen in the rail is saved and every text follows it; the message line says so.
    app.click(name="languageSelector")
    app.wait("visible", True, name="language:ru")
    app.click(name="language:ru")
    app.wait("settings", "Настройки", singleton="L10n")
    session.wait_for_message("Язык: Русский")
    app.click(name="languageSelector")
    app.wait("visible", True, name="language:en")
    app.click(name="language:en")
    app.wait("settings", "Settings", singleton="L10n")

    # Check Updates asks the release feed; the test reaches nothing off the loopback, so the failed
    # check is what the user is told.
    app.wait("visible", True, name="navCheckUpdates")
    app.click(name="navCheckUpdates")
    session.wait_for_message("Update Check Failed")
    check.assertEqual(session.quit_app(), 0)


CANNOT_OPEN = "Cannot open link. Please try again later."


def wait_until(what, condition, timeout=None):
    """Until the condition holds; a figure given is no deadline (the hang guard is)."""
    harness.wait_until(what, condition)


@road(scenario="one_account.json", browser=True)
def footer_links_open_only_the_configured_addresses(session):
    app = signed_in_home(session, EMAIL, PASSWORD)
    app.wait("visible", True, name="footerDisplay")
    licence = app.get("licenceAgreementUrl", name="footerDisplay")
    privacy = app.get("privacyPolicyUrl", name="footerDisplay")
    check.assertTrue(licence.startswith("https://") and privacy.startswith("https://"), (licence, privacy))
    check.assertNotEqual(licence, privacy)
    # Markup naming another address opens nothing and says nothing.
    app.invoke("openFooterLink", "https://elsewhere.example/", name="homeController")
    time.sleep(1)
    check.assertEqual(session.opened_urls(), [])
    check.assertFalse(any(CANNOT_OPEN in m.get("text", "") for m in app.shown().get("messages", [])))
    # Each configured link reaches the desktop's browser, as the one address it is handed, silently.
    app.invoke("openFooterLink", licence, name="homeController")
    wait_until("the browser opened the licence", lambda: session.opened_urls() == [licence])
    app.invoke("openFooterLink", privacy, name="homeController")
    wait_until("the browser opened the privacy policy", lambda: session.opened_urls() == [licence, privacy])
    check.assertFalse(any(CANNOT_OPEN in m.get("text", "") for m in app.shown().get("messages", [])))
    # Without a browser (nor a platform handler: the offscreen test platform has none) the user is
    # told to try again later.
    session.remove_browser()
    app.invoke("openFooterLink", licence, name="homeController")
    session.wait_for_message(CANNOT_OPEN)
    check.assertEqual(session.opened_urls(), [licence, privacy])
    check.assertEqual(session.quit_app(), 0)


class Listeners:
    """Two loopback nodes that answer a TCP connect, counting the connects each received."""
    def __init__(self):
        self.sockets = []
        self.connects = [0, 0]
        for i in range(2):
            s = socket.socket()
            s.bind((f"127.0.0.{i + 1}", 0))
            s.listen(16)
            s.settimeout(0.2)
            self.sockets.append(s)
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            for i, s in enumerate(self.sockets):
                try:
                    conn, _ = s.accept()
                    self.connects[i] += 1
                    conn.close()
                except (socket.timeout, OSError):
                    pass

    def close(self):
        self.running = False
        self.thread.join(5)
        for s in self.sockets:
            s.close()


LISTENERS = []


def loopback_nodes(scenario):
    """The account's two nodes answer on loopback listeners of this road."""
    own_ports(scenario)
    listeners = Listeners()
    LISTENERS.append(listeners)
    for i, node in enumerate(scenario["accounts"][0]["packages"][0]["node"]):
        node["address"] = f"127.0.0.{i + 1}"
        node["client_port"] = str(listeners.sockets[i].getsockname()[1])


@road(scenario="connect_account.json", scenario_edit=loopback_nodes)
def the_latency_test_tells_how_many_nodes_answered(session):
    listeners = LISTENERS[0]
    try:
        app = sign_in_with_node(session)
        open_server_list_as_a_list(app)
        app.click(name="serverListTestPing")
        app.wait("latencyStatus", "2 of 2 nodes answered", name="serverListController")
        app.wait("visible", True, name="serverListLatencyText")
        # The answers are the nodes' own: each listener was reached (by the rows or the batch).
        check.assertTrue(all(n > 0 for n in listeners.connects), f"connects {listeners.connects}")
        check.assertFalse(app.get("testingLatency", name="serverListController"))
        # A node tap closes the list; back home the application quits cleanly.
        app.click(name="node:Tokyo 1")
        app.wait("current", "Home", singleton="Navigator")
        check.assertEqual(session.quit_app(), 0)
    finally:
        listeners.close()


if __name__ == "__main__":
    raise SystemExit(harness.main())
