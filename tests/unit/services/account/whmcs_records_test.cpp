// The billing add-on's ticket, invoice and announcement records: lenient where the service is
// loose, strict where the records say so.
#include "exceptions/storage_errors.h"
#include "models/whmcs/whmcs_announcement.h"
#include "models/whmcs/whmcs_invoice.h"
#include "models/whmcs/whmcs_ticket.h"
#include "services/ui/quorbix_vpn_consts.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Ids as text let one comparison check the count, the order and the values together.
QStringList ticketIds(const WhmcsTicketListResult& r) {
    QStringList ids;
    for (const auto& t : r.tickets) ids << QString::number(t.id);
    return ids;
}

TEST(WhmcsTicketRecords, ListShapesAndDigest) {
    const Json one{{"id", 1}};
    // A single ticket may come as a bare object instead of a list; it is read as a list of one.
    EXPECT_EQ(ticketIds(WhmcsTicketListResult::fromData(Json{{"tickets", {{"ticket", one}}}})), QStringList({"1"}));
    // The 5 is skipped without failing the list, and the text id "2" is read as a number.
    EXPECT_EQ(ticketIds(WhmcsTicketListResult::fromData(Json{{"tickets", {{"ticket", Json::array({one, 5, Json{{"id", "2"}}})}}}})),
              QStringList({"1", "2"}));
    // Here the ticket sits directly under tickets, without the inner ticket key, and still counts
    // as a list of one.
    EXPECT_EQ(ticketIds(WhmcsTicketListResult::fromData(Json{{"tickets", Json{{"id", 9}}}})), QStringList({"9"}));
    EXPECT_TRUE(WhmcsTicketListResult::fromData(Json::object()).tickets.isEmpty());
    EXPECT_EQ(WhmcsTicketListResult::fromData(Json{{"projectionDigest", "  d1 "}}).projectionDigest, "d1");
    // A digest of blanks, or one that is no text, reads as no digest at all; the number 4 is not
    // turned into "4".
    EXPECT_FALSE(WhmcsTicketListResult::fromData(Json{{"projectionDigest", "  "}}).projectionDigest.has_value());
    EXPECT_FALSE(WhmcsTicketListResult::fromData(Json{{"projectionDigest", 4}}).projectionDigest.has_value());
}

TEST(WhmcsTicketRecords, NumbersAndDates) {
    // Blanks around the digits are allowed, but the whole text has to be a number, and a
    // floating-point 17.0 is refused. Failure gives 0, so a caller cannot tell it from a real 0.
    const std::pair<Json, qint64> ids[] = {{Json("17"), 17}, {Json(" 17 "), 17}, {Json("x17"), 0}, {Json(17.0), 0}, {Json(), 0}};
    for (const auto& [value, id] : ids) EXPECT_EQ(whmcs_ticket::tryParseInt(value), id) << value.dump();

    const auto row = WhmcsTicketSummary::fromJson(Json{{"id", 3}, {"date", "2025-03-01 14:05:00"}, {"lastreply", ""}, {"subject", 42}});
    // A ticket date without a zone is taken as local time. With a trailing Z, as in the lastreply
    // case below, it is UTC.
    EXPECT_EQ(row.date, QDateTime(QDate(2025, 3, 1), QTime(14, 5)));
    EXPECT_FALSE(row.lastReply.has_value());
    EXPECT_EQ(row.subject, "42");
    // The date is not optional, so text that cannot be read becomes the epoch, while an empty
    // lastreply leaves its field unset.
    EXPECT_EQ(WhmcsTicketSummary::fromJson(Json{{"date", "soon"}}).date.toMSecsSinceEpoch(), 0);
    EXPECT_EQ(*WhmcsTicketSummary::fromJson(Json{{"lastreply", "2025-03-01T14:05:00Z"}}).lastReply,
              QDateTime(QDate(2025, 3, 1), QTime(14, 5), QTimeZone::utc()));
}

