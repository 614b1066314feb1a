#!/usr/bin/env python3
"""Roads of a user who signs in."""

import json
import os
import time

import harness
from harness import check, road

PANEL_ENDPOINT = "/modules/servers/V2RaySocks/app_api.php"
EMAIL = "Road@Example.test"
PASSWORD = "right-horse-battery"
WRONG = "wrong-horse-staple"


def sign_in(app, email, password):
    harness.sign_in(app, email, password, home=False)


@road(scenario="one_account.json")
def sign_in_wrong_and_right(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")

    sign_in(app, EMAIL, WRONG)
    app.wait("text", "Invalid email or password", name="loginError")
    check.assertEqual(app.get("current", singleton="Navigator"), "Login")
    check.assertEqual(len(session.wait_for_request(PANEL_ENDPOINT)), 1)

    sign_in(app, EMAIL, PASSWORD)
    app.wait("current", "Home", singleton="Navigator")
    check.assertEqual(app.shown()["page"], "Home")

    check.assertEqual(session.quit_app(), 0)
    received = session.requests()
    check.assertEqual(len([r for r in received if r["path"] == PANEL_ENDPOINT]), 2)
    # Neither password ever travelled in the clear, nor reached the application's log. The account
    # add-on API takes the credentials in its JSON body by contract (the notification poll asks it
    # once signed in); the sign-in itself sends them encoded.
    for r in received:
        if r["path"].startswith("/modules/addons/quorbixvpn_iap/endpoints/"):
            continue
        for secret in (PASSWORD, WRONG):
            check.assertNotIn(secret, r["query"] + r["body"], r["path"])
    with open(session.app_log, errors="replace") as f:
        log = f.read()
    for secret in (PASSWORD, WRONG):
        check.assertNotIn(secret, log)
    # Nor the e-mail address or the panel's request data.
    check.assertNotIn(EMAIL.lower(), log.lower())
    check.assertNotIn("data=", log)


def _wait_for_log(session, text, timeout=harness.HANG_GUARD_S, after_restart=False):
    end = time.monotonic() + timeout
    while True:
        with open(session.app_log, errors="replace") as f:
            log = f.read()
        # A restarted application adds to the log of its first run.
        if after_restart:
            log = log[log.rfind("Using cached products"):]
        if text in log:
            return
        if time.monotonic() > end:
            raise AssertionError(f"the application never logged {text!r}")
        time.sleep(0.1)


@road(scenario="one_account.json")
def restart_restores_from_fresh_cache(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    sign_in(app, EMAIL, PASSWORD)
    app.wait("current", "Home", singleton="Navigator")
    # The pair went into the keyring without its library.
    check.assertEqual(len(session.keyring_items("secure_password")), 1)
    check.assertEqual(harness.keyring_libraries(session.app.pid), set())
    check.assertEqual(session.quit_app(), 0)
    panel_requests = len([r for r in session.requests() if r["path"] == PANEL_ENDPOINT])
    check.assertEqual(panel_requests, 1)

    # A restart within the refresh interval shows the account from the product cache, then checks the
    # stored pair with the server once (a sign-in again) and stays home.
    app = session.start_app()
    app.wait("current", "Home", singleton="Navigator")
    _wait_for_log(session, "Using cached products")
    end = time.monotonic() + harness.HANG_GUARD_S
    while len([r for r in session.requests() if r["path"] == PANEL_ENDPOINT]) == panel_requests:
        check.assertLess(time.monotonic(), end, "the stored credentials were never checked")
        time.sleep(0.1)
    _wait_for_log(session, "[ProductService.saveProductState] Saving full products list", after_restart=True)
    check.assertEqual(app.get("current", singleton="Navigator"), "Home")
    check.assertEqual(harness.keyring_libraries(session.app.pid), set())
    check.assertEqual(session.quit_app(), 0)
    check.assertEqual(len([r for r in session.requests() if r["path"] == PANEL_ENDPOINT]), panel_requests + 1)


def _preferences(session):
    path = os.path.join(session.home, ".local/share/com.zelquist.quorbixnet/preferences.json")
    with open(path) as f:
        return json.load(f)


@road(scenario="one_account.json")
def sign_in_remembers_the_account(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    sign_in(app, EMAIL, PASSWORD)
    app.wait("current", "Home", singleton="Navigator")
    check.assertEqual(app.get("depth", singleton="Navigator"), 1)
    entries = " ".join(session.keyring_entries())
    check.assertIn("secure_email", entries)
    check.assertIn("secure_password", entries)
    check.assertEqual(session.quit_app(), 0)
    saved = json.loads(_preferences(session)["saved_credentials_v1"])
    check.assertEqual(saved[0]["email"].lower(), EMAIL.lower())
    check.assertTrue(json.loads(_preferences(session)["privacy_consent_record_v1"])["granted"])


def _all_inactive(scenario):
    for account in scenario["accounts"]:
        for package in account["packages"]:
            package["status"] = "Suspended"
            package.pop("node", None)


@road(scenario="one_account.json", scenario_edit=_all_inactive)
def inactive_account_sees_renewal_first(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    sign_in(app, EMAIL, PASSWORD)
    app.wait("current", "Renewal", singleton="Navigator")
    app.click(name="renewalClose")
    app.wait("current", "Home", singleton="Navigator")
    check.assertEqual(app.get("depth", singleton="Navigator"), 1)
    check.assertEqual(session.quit_app(), 0)


REGISTER_ENDPOINT = "/modules/addons/quorbixvpn_iap/endpoints/register.php"
NEW_EMAIL = "new.road@example.test"
NEW_PASSWORD = "fresh-horse-battery"


@road(scenario="registration.json")
def registration_sends_the_chosen_plan(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    app.click(name="registerTab")
    harness.allow_privacy_consent(app)
    app.wait("visible", True, name="planCard_1")
    app.click(name="planCard_1")
    app.wait("selectedProductId", "p-year", singleton="LoginScreenController")
    app.set_text("Ann", name="registerFirstName")
    app.set_text("Road", name="registerLastName")
    app.set_text(NEW_EMAIL, name="loginEmail")
    app.set_text(NEW_PASSWORD, name="loginPassword")
    app.set_text(NEW_PASSWORD, name="registerConfirmPassword")
    app.click(name="loginButton")

    sent = session.wait_for_request(REGISTER_ENDPOINT)
    check.assertEqual(len(sent), 1)
    body = json.loads(sent[0]["body"])
    check.assertEqual(body["email"], NEW_EMAIL)
    check.assertEqual(body["productId"], "p-year")
    check.assertEqual((body["firstName"], body["lastName"]), ("Ann", "Road"))
    # Registration leads to payment, not into the account: the page stays, the new pair is kept.
    app.wait("busy", False, singleton="LoginScreenController")
    check.assertEqual(app.get("current", singleton="Navigator"), "Login")
    check.assertIn("secure_email", " ".join(session.keyring_entries()))
    check.assertEqual(session.quit_app(), 0)
    with open(session.app_log, errors="replace") as f:
        log = f.read()
    check.assertNotIn(NEW_PASSWORD, log)
    # The sign-on link is handed to the desktop, never logged (the offscreen platform's own refusal to
    # open it is Qt's line, not ours).
    ours = [line for line in log.splitlines() if not line.startswith("This plugin does not support QPlatformServices::openUrl()")]
    check.assertFalse([line for line in ours if "dologin.php" in line])


RESET_REQUEST = "/modules/addons/quorbixvpn_iap/endpoints/password_reset_request.php"
RESET_CONFIRM = "/modules/addons/quorbixvpn_iap/endpoints/password_reset_confirm.php"
RESET_CODE = "246810"
CHANGED = "changed-horse-battery"


@road(scenario="password_reset.json")
def forgotten_password_is_reset_with_the_mailed_code(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    app.click(name="loginForgotPassword")
    app.wait("current", "PasswordReset", singleton="Navigator")
    app.set_text(EMAIL, name="resetEmail")
    app.click(name="resetSendCode")
    session.wait_for_request(RESET_REQUEST)
    app.wait("visible", True, name="resetCode")
    app.set_text(RESET_CODE, name="resetCode")
    app.click(name="resetNext")
    app.wait("visible", True, name="resetNewPassword")
    app.set_text(CHANGED, name="resetNewPassword")
    app.set_text(CHANGED, name="resetConfirmPassword")
    app.click(name="resetSubmit")
    sent = session.wait_for_request(RESET_CONFIRM)
    body = json.loads(sent[0]["body"])
    check.assertEqual((body["code"], body["newPassword"]), (RESET_CODE, CHANGED))

    # Back on the sign-in page the old password is refused and the new one signs in.
    app.wait("current", "Login", singleton="Navigator")
    sign_in(app, EMAIL, PASSWORD)
    app.wait("text", "Invalid email or password", name="loginError")
    sign_in(app, EMAIL, CHANGED)
    app.wait("current", "Home", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)
    with open(session.app_log, errors="replace") as f:
        log = f.read()
    for secret in (CHANGED, RESET_CODE):
        check.assertNotIn(secret, log)


if __name__ == "__main__":
    raise SystemExit(harness.main())
