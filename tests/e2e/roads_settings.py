#!/usr/bin/env python3
"""Roads of a connected user who changes settings: a rules change saved on the settings screen reaches
the running core (wide and narrow windows), the update card keeps another card's change, and a change
that Direct Priority refuses leaves the tunnel up."""

import json
import os
import socket
import time

import harness
from harness import check, road
from roads_connect import connect_from_home, latest_core, own_ports, sign_in_and_connect
from roads_tray import sign_in

SETTINGS_ENTRY = "navEntry:2"  # the shell's Settings entry (rail or drawer)
RECONNECTING = "Reconnecting to apply settings..."


def core_runs(session):
    return [e for e in session.core_events() if e["event"] == "start" and e["argv"][:1] == ["run"]]


def core_document(core):
    argv = core["argv"]
    with open(argv[argv.index("-c") + 1]) as f:
        return json.load(f)


def rule_set_tags(document):
    return [entry["tag"] for entry in document.get("route", {}).get("rule_set", [])]


def stored_settings(session):
    """The settings as the preferences file on disk holds them (one member per stored key)."""
    path = os.path.join(session.home, ".local/share/com.zelquist.quorbixnet/preferences.json")
    with open(path) as f:
        return json.load(f)


def wait_until(predicate, what, timeout=harness.HANG_GUARD_S):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError(f"never: {what}")
        time.sleep(0.1)


def saves_finished(session):
    """How many settings-screen saves have run to their end (the write and any reconnect)."""
    with open(session.app.log_path, errors="replace") as f:
        return f.read().count("[SettingsScreen.save] write result ")


def open_settings_from_the_shell(app):
    if not app.find(SETTINGS_ENTRY)["found"] or not app.find(SETTINGS_ENTRY).get("visible"):
        app.click(name="drawerButton")
        app.wait("visible", True, name=SETTINGS_ENTRY)
    app.click(name=SETTINGS_ENTRY)
    app.wait("current", "Settings", singleton="Navigator")
    app.wait("loading", False, name="settingsController")


def open_rules_tab(app, row):
    """Settings from the shell, on the rules tab once its row `row` shows."""
    open_settings_from_the_shell(app)
    app.click(name="settingsTab1")
    app.wait("visible", True, name=row)


def block_ads_and_save(session, resize_to=None):
    """On the rules tab: switch ad blocking on and Save; answers the new core run once connected again."""
    app = session.automation
    open_settings_from_the_shell(app)
    if resize_to:
        app.invoke("setWidth", resize_to, name="rootWindow")
        app.wait("width", resize_to, name="rootWindow")
    app.click(name="settingsTab1")
    app.wait("visible", True, name="blockAdsRow")
    check.assertFalse(app.get("checked", name="blockAdsRow"))
    app.click(name="blockAdsRow")
    app.wait("dirty", True, name="settingsController")
    app.click(name="settingsSaveButton")
    app.wait("current", "Home", singleton="Navigator")
    session.wait_for_message(RECONNECTING)
    wait_until(lambda: len(core_runs(session)) == 2, "the core runs the new document")
    app.wait("text", "Disconnect", name="connectButton")
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    return latest_core(session, 2)


def check_ads_reached_the_core(session, first, first_document, second):
    check.assertNotIn("geosite-category-ads-all", rule_set_tags(first_document))
    check.assertIn("geosite-category-ads-all", rule_set_tags(core_document(second)))
    check.assertTrue(stored_settings(session)["blockAds"])
    check.assertNotEqual(first["pid"], second["pid"])


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def rules_saved_in_a_wide_window_reach_the_core(session):
    first = sign_in_and_connect(session)
    first_document = core_document(first)  # the next run writes the same file
    second = block_ads_and_save(session)
    check_ads_reached_the_core(session, first, first_document, second)
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def rules_saved_in_a_narrow_window_reach_the_core(session):
    first = sign_in_and_connect(session)
    first_document = core_document(first)
    # Opened from the rail, saved once the window is 700 px wide: the page hands the settings back.
    second = block_ads_and_save(session, resize_to=700)
    check_ads_reached_the_core(session, first, first_document, second)
    check.assertEqual(session.quit_app(), 0)


def sync_uploads(session):
    uploads = []
    for r in session.requests():
        if not r["path"].endswith("/user_settings.php"):
            continue
        body = r.get("json") or r.get("body")
        if isinstance(body, str):
            try:
                body = json.loads(body)
            except ValueError:
                continue
        if isinstance(body, dict) and body.get("action") == "upload":
            uploads.append(body.get("settings", {}))
    return uploads