TEST(WhmcsTicketRecords, DetailRepliesAndAttachments) {
    const Json detail{{"ticketid", "0"},
                      {"id", 12},
                      {"message", "   "},
                      {"attachments", {{"attachment", Json::array({Json{{"index", 0}, {"attachment_index", "3"}}})}}},
                      {"replies",
                       {{"reply", Json::array({Json{{"id", 0}, {"name", "Opening"}, {"admin", ""}},
                                               Json{{"replyid", "0"}, {"id", 0}, {"reply_id", 9}, {"admin", 0},
                                                    {"attachments", Json::array({Json{{"filename", "a.png"}, {"index", 1}}})}},
                                               Json{{"name", nullptr}, {"admin", "Staff"}, {"attachments", Json::array({Json::object()})}}})}}}};
    const WhmcsTicketDetail d = WhmcsTicketDetail::fromJson(detail);
    EXPECT_EQ(d.id, 0);  // a present ticketid wins even when it reads as 0
    ASSERT_EQ(d.attachments.size(), 1);
    // attachment_index wins over index: 3 is kept and 0 is ignored. The file name is missing here,
    // so the placeholder "attachment" stands in.
    EXPECT_EQ(d.attachments[0].index, 3);
    EXPECT_EQ(d.attachments[0].filename, "attachment");
    EXPECT_EQ(d.attachments[0].relatedType, "ticket");
    ASSERT_EQ(d.replies.size(), 3);
    EXPECT_FALSE(d.replies[0].isAdmin);
    // Among a reply's id names a zero does not settle the matter: replyid "0" and id 0 are passed
    // over and reply_id 9 is taken. This differs from the ticket's own id above.
    EXPECT_EQ(d.replies[1].id, 9);
    // The number 0 in admin still marks a staff reply, while the empty text of the first reply
    // does not.
    EXPECT_TRUE(d.replies[1].isAdmin);
    ASSERT_EQ(d.replies[1].attachments.size(), 1);
    // An attachment takes the id of the reply it hangs on, because the download needs that id
    // together with the index.
    EXPECT_EQ(d.replies[1].attachments[0].relatedId, 9);
    EXPECT_EQ(d.replies[2].name, "Unknown");
    EXPECT_TRUE(d.replies[2].attachments.isEmpty());  // id 0 keeps none
    // The ticket's own message is blank and the first reply has id 0, so that reply is the opening
    // post. actualReplies() leaves it out: 3 - 1 = 2.
    EXPECT_TRUE(d.firstReplyIsOpeningPost());
    EXPECT_EQ(d.actualReplies().size(), 2);

    Json withMessage = detail;
    // Once the ticket has a message of its own, the first reply is no longer taken for the opening
    // post and all three remain.
    withMessage["message"] = "Help";
    EXPECT_EQ(WhmcsTicketDetail::fromJson(withMessage).actualReplies().size(), 3);
    // Replies are only read below the inner reply key, so a bare array gives none, although
    // attachments are accepted as a bare array. A single object under reply is a list of one.
    EXPECT_TRUE(WhmcsTicketDetail::fromJson(Json{{"replies", Json::array({Json{{"id", 1}}})}}).replies.isEmpty());
    EXPECT_EQ(WhmcsTicketDetail::fromJson(Json{{"replies", {{"reply", Json{{"id", 1}}}}}}).replies.size(), 1);
}

