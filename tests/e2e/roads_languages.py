#!/usr/bin/env python3
"""Every page, the dialogs it opens and the toolkit's file dialog read in a language of another script
contain no English word: only the product's name, technical terms and what the account service sent."""

import hashlib
import json
import os
import re
import sys
import time

import harness
from harness import check, road, sign_in
from roads_sign_in import EMAIL, PASSWORD

# Shell entries, in the order of the navigation.
NAV_ENTRIES = {"navEntry:1": "ServerList", "navEntry:3": "Invoices", "navEntry:4": "SupportTickets",
               "navEntry:5": "Announcements"}
SETTINGS_TABS = 4
ACCOUNT_TAB = "settingsTab3"
REGISTER = "/modules/addons/quorbixvpn_iap/endpoints/register.php"

# Latin words that belong in every language: the product, its core, technical terms the catalogue
# keeps as written, units, and each language's own name in the language menu.
KEPT = {
    "QuorbixNet", "QuorbixVPN", "sing-box", "TUN", "VPN", "DNS", "DNS1", "DNS2", "HTTP", "HTTPS", "SOCKS", "SOCKS5",
    "IP", "IPv4", "IPv6", "URL", "JSON", "PAC", "QUIC", "STUN", "WebRTC", "FakeIP", "RealIP", "Clash", "API",
    "URLTest", "DoH", "DoT", "GitHub", "AppImage", "Hysteria2", "gVisor", "BBR", "Brutal", "Mbps", "ms", "GB", "MB",
    "KB", "TB", "CAP_NET_ADMIN", "geosite", "geoip", "srs", "LAN", "ID", "PATH", "QUORBIXNET_CORE", "Telegram",
    "English", "Tiếng", "Việt", "ICMP", "TCP", "UDP", "Wi-Fi", "polkit", "pkexec", "root", "usr", "bin", "local",
    "USD", "iOS", "Android", "macOS", "Windows", "Linux", "Sentry", "UUID", "TLS", "SNI",
    "EULA", "Trojan", "VMess", "VLESS", "Shadowsocks", "AnyTLS", "json", "png", "jpg", "jpeg", "gif", "SDK", "PUBG",
    "Fortnite", "Steam", "Apple", "iCloud", "NAS", "OS", "Web",
    # the server list's protocol badges
    "VM", "VL", "TR", "SS", "H2", "AT",
}
# Names of more than one word that read the same in every language.
NAMES = ["Clash of Clans", "Brawl Stars", "Telegram Desktop", "App Store"]
# What the stand-in account service writes of its own: an invoice's line item, a support department.
FAKE_SERVER_TEXTS = ["VPN plan", "Billing", "Technical"]
# The open-source parts listed on the licences page go by their own names and licence identifiers.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "assets",
                       "third_party_licenses.json")) as licences:
    PARTS = [w for e in json.load(licences)["entries"] for w in (e["name"], e["license"], e.get("version", "")) if w]
# Our own parts are named in words in every language.
PARTS = [p for p in PARTS if p not in ("Rule sets", "Country flag images")]
# The copyright line stays in English in these languages by the catalogue's own rule.
COPYRIGHT_AS_WRITTEN = {"ja": ["All rights reserved."], "ko": ["All rights reserved."]}
VERSION = re.compile(r"\bv?\d+(\.\d+)+\b")
ADDRESS = re.compile(r"[\w.+-]+@[\w-]+(\.[\w-]+)+|\b\w+://\S+|\b[\w-]+(\.[\w-]+)*\.(json|srs|png|com|test|example)\b")
LATIN_WORD = re.compile(r"[A-Za-z][A-Za-z0-9_\-]*")


# The members whose texts the account service writes as they are shown (names, subjects, messages);
# statuses, cycles and the like are words the application must put in the language itself.
SERVER_TEXT_KEYS = {"name", "package_name", "subject", "message", "title", "announcement", "nameEn", "nameZh",
                    "deptname", "email", "invoicenum", "paymentmethodname", "snidomain", "address"}


def server_words(scenario):
    """Every text the account service sends in this scenario to be shown as written."""
    found = []

    def walk(value, key=None):
        if isinstance(value, dict):
            for k, v in value.items():
                walk(v, k)
        elif isinstance(value, list):
            for v in value:
                walk(v, key)
        elif isinstance(value, str) and key in SERVER_TEXT_KEYS:
            found.extend(part.strip() for part in re.sub(r"<[^>]+>", "\n", value).split("\n"))
    walk(scenario)
    return [w for w in found if w]


SCENARIO = {}