@road(scenario="connect_account.json")
def update_card_keeps_a_notification_switch_turned_off(session):
    sign_in(session)
    app = session.automation
    open_settings_from_the_shell(app)
    app.click(name="settingsTab2")
    app.wait("visible", True, name="showNotificationsOnRefreshRow")
    check.assertTrue(app.get("checked", name="showNotificationsOnRefreshRow"))
    uploads_before = len(sync_uploads(session))
    app.click(name="showNotificationsOnRefreshRow")
    wait_until(lambda: stored_settings(session).get("showNotificationsOnRefresh") is False, "the switch is stored off")
    # The period: 24 hours (the fifth choice).
    app.invoke("setIntervalIndex", 4, name="updateSettingsCardController")
    wait_until(lambda: stored_settings(session).get("refreshInterval") == "24h", "the period is stored")
    stored = stored_settings(session)
    check.assertFalse(stored["showNotificationsOnRefresh"])
    check.assertEqual(stored["refreshInterval"], "24h")
    check.assertFalse(app.get("checked", name="showNotificationsOnRefreshRow"))
    app.click(name="settingsBackButton")
    app.wait("current", "Home", singleton="Navigator")
    wait_until(lambda: any(u.get("refreshInterval") == "24h" for u in sync_uploads(session)[uploads_before:]),
               "an upload carries the period")
    check.assertEqual(session.quit_app(), 0)
    # All the account received, the application gone: exactly one upload carries both changes, it is
    # the last, and nothing after the switch puts it back.
    after = sync_uploads(session)[uploads_before:]
    both = [u for u in after if u.get("showNotificationsOnRefresh") is False and u.get("refreshInterval") == "24h"]
    check.assertEqual(len(both), 1, after)
    check.assertEqual(after[-1], both[0])
    check.assertTrue(all(u.get("showNotificationsOnRefresh") is False for u in after), after)


def with_direct_priority(scenario):
    own_ports(scenario)
    scenario["remoteConfig"]["config"].setdefault("features", {})["direct_priority_mode_enabled_default"] = {
        "value": True, "force_override": False, "type": "boolean"}


@road(scenario="connect_account.json", core=True, scenario_edit=with_direct_priority)
def a_refused_direct_priority_document_keeps_the_tunnel(session):
    sign_in(session)
    app = session.automation
    app.wait("hasNode", True, singleton="HomeController")
    # Direct Priority on the rules tab, confirmed and saved while disconnected: the next connect uses it.
    open_rules_tab(app, "rulesDirectPriorityRow")
    app.click(name="rulesDirectPriorityRow")
    app.wait("visible", True, name="premiumDialog")
    check.assertIn("Enable", app.get("text", name="premiumDialogAction1"))
    app.click(name="premiumDialogAction1")
    app.wait("checked", True, name="rulesDirectPriorityRow")
    app.click(name="settingsSaveButton")
    app.wait("current", "Home", singleton="Navigator")
    wait_until(lambda: stored_settings(session).get("directPriority") is True, "Direct Priority is stored")
    # The confirmation fades out over its closing transition; a tap waits until it has gone.
    app.wait("visible", False, name="premiumDialog")
    app.wait("text", "Connect", name="connectButton")
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    first = latest_core(session, 1)
    check.assertIn("geosite-geolocation-!cn", rule_set_tags(core_document(first)))

    # Custom rules replace the rule sets Direct Priority needs: the new document is refused.
    open_rules_tab(app, "useCustomRulesRow")
    app.click(name="useCustomRulesRow")
    app.click(name="addCustomRuleUrlButton")
    app.wait("visible", True, name="customRuleUrlField")
    app.set_text("https://rules.example.test/geosite/custom.srs", name="customRuleUrlField")
    app.click(name="customRuleUrlAdd")
    app.click(name="settingsSaveButton")
    app.wait("current", "Home", singleton="Navigator")
    shown = session.wait_for_message("customRulesConflict")
    check.assertFalse(any("VPN connection failed" in m.get("text", "") for m in shown.get("messages", [])), shown)

    # Stored as saved; the tunnel stays up on the old document: no second run, the first alive.
    wait_until(lambda: stored_settings(session).get("useCustomRules") is True, "custom rules are stored")
    time.sleep(1)
    check.assertEqual(len(core_runs(session)), 1)
    check.assertNotIn("signal", [e["event"] for e in session.core_events() if e.get("pid") == first["pid"]])
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    check.assertEqual(app.get("text", name="connectButton"), "Disconnect")
    check.assertEqual(session.quit_app(), 0)




