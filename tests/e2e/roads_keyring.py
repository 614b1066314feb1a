#!/usr/bin/env python3
"""Roads with the real gnome-keyring-daemon misbehaving under the application: a keyring that dies
while signed in, and a locked keyring whose unlock prompt nobody answers for a long while. The
login keyring is locked by a password; the prompter on the private bus is the test's own."""

import time

import harness
from harness import check, road

EMAIL = "Road@Example.test"
PASSWORD = "right-horse-battery"
KEYRING_PASSWORD = "keyring-journey-7f3e"
CLEAR_FAILED = "The keyring could not be cleared of the account you signed out of."
WAITING_FOR_UNLOCK = "Waiting for the keyring to be unlocked."


def account_secrets(session):
    """Which of the account's own keyring entries exist."""
    entries = " ".join(session.keyring_entries())
    return {name for name in ("secure_email", "secure_password") if name in entries}


# Killed while signed in, then a sign-out: the person is told the keyring could not be cleared, and
# the next start (the keyring back, its file as it was) removes the account before anything reads
# it: it shows the sign-in page and the keyring holds nothing of the account.
@road(scenario="one_account.json", keyring_password=KEYRING_PASSWORD)
def a_sign_out_while_the_keyring_is_dead_is_finished_at_the_next_start(session):
    app = session.automation
    harness.sign_in(app, EMAIL, PASSWORD)
    harness.wait_until("the account is in the keyring", lambda: account_secrets(session) == {"secure_email", "secure_password"})

    session.kill_keyring()
    app.click(name="signOutButton")
    harness.confirm_dialog(app)
    app.wait("current", "Login", singleton="Navigator")
    session.wait_for_message(CLEAR_FAILED)
    harness.wait_until("the sign-out is recorded as unfinished",
                       lambda: session.store_entries().get("pendingKeyringClear") == "true")
    check.assertEqual(session.quit_app(), 0)

    session.start_keyring()
    check.assertEqual(account_secrets(session), {"secure_email", "secure_password"})  # the dead keyring kept them
    app = session.start_app()
    app.wait("current", "Login", singleton="Navigator")
    harness.wait_until("the keyring holds nothing of the account", lambda: account_secrets(session) == set())
    harness.wait_until("the unfinished sign-out is done",
                       lambda: "pendingKeyringClear" not in session.store_entries()
                       and session.store_entries().get("pendingSignOut") != "true")
    time.sleep(1)  # nothing signs the account back in afterwards
    check.assertEqual(app.get("current", singleton="Navigator"), "Login")
    check.assertEqual(session.quit_app(), 0)


# A locked keyring at start, its unlock prompt left unanswered for 40 s: nothing withdraws it, the
# keyring stays up, the window says it waits for the keyring to be unlocked; the answer then opens
# home. (The wait is real time: it is the real keyring's prompt.)
@road(scenario="one_account.json", keyring_password=KEYRING_PASSWORD)
def a_locked_keyring_at_start_waits_for_the_persons_answer(session):
    app = session.automation
    harness.sign_in(app, EMAIL, PASSWORD)
    harness.wait_until("the account is in the keyring", lambda: account_secrets(session) == {"secure_email", "secure_password"})
    check.assertEqual(session.quit_app(), 0)

    session.lock_keyring()
    check.assertTrue(session.keyring_locked())
    app = session.start_app()
    check.assertEqual(session.prompter_line(), "prompt password")
    app.wait("visible", True, name="keyringWaitLine")
    start = time.monotonic()
    while time.monotonic() - start < 40:
        check.assertTrue(session.keyring.running(), "the keyring went down while its prompt was up")
        check.assertTrue(app.get("visible", name="keyringWaitLine"))
        check.assertIn(WAITING_FOR_UNLOCK, app.get("text", name="keyringWaitText"))
        check.assertNotEqual(app.get("current", singleton="Navigator"), "Login")
        time.sleep(2)
    check.assertTrue(session.keyring_locked())

    session.prompter_say("answer " + KEYRING_PASSWORD)
    app.wait("current", "Home", singleton="Navigator")
    check.assertEqual(app.get("visible", name="keyringWaitLine"), False)
    check.assertFalse(session.keyring_locked())
    check.assertTrue(session.keyring.running())
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
