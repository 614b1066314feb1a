#!/usr/bin/env python3
"""Roads of what the account service sends: its strings are shown as they are written and make the
client fetch nothing, and the secrets it hands over reach no file the client keeps and no output."""

import os
import re
import time

import harness
from harness import check, road
from roads_connect import Target, connect_from_home, latest_core, own_ports
from roads_nodes import open_server_list_as_a_list, wait_found

EMAIL = "road@example.test"
PASSWORD = "right-horse-battery"

# A page the service's strings may name as an image: every request it receives is a fetch the
# client made because of them.
_PROBE = None


def probe():
    global _PROBE
    if _PROBE is None:
        _PROBE = Target()
    return _PROBE


def markup(field):
    """A server string that a rich text item would read as an image and a bold word."""
    return f'<img src="http://127.0.0.1:{probe().port}/{field}.png"><b>{field}</b>'


def plant_markup(scenario):
    account = scenario["accounts"][0]
    package = account["packages"][0]
    package["package_name"] = markup("package")
    package["node"][0]["name"] = markup("node")
    invoice = account["invoices"][0]
    invoice["notes"] = markup("invoiceNotes")
    invoice["lineitems"] = [{"description": markup("lineItem"), "amount": "9.99", "taxed": 0}]
    account["tickets"] = [{
        "id": 70, "subject": markup("subject"), "status": "Open", "name": markup("openingAuthor"),
        "deptname": markup("ticketDepartment"), "message": "<p>Opening</p>" + markup("openingBody"),
        "replies": [{"replyid": 7001, "name": markup("replyAuthor"), "message": "<p>Reply</p>" + markup("replyBody"),
                     "date": "2025-03-02 09:00:00", "admin": "1"}]}]
    scenario["departments"] = [{"id": 1, "name": "Billing"}, {"id": 2, "name": markup("department")}]
    announcement = scenario["announcements"][0]
    announcement["title"] = markup("announcementTitle")
    announcement["announcement"] = "<p>Body</p>" + markup("announcementBody")


def refused_view_requests(session):
    with open(session.app_log, errors="replace") as f:
        return [line for line in f if "[ViewNetwork" in line]


@road(scenario="account_pages.json", scenario_edit=plant_markup)
def outside_text_is_shown_as_written_and_fetches_nothing(session):
    app = session.automation
    try:
        harness.sign_in(app, EMAIL, PASSWORD)
        # The home screen names the package; the server list its node.
        open_server_list_as_a_list(app)
        wait_found(app, "node:" + markup("node"))
        app.click(name="navEntry:0")
        app.wait("current", "Home", singleton="Navigator")

        # An invoice: its line item and notes.
        app.click(name="navEntry:3")
        app.wait("current", "Invoices", singleton="Navigator")
        app.wait("visible", True, name="invoiceRow0")
        app.click(name="invoiceRow0")
        app.wait("current", "InvoiceDetail", singleton="Navigator")
        app.wait("visible", True, name="invoiceNotes")
        app.click(name="pageBackButton")
        app.wait("current", "Invoices", singleton="Navigator")
        app.click(name="pageBackButton")
        app.wait("current", "Home", singleton="Navigator")

        # A ticket: its subject, department, authors and messages; then the departments to write to.
        app.click(name="navEntry:4")
        app.wait("current", "SupportTickets", singleton="Navigator")
        app.wait("visible", True, name="ticketRow0")
        app.click(name="ticketRow0")
        app.wait("current", "TicketDetail", singleton="Navigator")
        app.wait("visible", True, name="ticketMessage1")
        app.click(name="pageBackButton")
        app.wait("current", "SupportTickets", singleton="Navigator")
        app.click(name="newTicketButton")
        app.wait("current", "NewTicket", singleton="Navigator")
        app.wait("visible", True, name="new-ticket-department-field")
        # Shown as written: the markup is the text, not read as an image and a bold word.
        check.assertEqual(app.get("displayText", name="new-ticket-department-field"), markup("department"))
        app.click(name="new-ticket-department-field")  # the list of departments opens
        time.sleep(0.5)
        app.keys(["Escape"])
        app.click(name="pageBackButton")
        app.wait("current", "SupportTickets", singleton="Navigator")
        app.click(name="pageBackButton")
        app.wait("current", "Home", singleton="Navigator")

        # An announcement: its title, and its body through the sanitizer.
        app.click(name="navEntry:5")
        app.wait("current", "Announcements", singleton="Navigator")
        app.wait("visible", True, name="announcementCard0")
        time.sleep(0.5)

        # Nothing the service's strings named was asked for, nor even tried.
        check.assertEqual(probe().paths, [])
        check.assertEqual(refused_view_requests(session), [])
        check.assertEqual(session.quit_app(), 0)
    finally:
        probe().close()


