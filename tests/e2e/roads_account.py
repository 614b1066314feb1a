#!/usr/bin/env python3
"""Roads of an account that changes between two starts, and of what a sign-out leaves behind."""

import os
import subprocess
import time

import harness
from harness import check, road

PANEL_ENDPOINT = "/modules/servers/V2RaySocks/app_api.php"
EMAIL = "Road@Example.test"
PASSWORD = "right-horse-battery"
CREDENTIALS_CHANGED = "Your login credentials have changed. Please log in again."
ACCOUNT_CLOSED = "Your account has been closed."
SAVING_FAILED = "Changes can't be saved right now"


def sign_in(session, remember=True):
    harness.sign_in(session.automation, EMAIL, PASSWORD, remember=remember)


def panel_requests(session):
    return len([r for r in session.requests() if r["path"] == PANEL_ENDPOINT])


def held_secrets(session):
    """Which of the application's keyring entries exist."""
    entries = " ".join(session.keyring_entries())
    return {name for name in ("secure_email", "secure_password", "cache_blob_aes_key_v1") if name in entries}


def wait_for_store(session, predicate, what, timeout=harness.HANG_GUARD_S):
    end = time.monotonic() + timeout
    while True:
        entries = session.store_entries()
        if predicate(entries):
            return entries
        if time.monotonic() > end:
            raise AssertionError(f"the store never {what}; keys: {sorted(entries)}")
        time.sleep(0.1)


def signed_in_then_restarted_against(session, edit):
    """Signs in, quits, changes the account on the server and starts again."""
    sign_in(session)
    check.assertEqual(session.quit_app(), 0)
    check.assertEqual(held_secrets(session) >= {"secure_email", "secure_password"}, True)
    session.restart_server(edit)
    return session.start_app()


def assert_signed_out_for_good(session):
    check.assertEqual(held_secrets(session) & {"secure_email", "secure_password"}, set())
    check.assertEqual(session.quit_app(), 0)
    # The next start asks the server nothing: there is no account left to restore.
    before = panel_requests(session)
    app = session.start_app()
    app.wait("current", "Login", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)
    check.assertEqual(panel_requests(session), before)


@road(scenario="one_account.json")
def restart_after_password_changed_elsewhere(session):
    def change_password(scenario):
        scenario["accounts"][0]["password"] = "changed-on-the-website"

    app = signed_in_then_restarted_against(session, change_password)
    # The cached products show at once; the stored pair is checked and refused.
    session.wait_for_message(CREDENTIALS_CHANGED)
    app.wait("current", "Login", singleton="Navigator")
    assert_signed_out_for_good(session)


@road(scenario="one_account.json")
def restart_with_the_account_closed(session):
    def close_account(scenario):
        scenario["accounts"][0]["closed"] = True

    app = signed_in_then_restarted_against(session, close_account)
    session.wait_for_message(ACCOUNT_CLOSED)
    app.wait("current", "Login", singleton="Navigator")
    assert_signed_out_for_good(session)


@road(scenario="one_account.json")
def sign_out_leaves_no_product_cache(session):
    app = session.automation
    sign_in(session)
    entries = wait_for_store(session, lambda e: "products" in e, "stored the products")
    check.assertIn("cache_blob_aes_key_v1", held_secrets(session))
    check.assertIn("products_timestamp", entries)

    app.click(name="signOutButton")
    harness.confirm_dialog(app)  # "Are you sure you want to logout?"
    app.wait("current", "Login", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)
    left = session.store_entries()
    check.assertEqual(sorted(k for k in left if k.startswith("products") or k in ("selectedProduct", "selectedNode",
                                                                                 "currentUserEmail")), [])
    check.assertEqual(held_secrets(session), set())


@road(scenario="one_account.json")
def remember_me_off_is_forgotten_at_restart(session):
    sign_in(session, remember=False)
    wait_for_store(session, lambda e: "products" in e and "currentUserEmail" in e, "stored the session's account")
    check.assertEqual(session.quit_app(), 0)

    app = session.start_app()
    app.wait("current", "Login", singleton="Navigator")
    wait_for_store(session, lambda e: not any(k.startswith("products") or k in ("currentUserEmail", "selectedProduct")
                                              for k in e), "forgot the account")
    check.assertEqual(session.quit_app(), 0)
    left = session.store_entries()
    check.assertEqual(sorted(k for k in left if k.startswith("products") or k == "currentUserEmail"), [])


@road(scenario="signed_out.json")
def full_data_directory_is_told(session):
    # The application's data directories on a file system with no space left.
    session.quit_app()
    data_home = os.path.join(session.dir, "full")
    os.makedirs(data_home)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", data_home],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        raise harness.Skipped(f"a small file system cannot be mounted here ({mounted.stderr.strip()})")
    try:
        fd = os.open(os.path.join(data_home, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        app = session.start_app(extra_env={"XDG_DATA_HOME": data_home})
        app.wait("current", "Login", singleton="Navigator")
        session.wait_for_message(SAVING_FAILED)
        session.quit_app()
    finally:
        if session.app and session.app.running():
            session.app.stop()
        subprocess.run(["umount", "-l", data_home], capture_output=True)


if __name__ == "__main__":
    raise SystemExit(harness.main())
