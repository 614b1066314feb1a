#!/usr/bin/env python3
"""Roads of a signed-in user choosing files on a desktop without the portal's file chooser: the
toolkit's own dialog opens, is driven as a person would (its rows and buttons by name) and each
request ends as the user chose."""

import json
import os
import subprocess
import time

import harness
from harness import check, road
from roads_screens import open_account_tab, signed_in_home
from roads_sign_in import EMAIL, PASSWORD

PORTAL = "org.freedesktop.portal.Desktop"
TICKETS = "/modules/addons/quorbixvpn_iap/endpoints/tickets.php"
NAV_SUPPORT_TICKETS = "navEntry:4"
PREFERENCES = ".local/share/com.zelquist.quorbixnet/preferences.json"
ATTACHMENT = b"\x89PNG\r\n\x1a\n what the screen showed"


def bus_names(session, method):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                          "org.freedesktop.DBus." + method], env=session._base_env(), capture_output=True,
                         text=True)
    check.assertEqual(out.returncode, 0, out.stderr)
    return out.stdout


def assert_no_portal(session):
    """The private bus neither has nor could start the desktop portal."""
    check.assertNotIn(PORTAL, bus_names(session, "ListNames"))
    check.assertNotIn(PORTAL, bus_names(session, "ListActivatableNames"))


def stored_settings(session):
    with open(os.path.join(session.home, PREFERENCES)) as f:
        return json.load(f)


def wait_stored(session, key, value):
    end = time.monotonic() + harness.HANG_GUARD_S
    while True:
        stored = stored_settings(session)
        if stored.get(key) == value:
            return
        if time.monotonic() > end:
            raise AssertionError(f"{key} is {stored.get(key)!r} on disk, not {value!r}")
        time.sleep(0.1)


def dialog_action(app, label):
    """Taps the button of the open dialog that reads `label`."""
    end = time.monotonic() + harness.HANG_GUARD_S
    while True:
        dialogs = app.shown()["dialogs"]
        if dialogs and label in dialogs[0]["actions"]:
            index = dialogs[0]["actions"].index(label)
            app.wait("visible", True, name=f"premiumDialogAction{index}")
            # A dialog that is still fading out takes no tap: wait for the one that asks.
            app.wait("enabled", True, name=f"premiumDialogAction{index}")
            app.click(name=f"premiumDialogAction{index}")
            return
        if time.monotonic() > end:
            raise AssertionError(f"no dialog with {label!r}: {dialogs}")
        time.sleep(0.1)


def toolkit_dialog(app):
    app.wait("visible", True, name="toolkitFileDialogAccept")


def pick_row(app, file_name):
    """Taps the toolkit dialog's row of `file_name` (the rows list the shown folder)."""
    end = time.monotonic() + harness.HANG_GUARD_S
    while True:
        for index in range(20):
            row = f"fileDialogDelegate{index}"
            if not app.find(row)["found"]:
                break
            if app.get("fileName", name=row) == file_name:
                app.click(name=row)
                return
        if time.monotonic() > end:
            raise AssertionError(f"no row of {file_name} in the toolkit's file dialog")
        time.sleep(0.2)


def import_file(session, file_name):
    app = session.automation
    app.click(name="accountImportExport")
    dialog_action(app, "Import")
    dialog_action(app, "Import")  # the confirmation that the file replaces the settings
    toolkit_dialog(app)
    pick_row(app, file_name)
    app.click(name="toolkitFileDialogAccept")
    session.wait_for_message("Settings imported")


@road(scenario="one_account.json")
def files_without_a_portal_import_attach_export_and_import_again(session):
    app = signed_in_home(session, EMAIL, PASSWORD)
    assert_no_portal(session)
    # The shown folder is the home directory (no Documents folder here).
    with open(os.path.join(session.home, "from-the-other-laptop.json"), "w") as f:
        json.dump({"app": "quorbixnet", "type": "quorbixnet-settings", "schemaVersion": 1,
                   "settings": {"dns1": "9.9.9.9"}}, f)
    with open(os.path.join(session.home, "screen.png"), "wb") as f:
        f.write(ATTACHMENT)

    # Import: the file's settings are stored.
    open_account_tab(app)
    import_file(session, "from-the-other-laptop.json")
    wait_stored(session, "dns1", "9.9.9.9")

    # A new ticket's attachment: picked in the dialog, listed in the draft, sent with the ticket.
    app.click(name="settingsBackButton")
    app.wait("current", "Home", singleton="Navigator")
    app.click(name=NAV_SUPPORT_TICKETS)
    app.wait("current", "SupportTickets", singleton="Navigator")
    app.click(name="newTicketButton")
    app.wait("current", "NewTicket", singleton="Navigator")
    app.wait("visible", True, name="new-ticket-add-attachment")
    app.click(name="new-ticket-add-attachment")
    toolkit_dialog(app)
    pick_row(app, "screen.png")
    app.click(name="toolkitFileDialogAccept")
    app.wait("visible", True, name="remove-attachment-screen.png")
    app.set_text("The tile shows the wrong node", name="new-ticket-subject-field")
    app.set_text("After picking Tokyo the tile still reads Auto Select; a screenshot is attached.",
                 name="new-ticket-message-field")
    app.click(name="new-ticket-submit-button")
    sent = [r for r in session.wait_for_request(TICKETS)]
    end = time.monotonic() + harness.HANG_GUARD_S
    while not any("screen.png" in r.get("body", "") for r in sent):
        if time.monotonic() > end:
            raise AssertionError("the ticket was not sent with its attachment")
        time.sleep(0.2)
        sent = [r for r in session.requests() if r["path"] == TICKETS]

    # Export: the proposed name is kept, the file holds the stored settings.
    app.wait("current", "SupportTickets", singleton="Navigator")
    app.click(name="pageBackButton")
    app.wait("current", "Home", singleton="Navigator")
    open_account_tab(app)
    app.click(name="accountImportExport")
    dialog_action(app, "Export")
    dialog_action(app, "All settings")
    toolkit_dialog(app)
    proposed = app.get("text", name="fileNameTextField")
    check.assertTrue(proposed.endswith(".json"), proposed)
    app.click(name="toolkitFileDialogAccept")
    session.wait_for_message("Settings exported")
    exported = os.path.join(session.home, proposed)
    with open(exported) as f:
        document = json.load(f)
    check.assertEqual(document["settings"]["dns1"], "9.9.9.9")

    # Import again, the exported file changed by hand: the change is what is stored now.
    document["settings"]["dns1"] = "1.1.1.1"
    with open(exported, "w") as f:
        json.dump(document, f)
    import_file(session, proposed)
    wait_stored(session, "dns1", "1.1.1.1")
    app.click(name="settingsBackButton")
    app.wait("current", "Home", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