def with_account_pages(scenario):
    """The account has something on every page: services, invoices, a ticket with a reply, plans."""
    account = scenario["accounts"][0]
    account["subscriptions"] = [
        {"id": 1, "clientid": 7, "orderid": 101, "pid": 1, "regdate": "2026-06-01", "name": "Gold",
         "status": "Active", "billingcycle": "Monthly", "nextduedate": "2027-01-01", "paymentmethod": "stripe",
         "paymentmethodname": "Card", "firstpaymentamount": "4.99", "recurringamount": "4.99",
         "currencyCode": "USD", "currencyPrefix": "$", "currencySuffix": " USD", "domain": "", "is_iap": False}]
    account["invoices"] = [
        {"id": 501, "invoicenum": "INV-501", "status": "Unpaid", "total": "9.99", "subtotal": "9.99",
         "balance": "9.99", "currencyCode": "USD", "currencyPrefix": "$", "currencySuffix": " USD",
         "date": "2026-12-01", "dueDate": "2026-12-15"}]
    account["tickets"] = [{"id": 77, "subject": "Tokyo node", "message": "Tokyo is slow", "status": "Open",
                           "name": "Road", "deptname": "Support",
                           "replies": [{"message": "Fixed now", "name": "Agent", "admin": True}]}]
    account["renewables"] = [{"serviceId": 1, "unitPrice": "4.99", "currency": "USD", "paidOnCreate": True,
                              "appliedDue": "2027-02-01", "options": {"current_due": "2027-01-01", "amount": "4.99"}}]
    scenario["plans"] = [{"id": "month", "platform": "web", "nameEn": "Gold Month", "nameZh": "Gold Month",
                          "priceDollar": "9.99", "orgPriceDollar": "12.99", "pid": 1, "billingCycle": "Monthly"}]
    SCENARIO.clear()
    SCENARIO.update(scenario)


def english_words(texts, allowed_phrases):
    """The Latin words of the shown texts that are not kept, each with the text it stands in."""
    found = []
    for entry in texts:
        text = entry["text"]
        # Markup (a style sheet, tags) is not read, nor a version number.
        plain = re.sub(r"<[^>]*>", " ", re.sub(r"(?s)<style>.*?</style>", " ", text))
        rest = ADDRESS.sub(" ", plain)
        for phrase in allowed_phrases:
            if phrase in rest:
                rest = rest.replace(phrase, " ")
        rest = VERSION.sub(" ", rest)
        for word in LATIN_WORD.findall(rest):
            if len(word) < 2 or word in KEPT or word.rstrip("-_") in KEPT:
                continue
            found.append((word, entry.get("item") or entry.get("type"), text[:160]))
    return found


class Reader:
    def __init__(self, session, locale):
        self.session = session
        self.app = session.automation
        # What the account service sent, and the profile's own folders (the file dialog lists them).
        folders = [part for part in session.home.split("/") if part]
        self.phrases = sorted(set(server_words(SCENARIO) + [EMAIL, session.home] + folders + NAMES + FAKE_SERVER_TEXTS + PARTS
                                  + COPYRIGHT_AS_WRITTEN.get(locale, [])), key=len, reverse=True)
        self.pages = []
        self.found = []

    def read(self, where, settle=0.6):
        """Reads every shown text and fails on an English word."""
        time.sleep(settle)  # let transitions and the page's first answer land
        texts = self.app.call("texts")
        check.assertTrue(texts, f"{where}: nothing shown")
        words = english_words(texts, self.phrases)
        if os.environ.get("QN_WORDS_COLLECT"):  # while mending: every page's words in one run
            self.found.extend((where,) + w for w in words)
            for w in words:
                print("WORD", where, w, file=sys.stderr)
        else:
            check.assertEqual(words, [], f"{where}: English words shown")
        self.pages.append(where)
        return texts

    def back_home(self):
        app = self.app
        for _ in range(4):
            if app.get("current", singleton="Navigator") == "Home":
                return
            app.invoke("goBack", singleton="Navigator")
            time.sleep(0.3)
        app.wait("current", "Home", singleton="Navigator")


def tap_action(app, index):
    """Taps the open dialog's button at `index`, once the dialog asking is the one shown."""
    name = f"premiumDialogAction{index}"
    app.wait("visible", True, name=name)
    app.wait("enabled", True, name=name)
    app.click(name=name)
    time.sleep(0.4)


def close_dialog(app):
    app.wait("visible", True, name="premiumDialogAction0")
    app.click(name="premiumDialogAction0")
    end = time.monotonic() + harness.HANG_GUARD_S
    while app.shown()["dialogs"]:
        check.assertLess(time.monotonic(), end, "the dialog stayed open")
        time.sleep(0.1)