# --- secrets ---------------------------------------------------------------------------------

SECRET_PASSWORD = "Pw-7f3a9c2e-planted-horse"
SECRET_UUID = "9b1d4c7e-2a5f-4e8b-b3c6-d7e8f9a0b1c2"
SECRET_NODE_PASSWORD = "trojan-51c3e9d7a0-planted"
SECRET_REALITY_KEY = "qN7tVZk3b9x0Rr2Lw5yE8uH1sJ4dF6gA0cK9mP2oQ3I"
SECRET_SHORT_ID = "5e1f9a3c7b2d4e60"


def plant_secrets(scenario):
    own_ports(scenario)
    scenario["remoteConfig"]["config"]["features"]["enable_clash_api_default"]["value"] = True
    account = scenario["accounts"][0]
    account["password"] = SECRET_PASSWORD
    package = account["packages"][0]
    package["uuid"] = SECRET_UUID
    package["node"][0]["password"] = SECRET_NODE_PASSWORD
    package["node"].append({"type": "vless", "name": "Seoul 3", "address": "198.51.100.9", "client_port": "443",
                            "tls": "reality", "public_key": SECRET_REALITY_KEY, "short_id": SECRET_SHORT_ID,
                            "snidomain": "www.example.test", "flow": "xtls-rprx-vision", "country": "kr"})


def files_under(root):
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def holders(paths, secrets):
    """(path, secret) for each secret found in a file, as written or in its upper or lower case."""
    found = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        for secret in secrets:
            for form in {secret, secret.lower(), secret.upper()}:
                if form.encode() in data:
                    found.append((path, secret))
                    break
    return found


@road(scenario="connect_account.json", core=True, scenario_edit=plant_secrets)
def planted_secrets_reach_no_file_or_output(session):
    app = session.automation
    harness.sign_in(app, EMAIL, SECRET_PASSWORD, home=False)
    core = connect_from_home(session, 1)
    config_path = core["argv"][core["argv"].index("-c") + 1]
    with open(config_path) as f:
        document = f.read()
    # The core's document holds the node credentials it needs (written 0600 for it alone): the
    # secrets were really handed over, and the controller's secret is one more to look for.
    check.assertEqual(os.stat(config_path).st_mode & 0o777, 0o600)
    check.assertIn(SECRET_UUID, document)
    check.assertIn(SECRET_REALITY_KEY, document)
    controller_secret = re.search(r'"secret"\s*:\s*"([^"]+)"', document)
    secrets = [SECRET_PASSWORD, SECRET_UUID, SECRET_NODE_PASSWORD, SECRET_REALITY_KEY, SECRET_SHORT_ID]
    if controller_secret and len(controller_secret.group(1)) >= 16:
        secrets.append(controller_secret.group(1))

    # While the tunnel runs, only the core's document holds them.
    running = holders([p for p in list(files_under(session.home)) + list(files_under(session.runtime)) if p != config_path
                       and "/keyrings/" not in p], secrets)
    check.assertEqual(running, [])

    # A switch to the REALITY node while connected, which reconnects on it.
    open_server_list_as_a_list(app)
    wait_found(app, "node:Seoul 3")
    app.click(name="node:Seoul 3")
    app.wait("current", "Home", singleton="Navigator")
    app.wait("text", "Disconnect", name="connectButton")

    # The settings sync ran for the account (at sign-in), then the user signs out and quits.
    check.assertTrue(session.wait_for_request("/modules/addons/quorbixvpn_iap/endpoints/user_settings.php"))
    app.wait("enabled", True, name="connectButton")  # past the tap cooldown
    app.click(name="connectButton")
    app.wait("text", "Connect", name="connectButton")
    app.click(name="signOutButton")
    harness.confirm_dialog(app)
    app.wait("current", "Login", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)

    # No file the application wrote (profile, runtime directory, store, logs) and none of its output
    # holds a secret. The keyring's own files are the Secret Service's, where credentials belong.
    written = [p for p in list(files_under(session.home)) + list(files_under(session.runtime)) if "/keyrings/" not in p]
    check.assertFalse(os.path.exists(config_path), "the core's document outlived the tunnel")
    check.assertEqual(holders(written + [session.app_log], secrets), [])


if __name__ == "__main__":
    raise SystemExit(harness.main())
