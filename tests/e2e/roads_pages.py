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
    app.wait("current", "Login", singleton="Navigator")
    sign_in(app, EMAIL, PASSWORD)
    app.wait("current", "Home", singleton="Navigator")

    app.click(name=NAV_INVOICES)
    app.wait("current", "Invoices", singleton="Navigator")
    app.wait("visible", True, name="invoiceRow0")
    check.assertTrue(session.wait_for_request(INVOICES))

    # A page opened from the shell lies over it; its back control leads home.
    app.click(name="pageBackButton")
    app.wait("current", "Home", singleton="Navigator")

    # The account's published announcement is listed; the draft is not.
    app.click(name=NAV_ANNOUNCEMENTS)
    app.wait("current", "Announcements", singleton="Navigator")
    app.wait("visible", True, name="announcementCard0")
    check.assertTrue(session.wait_for_request(ANNOUNCEMENTS))
    check.assertFalse(app.find("announcementCard1")["found"])
    app.click(name="pageBackButton")
    app.wait("current", "Home", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)


if __name__ == "__main__":
    raise SystemExit(harness.main())
