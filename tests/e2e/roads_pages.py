#!/usr/bin/env python3
"""Roads of a signed-in user through the account pages."""

import harness
from harness import check, road
from roads_sign_in import EMAIL, PASSWORD, sign_in

INVOICES = "/modules/addons/quorbixvpn_iap/endpoints/invoices.php"
ANNOUNCEMENTS = "/modules/addons/quorbixvpn_iap/endpoints/announcements.php"
# Shell entries, in the order of the navigation.
NAV_INVOICES = "navEntry:3"
NAV_ANNOUNCEMENTS = "navEntry:5"


@road(scenario="account_pages.json")
def account_invoices_and_announcements_lead_back_home(session):
    app = session.automation
    app.wait("current", "Login", timeout_ms=30000, singleton="Navigator")
    sign_in(app, EMAIL, PASSWORD)
    app.wait("current", "Home", timeout_ms=60000, singleton="Navigator")

    app.click(name=NAV_INVOICES)
    app.wait("current", "Invoices", timeout_ms=20000, singleton="Navigator")
    app.wait("visible", True, timeout_ms=60000, name="invoiceRow0")
    check.assertTrue(session.wait_for_request(INVOICES, timeout=30))

    # A page opened from the shell lies over it; its back control leads home.
    app.click(name="pageBackButton")
    app.wait("current", "Home", timeout_ms=20000, singleton="Navigator")

    # The account's published announcement is listed; the draft is not.
    app.click(name=NAV_ANNOUNCEMENTS)
    app.wait("current", "Announcements", timeout_ms=20000, singleton="Navigator")
    app.wait("visible", True, timeout_ms=60000, name="announcementCard0")
    check.assertTrue(session.wait_for_request(ANNOUNCEMENTS, timeout=30))
    check.assertFalse(app.find("announcementCard1")["found"])
    app.click(name="pageBackButton")
    app.wait("current", "Home", timeout_ms=20000, singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
