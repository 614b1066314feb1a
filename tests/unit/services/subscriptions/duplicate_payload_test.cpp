// The refusal of a second plan as the client reads it: tolerant readers, dropped elements, the
// nonce that allows buying anyway and the renewal address that must be https with a host.
#include "services/subscriptions/duplicate_subscription_payload.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// Feeds literal JSON through the tolerant reader of a duplicate-purchase refusal and checks what
// survives. The tests go through this helper, which dereferences the parse result unchecked, so a
// literal must be valid JSON. The first test reads one crowded payload field by field; the second
// sends small objects that vary the nonce, the renewal address and the unpaid order, then checks
// how unknown words are logged.
Json payloadJson(const char* text) { return *parseJson(QByteArray(text)); }

TEST(DuplicatePayload, ReadsServicesOrdersAndTheNonce) {
    // Only an object can be a payload: an array or a null gives no result, not an empty one.
    EXPECT_FALSE(DuplicateSubscriptionPayload::fromJson(payloadJson("[]")));
    EXPECT_FALSE(DuplicateSubscriptionPayload::fromJson(Json()));

    const auto p = DuplicateSubscriptionPayload::fromJson(payloadJson(R"({
        "services":[{"service_id":"42 ","product_name":"Pro","days_left":12.9,"quota_used_pct":"49.5","usage_known":null,
                     "exhausted":"Yes","offers":[{"kind":"B","eligible":1,"price":"4.50","currency_code":"USD"},{"kind":""},{"eligible":true},{"kind":2}]},
                    {"service_id":"abc","usage_known":"no","quota_used_pct":"NaN","quota_total_gb":"Infinity","exhausted":"y"},
                    "not a service"],
        "unpaid_order":{"invoice_id":0,"invoice_url":"https://x.test/i"},
        "lead":"RESET","lead_service_id":"0x2A","renew_url":"http://billing.quorbix.test/renew","nonce":12345})"));
    ASSERT_TRUE(p);
    // Of three elements the bare string is dropped; the second stays although its id is unreadable
    // and becomes 0.
    ASSERT_EQ(p->services.size(), 2);
    const DuplicateSubscriptionService& pro = p->services[0];
    EXPECT_EQ(pro.serviceId, 42);
    EXPECT_EQ(pro.daysLeft, 12);
    EXPECT_EQ(pro.quotaUsedPct, 49.5);
    // A null usage_known reads as true; only a readable "no" turns it off.
    EXPECT_TRUE(pro.usageKnown);
    EXPECT_TRUE(pro.exhausted);
    // Offers with an empty or absent kind are dropped, while the numeric kind 2 is kept as text.
    ASSERT_EQ(pro.offers.size(), 2);
    EXPECT_EQ(pro.offers[0].price, "4.50");
    EXPECT_EQ(pro.offers[1].kind, "2");
    const DuplicateSubscriptionService& other = p->services[1];
    EXPECT_EQ(other.serviceId, 0);
    EXPECT_FALSE(other.usageKnown);
    EXPECT_FALSE(other.quotaUsedPct);
    EXPECT_FALSE(other.quotaTotalGb);
    EXPECT_FALSE(other.exhausted);
    // An invoice id of 0 discards the whole order, even with a URL beside it.
    EXPECT_FALSE(p->unpaidOrder);
    EXPECT_EQ(p->lead, DuplicateSubscriptionLead::unknown);
    // Hexadecimal text is accepted: 0x2A is 42.
    EXPECT_EQ(p->leadServiceId, 42);
    EXPECT_FALSE(p->renewUrl);
    EXPECT_EQ(p->nonce, "12345");
    EXPECT_TRUE(p->canAcknowledge());
}

TEST(DuplicatePayload, NonceAndAddressesAcceptedOnlyInTheirForms) {
    struct Case {
        const char* json;
        bool canAcknowledge;
        bool renewUrl;
        bool unpaid;
    };
    const Case cases[] = {
        {R"({"nonce":""})", false, false, false},
        {R"({"nonce":{"a":1}})", false, false, false},
        {R"({"nonce":"n1","renew_url":"https://billing.quorbix.test/renew"})", true, true, false},
        {R"({"renew_url":"https:///renew"})", false, false, false},
        {R"({"unpaid_order":{"invoice_id":"7"}})", false, false, true},
    };
    for (const Case& c : cases) {
        const auto p = DuplicateSubscriptionPayload::fromJson(payloadJson(c.json));
        ASSERT_TRUE(p) << c.json;
        EXPECT_EQ(p->canAcknowledge(), c.canAcknowledge) << c.json;
        EXPECT_EQ(p->renewUrl.has_value(), c.renewUrl) << c.json;
        EXPECT_EQ(p->unpaidOrder.has_value(), c.unpaid) << c.json;
    }
    test::LogCapture log;
    // The capture must exist before this read. A lead of the wrong kind is logged by its kind,
    // "array", not by its content.
    const auto odd = DuplicateSubscriptionPayload::fromJson(payloadJson(R"({"services":[{"recommendation":"later"}],"lead":[1]})"));
    EXPECT_EQ(odd->services[0].recommendation, DuplicateSubscriptionRecommendation::unknown);
    EXPECT_EQ(log.count("DuplicateSubscriptionPayload: unrecognized recommendation \"later\" - no quota action for this service"), 1);
    EXPECT_EQ(log.count("DuplicateSubscriptionPayload: unrecognized lead \"array\" - rendering the default layout"), 1);
}

} // namespace
