// The subscription record and the renewal reminder as the billing add-on sends them.
#include "exceptions/storage_errors.h"
#include "services/subscriptions/cancel_reason.h"
#include "services/subscriptions/whmcs_subscription.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// Reads JSON into subscription records and renewal notices, writes them back, and builds the text
// of a cancellation reason. This helper makes a complete, valid record whose keys the extra ones
// overwrite or add to, so a test names only the field it varies. It cannot remove a key, so tests
// of a missing one erase it from the row first. read() then parses the row with 20000 as today's
// day number, which a notice's day count is measured from.
Json row(Json extra = Json::object()) {
    Json r{{"id", 42},           {"regdate", "2025-01-10"}, {"name", "Pro"},         {"status", "Active"},
           {"billingcycle", "Monthly"}, {"nextduedate", "2026-02-10"}, {"paymentmethod", "stripe"}, {"currencyCode", "USD"},
           {"currencyPrefix", "$"}, {"currencySuffix", " USD"}, {"domain", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// In the calls, a braced list of pairs that start with a text becomes a JSON object, so {{"id",
// 42.9}} is one key and its value.
WhmcsSubscription read(Json extra = Json::object()) { return WhmcsSubscription::fromJson(row(std::move(extra)), 20000); }

TEST(SubscriptionRecord, ReadsNumbersAndAmountsTolerantly) {
    EXPECT_EQ(read({{"id", "42"}}).id, 42);
    // Fractions are cut, not rounded. An unreadable or missing id gives 0 and does not refuse the
    // record, unlike a missing domain further down.
    EXPECT_EQ(read({{"id", 42.9}}).id, 42);
    EXPECT_EQ(read({{"id", "x"}}).id, 0);
    Json noId = row();
    noId.erase("id");
    EXPECT_EQ(WhmcsSubscription::fromJson(noId, 0).id, 0);

    // The amount is trimmed and given two decimals between the row's "$" and " USD"; unreadable
    // text counts as zero.
    EXPECT_EQ(read({{"recurringamount", " 9.5 "}}).formattedRecurringAmount(), "$9.50 USD");
    EXPECT_EQ(read({{"recurringamount", ""}}).formattedRecurringAmount(), "$0.00 USD");
    EXPECT_EQ(read({{"recurringamount", "abc"}}).formattedRecurringAmount(), "$0.00 USD");
    EXPECT_EQ(read({{"firstpaymentamount", 12}}).formattedFirstPaymentAmount(), "$12.00 USD");
    EXPECT_EQ(read({{"bwusage", "7"}}).bwusage, 7);
    // Unreadable usage is absent rather than 0, so unknown is not mistaken for none.
    EXPECT_EQ(read({{"bwusage", "n/a"}}).bwusage, std::nullopt);
}

TEST(SubscriptionRecord, StatusDecidesWhatCanBeCancelled) {
    EXPECT_TRUE(read({{"status", "ACTIVE"}}).canBeCancelled());
    EXPECT_TRUE(read({{"status", "pending"}}).canBeCancelled());
    // Case is ignored but spaces are not trimmed, so " Active" matches no status that can be
    // cancelled.
    EXPECT_FALSE(read({{"status", " Active"}}).canBeCancelled());
    EXPECT_FALSE(read({{"status", "Cancelled"}}).canBeCancelled());
}

TEST(SubscriptionRecord, BillingCycleWords) {
    EXPECT_EQ(read({{"billingcycle", "SEMIANNUALLY"}}).formattedBillingCycle(), "Semi-Annually");
    EXPECT_EQ(read({{"billingcycle", "onetime"}}).formattedBillingCycle(), "One Time");
    EXPECT_EQ(read({{"billingcycle", "Semi-Annually"}}).formattedBillingCycle(), "Semi-Annually");
    // A cycle without a wording of its own is passed through as it came.
    EXPECT_EQ(read({{"billingcycle", "Free Account"}}).formattedBillingCycle(), "Free Account");
}

TEST(SubscriptionRecord, RefusesMissingTextsAndWrongKinds) {
    Json noDomain = row();
    noDomain.erase("domain");
    // The row's empty domain is accepted; only the absent key is refused.
    EXPECT_THROW(WhmcsSubscription::fromJson(noDomain, 0), FormatError);
    // The number 1 is not taken for true here: is_iap must be a boolean when present, and absent
    // stays distinct from false.
    EXPECT_THROW(read({{"is_iap", 1}}), FormatError);
    EXPECT_THROW(read({{"customfields", "x"}}), FormatError);
    EXPECT_EQ(read().isIap, std::nullopt);
    EXPECT_EQ(read({{"is_iap", false}}).isIap, false);
}

TEST(SubscriptionRecord, WritesEveryKeyAndTheNoticeOnlyWhenHeld) {
    // "soon" is not a notice. It is dropped without refusing the record, and the key is then left
    // out when writing.
    const WhmcsSubscription plain = read({{"renewal_experiment", "soon"}});
    const Json written = plain.toJson();
    EXPECT_FALSE(written.contains("renewal_experiment"));
    EXPECT_TRUE(written["is_iap"].is_null());
    EXPECT_EQ(written["overideautosuspend"], Json());
    // The nulls written for absent values must be readable again, or the round trip would throw or
    // differ.
    EXPECT_EQ(WhmcsSubscription::fromJson(written, 20000).toJson(), written);

    const WhmcsSubscription noticed = read({{"renewal_experiment", {{"arm", "2"}, {"days_remaining", 5}}}});
    // Writing normalizes: the arm "2" comes out as a number and the missing message key as the
    // default.
    EXPECT_EQ(noticed.toJson()["renewal_experiment"], (Json{{"arm", 2}, {"days_remaining", 5}, {"message_key", "renewal_d7"}}));
}

TEST(RenewalNoticeRecord, ShownFromSevenDaysBeforeToThreeDaysAfter) {
    const qint64 today = 20000;
    struct Case {
        Json days;
        bool shownToday;
    };
    for (const Case& c : {Case{7, true}, Case{8, false}, Case{0, true}, Case{-3, true}, Case{-4, false}, Case{" 3 ", true}}) {
        // Reading and showing are separate: 8 and -4 still give a notice that is just not shown
        // today. Because 8 is kept, it can come into range a day later, as 8 - 1 = 7.
        const auto notice = RenewalNotice::fromJsonTolerant(Json{{"arm", 1}, {"days_remaining", c.days}}, today);
        ASSERT_TRUE(notice) << c.days.dump();
        EXPECT_EQ(notice->isRenderableAsOf(today), c.shownToday) << c.days.dump();
    }
    // Eight days out is shown from the next local day on.
    EXPECT_TRUE(RenewalNotice::fromJsonTolerant(Json{{"arm", 1}, {"days_remaining", 8}}, today)->isRenderableAsOf(today + 1));
}

TEST(RenewalNoticeRecord, ArmsAndWordings) {
    auto notice = [](Json arm, Json key = Json()) {
        // Two days left is within the range, so only the arm decides whether the notice shows.
        Json v{{"arm", arm}, {"days_remaining", 2}};
        if (!key.is_null()) v["message_key"] = key;
        return RenewalNotice::fromJsonTolerant(v, 100);
    };
    for (int arm : {0, 3, -1}) EXPECT_FALSE(notice(arm)->isRenderableAsOf(100)) << arm;
    EXPECT_EQ(notice(" 2 ")->arm, 2);
    EXPECT_EQ(notice(2.0)->arm, 2);
    // A fraction or a boolean is no arm and gives no notice at all, while the whole numbers 0, 3
    // and -1 give one that never shows.
    EXPECT_FALSE(notice(2.5));
    EXPECT_FALSE(notice(true));
    EXPECT_FALSE(RenewalNotice::fromJsonTolerant(Json{{"arm", 1}}, 100));
    // The discount wording needs both arm 2 and this key; with either one missing, the plain
    // reminder is used.
    EXPECT_EQ(notice(2, "renewal_d7_discount")->copy(), RenewalNoticeCopy::discount);
    EXPECT_EQ(notice(1, "renewal_d7_discount")->copy(), RenewalNoticeCopy::reminder);
    EXPECT_EQ(notice(2, "other")->copy(), RenewalNoticeCopy::reminder);
    EXPECT_EQ(notice(2, "")->messageKey, "renewal_d7");
    // The received day count is written back, whatever the day.
    EXPECT_EQ((*RenewalNotice::toJsonTolerant(notice(1)))["days_remaining"], 2);
}

TEST(CancelReason, PayloadFromTheChoiceAndTheText) {
    using Tag = CancelReasonTag;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x91\x8D");
    struct Case {
        std::optional<QString> text;
        std::optional<Tag> tag;
        QString payload;
    };
    // Emoji are removed and the ends trimmed, but inner spaces stay, hence the two between a and
    // b. If no text is left, the tag stands alone, or "[skipped]" without a tag; text without a
    // tag goes under other.
    for (const Case& c : {Case{std::nullopt, std::nullopt, "[skipped]"}, Case{QStringLiteral("  slow at night "), Tag::technical, "[technical] slow at night"},
                          Case{QStringLiteral("moving"), std::nullopt, "[other] moving"}, Case{QString(), Tag::seasonal, "[seasonal]"},
                          Case{emoji, Tag::notUsing, "[not-using]"}, Case{emoji, std::nullopt, "[skipped]"},
                          Case{QStringLiteral(" a ") + emoji + QStringLiteral(" b"), Tag::switchingOrPrice, "[switching-or-price] a  b"}}) {
        EXPECT_EQ(buildCancelReasonPayload(c.text, c.tag), c.payload);
    }
    // The limit of 500 applies to the text alone; the tag in front is not counted.
    EXPECT_EQ(buildCancelReasonPayload(QString(600, QLatin1Char('x')), Tag::other), "[other] " + QString(500, QLatin1Char('x')));
    // A letter with a combining accent counts once.
    const QString accented = QStringLiteral("e\u0301");
    // Each letter here takes two UTF-16 units, so 501 of them are 1002 units. Cutting at 500 units
    // would leave 250 letters instead of 500.
    EXPECT_EQ(buildCancelReasonPayload(accented.repeated(501), Tag::other), "[other] " + accented.repeated(500));
}

} // namespace