@road(scenario="connect_account.json", core=True, scenario_edit=own_ports)
def a_connect_made_while_the_save_finishes_starts_once_on_the_saved_rules(session):
    sign_in(session)
    app = session.automation
    app.wait("hasNode", True, singleton="HomeController")
    open_rules_tab(app, "blockAdsRow")
    app.click(name="blockAdsRow")
    app.wait("dirty", True, name="settingsController")
    app.click(name="settingsSaveButton")
    app.wait("current", "Home", singleton="Navigator")
    # Connect as soon as the change is on disk: the save is still finishing (the sync's markers).
    wait_until(lambda: stored_settings(session).get("blockAds") is True, "ad blocking is stored")
    app.click(name="connectButton")
    app.wait("text", "Disconnect", name="connectButton")
    wait_until(lambda: saves_finished(session) >= 1, "the save has ended")

    # One connect, on the saved rules; the save reconnected nothing.
    runs = core_runs(session)
    check.assertEqual(len(runs), 1, runs)
    check.assertIn("geosite-category-ads-all", rule_set_tags(core_document(runs[0])))
    check.assertNotIn("signal", [e["event"] for e in session.core_events() if e.get("pid") == runs[0]["pid"]])
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    check.assertEqual(session.quit_app(), 0)


@road(scenario="connect_account.json", core=True, scenario_edit=own_ports, tray_shell=True)
def a_save_after_the_tray_restarted_the_tunnel_on_the_same_settings_reconnects_nothing(session):
    session.tray_item()
    sign_in(session)
    app = session.automation
    first = connect_from_home(session, 1)
    # The settings open (their baseline: this mode); the tray then switches the mode, which stores it
    # and restarts the tunnel on it; the open page follows the store.
    open_settings_from_the_shell(app)
    # The mode submenu is named after the mode in force; its two rows are one level deeper.
    named = [e for e in session.tray_menu() if e["label"] in ("PAC Mode", "Global Mode")]
    rows = [e for e in named if e["depth"] == max(n["depth"] for n in named)]
    other = [e["label"] for e in rows if not e["checked"]]
    check.assertEqual(len(other), 1, named)
    session.tray_click(other[0])
    wait_until(lambda: len(core_runs(session)) == 2, "the tray restarted the tunnel")
    app.wait("vpnState", "connected", singleton="HomeController")
    second = core_runs(session)[1]
    check.assertNotEqual(first["pid"], second["pid"])

    # Save: the tunnel already runs what is saved, so nothing is torn down or started again.
    app.click(name="settingsSaveButton")
    app.wait("current", "Home", singleton="Navigator")
    wait_until(lambda: saves_finished(session) >= 1, "the save has ended")
    check.assertEqual(len(core_runs(session)), 2, core_runs(session))
    check.assertNotIn("signal", [e["event"] for e in session.core_events() if e.get("pid") == second["pid"]])
    check.assertEqual(app.get("vpnState", singleton="HomeController"), "connected")
    check.assertEqual(session.quit_app(), 0)


def with_unreachable_remote_rule_sets(scenario):
    """The served rule-set address is a loopback port nobody listens on: the core's download fails."""
    own_ports(scenario)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    config = scenario["remoteConfig"]["config"]
    config.setdefault("rules", {})["base_url"] = {
        "value": f"http://127.0.0.1:{closed}/rules", "force_override": False, "type": "string"}
    # Rule mode by default: the document routes by rule sets.
    config.setdefault("mode", {})["proxy_type_default"] = {"value": 0, "force_override": False, "type": "integer"}


@road(scenario="connect_account.json", core=True, scenario_edit=with_unreachable_remote_rule_sets, tray_shell=True)
def tray_connect_without_the_remote_rule_sets_comes_up_on_the_shipped_sets(session):
    session.tray_item()
    sign_in(session)
    app = session.automation
    # Remote rule sets on, saved while disconnected.
    open_rules_tab(app, "useRemoteRuleSetsRow")
    check.assertFalse(app.get("checked", name="useRemoteRuleSetsRow"))
    app.click(name="useRemoteRuleSetsRow")
    app.wait("dirty", True, name="settingsController")
    app.click(name="settingsSaveButton")
    app.wait("current", "Home", singleton="Navigator")
    wait_until(lambda: stored_settings(session).get("useRemoteRuleSets") is True, "remote rule sets are stored on")
    wait_until(lambda: saves_finished(session) >= 1, "the save has ended")

    # Connect from the tray: the core cannot fetch the remote sets, the shipped ones bring it up.
    session.tray_click("Connect • Disconnected")
    session.wait_for_message("Remote rule sets unavailable. Using bundled local rule sets.")
    app.wait("vpnState", "connected", singleton="HomeController")
    runs = core_runs(session)
    check.assertEqual(len(runs), 2, runs)
    document = core_document(runs[-1])
    rule_sets = document.get("route", {}).get("rule_set", [])
    check.assertTrue(rule_sets, document.get("route"))
    check.assertEqual([r["tag"] for r in rule_sets if r.get("type") == "remote"], [])
    # The user's choice stays stored: only the running document fell back.
    check.assertTrue(stored_settings(session)["useRemoteRuleSets"])
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
