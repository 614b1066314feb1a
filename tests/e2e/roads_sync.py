#!/usr/bin/env python3
"""Roads of settings that follow the account between two devices."""

import json
import os
import time

import harness
from harness import check, road

EMAIL = "Road@Example.test"
PASSWORD = "right-horse-battery"
SYNC_ENDPOINT = "/modules/addons/quorbixvpn_iap/endpoints/user_settings.php"


def sign_in(app):
    harness.sign_in(app, EMAIL, PASSWORD)


def uploads(session):
    out = []
    for r in session.requests():
        if r["path"] != SYNC_ENDPOINT:
            continue
        try:
            body = json.loads(r["body"])
        except ValueError:
            continue
        if body.get("action") == "upload":
            out.append(body)
    return out


def wait_for_upload(session, predicate, what, after=0, timeout=harness.HANG_GUARD_S):
    """The first upload after the given count whose settings the predicate accepts."""
    end = time.monotonic() + timeout
    while True:
        sent = uploads(session)[after:]
        for body in sent:
            if predicate(body["settings"]):
                return body
        if time.monotonic() > end:
            raise AssertionError(f"the account never received {what}; uploads: {[b['settings'].get('themeMode') for b in sent]}")
        time.sleep(0.1)


def start_second_device(session):
    """Another installation: its own home, D-Bus session and keyring, against the same account service."""
    second = harness.Session(session.name + "-second-device")
    second.make_dirs()
    second.overlay = session.overlay
    second.origin = session.origin
    second._start_bus_and_keyring()
    second.start_app()
    return second


def theme_shown(app, mode):
    app.wait("selected", True, name=f"themeButton:{mode}")


@road(scenario="one_account.json")
def settings_follow_the_account_to_a_second_device(session):
    first = session.automation
    sign_in(first)
    # The first device picks the dark theme: its copy goes to the account.
    first.click(name="themeButton:1")
    theme_shown(first, 1)
    wait_for_upload(session, lambda s: s.get("themeMode") == 1, "the dark theme")

    device = start_second_device(session)
    second = device.automation
    try:
        sign_in(second)
        # The second device picks a language: its first upload meets the account's copy and takes the
        # first device's theme with it.
        before = len(uploads(session))
        second.click(name="languageSelector")
        second.click(name="language:ja")
        theme_shown(second, 1)
        wait_for_upload(session, lambda s: s.get("themeMode") == 1 and s.get("languagePreference") == "ja",
                        "the second device's language with the first device's theme", after=before)

        # Both change the theme, one after the other, without seeing the other's change first: each
        # merge keeps the edit made on its own device and takes the other side's other changes.
        before = len(uploads(session))
        first.click(name="themeButton:0")
        theme_shown(first, 0)
        wait_for_upload(session, lambda s: s.get("themeMode") == 0 and s.get("languagePreference") == "ja",
                        "the first device's light theme merged with the second device's language", after=before)

        before = len(uploads(session))
        second.click(name="themeButton:2")
        theme_shown(second, 2)
        last = wait_for_upload(session, lambda s: s.get("themeMode") == 2, "the second device's system theme", after=before)
        check.assertEqual(last["settings"]["languagePreference"], "ja")
        check.assertEqual(device.quit_app(), 0)
    except BaseException:
        device.save_failure()
        device.print_app_log()
        raise
    finally:
        device.close()
    check.assertEqual(session.quit_app(), 0)


PUSH_DOMAIN = "push.apple.example.test"  # one of the build configuration's push-service suffixes


def account_synced_rules_shadowing_push(scenario):
    """Another device already synced rules that send a push-service domain direct, with push traffic proxied."""
    scenario["accounts"][0]["syncedSettings"] = {
        "enableDomainRules": True,
        "proxyApplePush": True,
        "domainRules": [{"domain": PUSH_DOMAIN, "action": "direct"}, {"domain": "example.org", "action": "proxy"}],
    }


@road(scenario="one_account.json", scenario_edit=account_synced_rules_shadowing_push)
def synced_rules_that_keep_push_traffic_off_the_proxy_are_warned_of(session):
    app = session.automation
    sign_in(app)
    # The first sign-in here takes the account's copy; its rules are told as they stand.
    session.wait_for_message(f"Synced domain rules ({PUSH_DOMAIN}) may block Apple Push Notifications (APNs), "
                             "especially in China.")
    with open(os.path.join(session.home, ".local/share/com.zelquist.quorbixnet/preferences.json")) as f:
        stored = json.load(f)
    check.assertEqual(json.loads(stored["domainRulesJson"])[0], {"domain": PUSH_DOMAIN, "action": "direct"})
    check.assertEqual(session.quit_app(), 0)