TEST(WhmcsInvoiceRecords, RowsReadLeniently) {
    const auto a = WhmcsInvoiceSummary::fromJson(
        Json{{"invoiceid", "117"}, {"invoicenum", "INV-117"}, {"status", " Paid "}, {"total", "9.5"}});
    EXPECT_EQ(a.id, 117);
    EXPECT_EQ(a.number, "INV-117");
    EXPECT_EQ(a.status, "Paid");
    EXPECT_EQ(a.currencyCode, "USD");
    EXPECT_EQ(a.formattedTotal(), "9.50 USD");  // no prefix or suffix: the code names the currency
    EXPECT_EQ(a.formattedBalance(), "0.00 USD");  // paid

    // The empty invoiceId counts as absent, so both the id and the shown number fall back to the
    // internal id 5012.
    const auto b = WhmcsInvoiceSummary::fromJson(Json{{"internal_id", "5012"}, {"invoiceId", ""}});
    EXPECT_EQ(b.internalId, 5012);
    EXPECT_EQ(b.id, 5012);
    EXPECT_FALSE(b.invoiceId.has_value());
    EXPECT_EQ(b.number, "5012");

    const auto c = WhmcsInvoiceSummary::fromJson(Json::object());
    EXPECT_EQ(c.id, 0);
    EXPECT_EQ(c.number, "0");
    // An invoice without a status counts as unpaid, so a gap in the answer does not make it look
    // settled.
    EXPECT_EQ(c.status, "Unpaid");

    WhmcsInvoiceSummary money = WhmcsInvoiceSummary::fromJson(Json{{"currencyPrefix", "$"}, {"currencySuffix", " USD"}, {"total", -3}});
    // The total is shown as it is, with the prefix before the minus sign, but the balance stops at
    // zero: -3 gives $0.00. The suffix brings its own space.
    EXPECT_EQ(money.formattedBalance(), "$0.00 USD");
    EXPECT_EQ(money.formattedTotal(), "$-3.00 USD");

    // An unpaid invoice whose answer leaves out balance and subtotal owes its total, before taxes.
    const auto unpaid = WhmcsInvoiceDetail::fromJson(
        Json{{"id", 1003}, {"status", "Unpaid"}, {"total", "4.99"}, {"currencyCode", "EUR"}, {"dueDate", "2026-01-05"}});
    EXPECT_EQ(unpaid.formattedBalance(), "4.99 EUR");
    EXPECT_EQ(unpaid.formattedSubTotal(), "4.99 EUR");
    EXPECT_TRUE(unpaid.dueDate.has_value());
    // The billing system's own lower-case names are read too.
    const auto lower = WhmcsInvoiceSummary::fromJson(Json{{"status", "Paid"}, {"duedate", "2026-01-05"}, {"datepaid", "2026-01-04"}});
    EXPECT_TRUE(lower.dueDate.has_value());
    EXPECT_TRUE(lower.datePaid.has_value());
    const auto taxed = WhmcsInvoiceDetail::fromJson(Json{{"status", "Paid"}, {"total", "12.00"}, {"tax", "2.00"}});
    // With no subtotal given it is worked out as total less tax: 12.00 - 2.00 = 10.00. The balance
    // is zero because the invoice is paid.
    EXPECT_EQ(taxed.formattedSubTotal(), "10.00 USD");
    EXPECT_EQ(taxed.formattedBalance(), "0.00 USD");
    // Values that are present win over derived ones: the subtotal stays 8 and the balance 1,
    // although the total of 9 would give 9 for both.
    const auto given = WhmcsInvoiceDetail::fromJson(Json{{"status", "Unpaid"}, {"total", "9"}, {"subtotal", "8"}, {"balance", "1"}});
    EXPECT_EQ(given.formattedSubTotal(), "8.00 USD");
    EXPECT_EQ(given.formattedBalance(), "1.00 USD");
}