def walk_every_page(session, locale):
    app = session.automation
    reader = Reader(session, locale)
    app.wait("current", "Login", singleton="Navigator")
    reader.read("sign-in page")
    sign_in(app, EMAIL, PASSWORD, node=True)
    reader.read("home")

    # The sign-out question.
    app.click(name="signOutButton")
    reader.read("sign-out question")
    close_dialog(app)

    for entry, page in NAV_ENTRIES.items():
        app.click(name=entry)
        app.wait("current", page, singleton="Navigator")
        reader.read(page, settle=1.0)
        if page == "Invoices":
            app.wait("visible", True, name="invoiceRow0")
            app.click(name="invoiceRow0")
            app.wait("current", "InvoiceDetail", singleton="Navigator")
            reader.read("invoice", settle=1.0)
            # Paying without a browser: the message names the reason, its button is worded too.
            app.click(name="invoicePayButton")
            app.wait("visible", True, name="snackbar")
            shown = reader.read("invoice payment without a browser", settle=0.3)
            check.assertTrue(any(t["item"] == "snackbarAction" for t in shown), "the message's button was not read")
        if page == "SupportTickets":
            app.click(name="newTicketButton")
            app.wait("current", "NewTicket", singleton="Navigator")
            reader.read("new ticket")
        reader.back_home()

    # Every settings tab, then the account pages reached from the last one.
    app.click(name="homeSettingsButton")
    app.wait("current", "Settings", singleton="Navigator")
    for tab in range(SETTINGS_TABS):
        app.click(name=f"settingsTab{tab}")
        reader.read(f"settings tab {tab}")
    app.wait("visible", True, name="accountSubscriptions")
    app.click(name="accountSubscriptions")
    app.wait("current", "Subscriptions", singleton="Navigator")
    reader.read("subscriptions", settle=1.5)
    app.click(name="subscription_cancel_1")
    app.wait("visible", True, name="cancelReasonDialog")
    reader.read("cancellation question")
    app.click(name="cancelReasonDismiss")
    app.wait("visible", False, name="cancelReasonDialog")
    app.click(name="subscription_renew_1")
    app.wait("current", "RenewSubscription", singleton="Navigator")
    app.wait("visible", True, name="renewQuote")
    reader.read("renewal quote", settle=1.0)
    app.invoke("goBack", singleton="Navigator")
    app.wait("current", "Subscriptions", singleton="Navigator")
    # Buying a plan without a browser: the reason and what to do, in the language.
    app.click(name="subscriptions_renew_or_buy_plan")
    app.wait("current", "Renewal", singleton="Navigator")
    app.wait("visible", True, name="renewalPlan0")
    reader.read("plans")
    app.click(name="renewalBuy")
    session.wait_for_request(REGISTER)
    # The account has a service already: the duplicate question comes first, then the purchase.
    app.wait("visible", True, name="duplicateSubscriptionDialog")
    reader.read("duplicate subscription question")
    app.click(name="dup_sub_purchase_anyway")
    app.wait("visible", True, name="snackbar")
    reader.read("purchase without a browser", settle=0.3)
    app.invoke("goBack", singleton="Navigator")
    app.invoke("goBack", singleton="Navigator")
    app.wait("current", "Settings", singleton="Navigator")
    app.click(name=ACCOUNT_TAB)
    app.click(name="accountAbout")
    app.wait("current", "About", singleton="Navigator")
    reader.read("about")
    app.click(name="aboutLicencesRow")
    app.wait("current", "Licences", singleton="Navigator")
    reader.read("licences", settle=1.0)
    app.invoke("goBack", singleton="Navigator")
    app.invoke("goBack", singleton="Navigator")
    app.wait("current", "Settings", singleton="Navigator")

    # The export: its scope question, then the toolkit's own file dialog.
    app.click(name=ACCOUNT_TAB)
    app.click(name="accountImportExport")
    reader.read("import or export question")
    tap_action(app, 2)  # cancel, import, export
    reader.read("export scope question")
    tap_action(app, 1)  # cancel, rules only, everything
    app.wait("visible", True, name="toolkitFileDialogAccept")
    shown = reader.read("toolkit file dialog", settle=1.0)
    check.assertTrue(any(t["item"] == "toolkitFileDialogAccept" for t in shown), "the toolkit dialog's button was not read")
    app.click(name="toolkitFileDialogCancel")
    reader.back_home()

    # The notification centre from the bell.
    app.click(name="notificationBell")
    app.wait("current", "NotificationCentre", singleton="Navigator")
    reader.read("notification centre")
    reader.back_home()
    return reader


def check_a_language(session, locale):
    reader = walk_every_page(session, locale)
    check.assertEqual(reader.found, [])
    check.assertGreaterEqual(len(reader.pages), 20, reader.pages)
    check.assertEqual(session.quit_app(), 0)
    # The payment and sign-in addresses carry tokens: none reached the application's output.
    with open(session.app_log, errors="replace") as f:
        output = f.read()
    invoice_token = hashlib.md5(b"501").hexdigest()
    for secret in (invoice_token, "token=t"):
        check.assertNotIn(secret, output)


@road(scenario="account_pages.json", scenario_edit=with_account_pages, app_env={"LANG": "ar_SA.UTF-8"})
def every_page_in_arabic_reads_no_english_word(session):
    check_a_language(session, "ar")


@road(scenario="account_pages.json", scenario_edit=with_account_pages, app_env={"LANG": "ja_JP.UTF-8"})
def every_page_in_japanese_reads_no_english_word(session):
    check_a_language(session, "ja")


if __name__ == "__main__":
    raise SystemExit(harness.main())