ACCOUNT_TAB = "settingsTab3"


def stored_preferences(session):
    with open(os.path.join(session.home, ".local/share/com.zelquist.quorbixnet/preferences.json")) as f:
        return json.load(f)


def sync_actions(session, action):
    out = []
    for r in session.requests():
        if r["path"] != SYNC_ENDPOINT:
            continue
        try:
            body = json.loads(r["body"])
        except ValueError:
            continue
        if body.get("action") == action:
            out.append(body)
    return out


def open_account_sync_and_download(app):
    """Settings, the Account tab, Sync settings, and Download in its question."""
    app.click(name="homeSettingsButton")
    app.wait("current", "Settings", singleton="Navigator")
    app.click(name=ACCOUNT_TAB)
    app.wait("visible", True, name="accountSyncSettings")
    app.click(name="accountSyncSettings")
    app.wait("visible", True, name="premiumDialogAction1")
    check.assertEqual(app.get("text", name="premiumDialogAction1"), "Download")
    app.click(name="premiumDialogAction1")


@road(scenario="one_account.json")
def a_download_from_an_account_without_a_copy_says_there_is_none(session):
    app = session.automation
    sign_in(app)
    downloads_before = len(sync_actions(session, "download"))
    open_account_sync_and_download(app)
    session.wait_for_message("No synced settings found")
    check.assertGreater(len(sync_actions(session, "download")), downloads_before)
    # What this device remembers: the account holds nothing, and no synced base was written.
    stored = stored_preferences(session)
    metadata = json.loads(stored["user_settings_account_metadata_v1"])
    check.assertEqual(metadata.get("baseState"), "absent")
    check.assertNotIn("lastSynced", metadata)
    check.assertEqual(json.loads(stored["user_settings_last_sync_attempt"])["result"], "no_remote")
    check.assertEqual(uploads(session), [])
    check.assertEqual(session.quit_app(), 0)


def account_gets_a_copy_later(scenario):
    """The account starts without a copy; another device uploads a dark theme when the road says so.
    Each road gets its own local proxy port and no core controller (as the connect roads do)."""
    import roads_connect
    roads_connect.own_ports(scenario)
    scenario["accounts"][0]["syncedSettingsNext"] = {"themeMode": 1}


def upload_from_another_device(session):
    import ssl
    import urllib.request
    context = ssl._create_unverified_context()  # the fake service's own test certificate
    with urllib.request.urlopen(session.origin + "/__control/user_settings/next", context=context, timeout=10) as answer:
        check.assertEqual(answer.status, 200)


@road(scenario="connect_account.json", core=True, scenario_edit=account_gets_a_copy_later)
def a_download_deferred_while_connected_follows_when_the_core_dies(session):
    import signal
    import roads_connect
    app = session.automation
    core = roads_connect.sign_in_and_connect(session)
    upload_from_another_device(session)
    # Asked for while the tunnel runs, the download waits for the disconnect.
    downloads_before = len(sync_actions(session, "download"))
    open_account_sync_and_download(app)
    session.wait_for_message("Connected — settings will apply after you disconnect")
    check.assertEqual(stored_preferences(session).get("user_settings_download_pending_while_connected"), True)
    check.assertNotEqual(stored_preferences(session).get("themeMode"), 1)
    after_deferral = len(sync_actions(session, "download"))
    check.assertGreater(after_deferral, downloads_before)

    # The core dies under the tunnel; nobody taps Disconnect, and the settings page stays open.
    os.kill(core["pid"], signal.SIGKILL)
    roads_connect.wait_gone(core["pid"])
    app.wait("vpnState", "disconnected", singleton="HomeController")
    # The deferred download runs as soon as the tunnel is down: the account's theme is applied.
    theme_shown(app, 1)
    check.assertGreater(len(sync_actions(session, "download")), after_deferral)
    check.assertEqual(stored_preferences(session).get("themeMode"), 1)
    # The download settles after the apply: the deferred marker goes, and the attempt is recorded applied.
    end = time.monotonic() + harness.HANG_GUARD_S
    while True:
        stored = stored_preferences(session)
        attempt = json.loads(stored.get("user_settings_last_sync_attempt", "{}")).get("result")
        if attempt == "applied" and "user_settings_download_pending_while_connected" not in stored:
            break
        if time.monotonic() > end:
            raise AssertionError(f"the deferred download never settled: last attempt {attempt!r}, "
                                 f"marker {stored.get('user_settings_download_pending_while_connected')!r}")
        time.sleep(0.05)
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