TEST(WhmcsInvoiceRecords, DatesTaxFlagsAndLists) {
    const auto row = WhmcsInvoiceSummary::fromJson(
        Json{{"date", "2024-03-05 10:00:00"}, {"dueDate", "2024-03-05"}, {"datePaid", "0000-00-00"}});
    ASSERT_TRUE(row.createdAt.has_value());
    // An invoice time without a zone is read as UTC, unlike the ticket dates above, which are
    // local. A date without a time is midnight in local time.
    EXPECT_EQ(row.createdAt->toUTC(), QDateTime(QDate(2024, 3, 5), QTime(10, 0), QTimeZone::utc()));
    EXPECT_EQ(*row.dueDate, QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    // A date of all zeros is the billing system's way of saying unset, so it reads as no date.
    EXPECT_FALSE(row.datePaid.has_value());

    const auto detail = WhmcsInvoiceDetail::fromJson(Json{
        {"lineitems", Json::array({Json{{"taxed", "1"}}, "text"})},
        {"lineItems", Json::array({Json{{"taxed", true}}, Json{{"taxed", 1}}, Json{{"taxed", "true"}}, Json{{"taxed", "0"}}, Json::object()})},
        {"transactions", Json::array({Json{{"amountin", "4.5"}, {"transid", "T1"}, {"paymentmethod", "card"}}})}});
    QList<bool> taxed;
    for (const auto& i : detail.lineItems) taxed << i.taxed;
    // The five flags show that lineItems wins over lineitems. The values true and 1 count as
    // taxed; the text "true", the text "0" and a missing flag do not.
    EXPECT_EQ(taxed, QList<bool>({true, true, false, false, false}));
    ASSERT_EQ(detail.transactions.size(), 1);
    EXPECT_EQ(detail.transactions[0].amountIn, 4.5);
    EXPECT_EQ(detail.transactions[0].transactionId, "T1");
    EXPECT_EQ(detail.transactions[0].paymentMethod, "card");
    EXPECT_FALSE(detail.transactions[0].date.has_value());
    EXPECT_EQ(WhmcsInvoiceListResult::fromJson(Json{{"projectionDigest", " d "}}).projectionDigest, "d");
}

Json version(qint64 id, Json language, qint64 parent = 0) {
    Json a{{"id", id}, {"title", "t"}, {"announcement", "<p>x</p>"}, {"published", true}, {"parentId", parent}};
    // A null language leaves the key out altogether, so a test can tell an absent language from
    // one of the wrong type.
    if (!language.is_null()) a["language"] = language;
    return a;
}

TEST(WhmcsAnnouncementRecords, StrictReadingAndLanguageChoice) {
    EXPECT_EQ(WHMCSAnnouncement::fromJson(version(10, nullptr)).language, "default");
    EXPECT_EQ(WHMCSAnnouncement::fromJson(version(10, "japanese")).toJson()["language"], "japanese");
    Json noParent = version(10, nullptr);
    noParent.erase("parentId");
    // One unreadable version is left out with its reason; the others stay.
    const auto partly = AnnouncementsList::fromJson(Json{{"success", true}, {"announcements", Json::array({noParent, version(11, nullptr)})}});
    ASSERT_EQ(partly.announcements->size(), 1);
    EXPECT_EQ(partly.announcements->at(0).id, 11);
    ASSERT_EQ(partly.skippedVersions.size(), 1);
    EXPECT_TRUE(partly.skippedVersions[0].contains("parentId")) << partly.skippedVersions[0].toStdString();
    // The same entry that the list skips throws when it is read alone, so the leniency lies in the
    // list and not in the record.
    EXPECT_THROW(WHMCSAnnouncement::fromJson(noParent), FormatError);
    // A missing language becomes "default", but one that is present and not text is an error.
    EXPECT_THROW(WHMCSAnnouncement::fromJson(version(10, 5)), FormatError);
    EXPECT_THROW(AnnouncementsList::fromJson(Json{{"success", "true"}}), FormatError);
    // A fractional id is cut, not rounded: 3.9 gives 3.
    EXPECT_EQ(WHMCSAnnouncement::fromJson(Json{{"id", 3.9}, {"title", "t"}, {"announcement", ""}, {"published", false}, {"parentId", 0}}).id, 3);

    const auto latest = MultilingualAnnouncement::fromJson(Json{{"success", true}, {"data", {{"default", version(1, nullptr)}}}});
    // The default version stands in for a missing language. Without a default there is no answer,
    // and the Korean text is not offered to an English reader.
    EXPECT_EQ(latest.getAnnouncementForLanguage("english")->id, 1);
    EXPECT_FALSE(MultilingualAnnouncement::fromJson(Json{{"success", true}, {"data", {{"korean", version(2, "korean")}}}})
                     .getAnnouncementForLanguage("english")
                     .has_value());
    const AnnouncementsList list = AnnouncementsList::fromJson(Json{{"success", true}});
    // A missing list stays unset and is not the same as an empty one. Adding a digest gives back a
    // new list and leaves this one as it was.
    EXPECT_FALSE(list.announcements.has_value());
    EXPECT_EQ(list.withProjectionDigest(QStringLiteral("d")).projectionDigest, "d");
    EXPECT_FALSE(list.projectionDigest.has_value());
}

Json dated(qint64 id, Json language, qint64 parent, const char* date) {
    Json a = version(id, std::move(language), parent);
    if (date) a["dateCreated"] = date;
    return a;
}

QList<qint64> idsOf(const QList<WHMCSAnnouncement>& list) {
    QList<qint64> ids;
    for (const auto& a : list) ids << a.id;
    return ids;
}

TEST(WhmcsAnnouncementRecords, OneVersionPerGroupInTheRequestedLanguage) {
    const auto list = AnnouncementsList::fromJson(Json{
        {"success", true},
        {"announcements", Json::array({dated(10, "default", 0, "2024-05-01 10:00:00"), dated(11, "japanese", 10, "0000-00-00 00:00:00"),
                                       dated(20, "korean", 0, "2024-06-01 09:00:00"), dated(30, nullptr, 0, nullptr),
                                       dated(40, "default", 0, "2024-04-01 08:00:00")})}});
    // Announcement 11 replaces its parent 10. Number 20 has neither a Japanese nor a default
    // version and drops out, while 30 has no language and so counts as default.
    EXPECT_EQ(idsOf(list.getAnnouncementsForLanguage("japanese")), QList<qint64>({11, 30, 40}));
    EXPECT_EQ(idsOf(list.getAnnouncementsForLanguage("korean")), QList<qint64>({10, 20, 30, 40}));
    // The unset date of the translation comes from its group's default version.
    EXPECT_EQ(list.getAnnouncementsForLanguage("japanese")[0].dateCreated, "2024-05-01 10:00:00");
    // Newest first: June, May, April, and the undated 30 at the end.
    EXPECT_EQ(idsOf(list.getSortedAnnouncements("korean")), QList<qint64>({20, 10, 40, 30}));
    EXPECT_TRUE(AnnouncementsList::fromJson(Json{{"success", true}}).getAnnouncementsForLanguage("english").isEmpty());
}

TEST(WhmcsAnnouncementRecords, LocaleToBillingLanguage) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"zh_HK", "en", "chinese"},     {"zh_TW", "en", "chinese-tw"}, {"zh_CN", "en", "chinese"},
        {"de_DE", "zh_TW", "chinese-tw"}, {"de_DE", "en", "english"},  {"de_DE", "klingon", "english"},
        {"ja_JP", "en", "japanese"},    {"fa_IR", "en", "persian"},    {"en_GB", "ru", "english"},
    };
    // The system locale decides first, so en_GB stays English although the app is set to Russian.
    // German has no entry here, so the app language is tried next, and English is the last resort.
    for (const auto& [locale, app, expected] : cases)
        EXPECT_EQ(QuorbixVPNConsts::mapLocaleToWhmcsLanguage(QLocale(QString::fromLatin1(locale)), app), expected) << locale << " " << app;
    EXPECT_EQ(QuorbixVPNConsts::mapAppLanguageToWhmcsSlug("ZH-HANT"), "chinese-tw");
    EXPECT_EQ(QuorbixVPNConsts::mapAppLanguageToWhmcsSlug("Farsi"), "persian");
}

TEST(WhmcsInvoiceRecords, AmountsWithThousandsSeparators) {
    // Commas are accepted only between groups of three digits. "1,23.00" therefore reads as 0 and
    // not as 123, like other text that is no amount.
    const std::pair<Json, double> cases[] = {{Json("1,234.00"), 1234.0}, {Json("12,345,678.5"), 12345678.5}, {Json("9.5"), 9.5},
                                             {Json("1,23.00"), 0.0},     {Json("abc"), 0.0},                 {Json(nullptr), 0.0}};
    for (const auto& [value, amount] : cases)
        EXPECT_EQ(WhmcsInvoiceSummary::fromJson(Json{{"total", value}}).total, amount) << value.dump();
}

} // namespace
