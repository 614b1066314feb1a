/*
 * Drives one table of member and key pairs in both directions: a record is turned into JSON text,
 * and JSON is read back into a record. Two small wrappers bind the table to a sample record, and
 * the tests go through them for a round trip, for missing or null keys, and for values of the
 * wrong kind. Reading begins with a default-built record, so any member the reader leaves alone
 * still shows its initialiser.
 */
#include "core/json/json_fields.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

struct Invoice {
    qint64 id = 0;
    QString status = QStringLiteral("unpaid");
    int lines = 1;
    bool paid = false;
    QStringList tags;
    std::optional<QString> note;
    std::optional<int> dueDays;
    QString total;  // a decimal text, written as cents
};

// A record's own codec, write-only: the record reads such a member itself.
struct CentsCodec {
    // For "12.50" the product is exactly 1250, and the cast to an integer keeps a decimal point
    // out of the JSON.
    static Json write(const QString& v) { return qint64(v.toDouble() * 100); }
};

// The order of these entries is the order of the keys in the written text, so moving one changes
// the expected dump.
constexpr JsonField<Invoice> kFields[] = {
    jsonField<&Invoice::id>("id"),
    jsonField<&Invoice::status>("status"),
    jsonField<&Invoice::lines>("lines"),
    jsonField<&Invoice::paid>("paid"),
    jsonField<&Invoice::tags>("tags"),
    jsonField<&Invoice::note>("note"),
    jsonField<&Invoice::dueDays>("due_days"),
    jsonField<&Invoice::total, CentsCodec>("total"),
};

Json write(const Invoice& i) { return writeJsonFields(i, kFields); }
// The name passed here becomes the prefix of the error messages compared below.
Invoice read(const Json& j) {
    Invoice i;
    readJsonFields(i, j, kFields, "Invoice.fromJson");
    return i;
}

} // namespace

TEST(JsonFields, WritesEveryFieldInOrderAndReadsItBack) {
    Invoice i;
    // This is 2^53 + 1; a detour through a double would give 9007199254740992.
    i.id = 9'007'199'254'740'993LL;  // beyond a double's exact range
    i.status = QString::fromUtf8("pay\u00e9");
    i.lines = -3;
    i.paid = true;
    i.tags = {"a", ""};
    // Zero is a set value: it is written as 0, while the unset note becomes null.
    i.dueDays = 0;
    i.total = QStringLiteral("12.50");
    const Json j = write(i);
    EXPECT_EQ(dumpJson(j), R"({"id":9007199254740993,"status":"payé","lines":-3,"paid":true,"tags":["a",""],)"
                           R"("note":null,"due_days":0,"total":1250})");
    const Invoice back = read(j);
    EXPECT_EQ(back.id, i.id);
    EXPECT_EQ(back.status, i.status);
    EXPECT_EQ(back.lines, -3);
    EXPECT_TRUE(back.paid);
    EXPECT_EQ(back.tags, i.tags);
    EXPECT_EQ(back.note, std::nullopt);
    EXPECT_EQ(back.dueDays, 0);
    EXPECT_EQ(back.total, QString());  // a write-only codec leaves the member to the record
}

TEST(JsonFields, AbsentAndNullKeepTheRecordsValues) {
    // "extra" has no entry in the table and is passed over without an error.
    const Invoice i = read(Json::parse(R"({"status":null,"extra":1,"note":"n"})"));
    EXPECT_EQ(i.status, QStringLiteral("unpaid"));
    EXPECT_EQ(i.lines, 1);
    EXPECT_EQ(i.note, QStringLiteral("n"));
}

TEST(JsonFields, ValuesOfAnotherKindAreRefusedWithTheirKey) {
    struct Case {
        const char* json;
        const char* message;
    };
    // The number rows sit just past a limit: 2147483648 is one above the largest int. A whole
    // value written as 1.0 is refused as well, and a bad list element is reported under the key of
    // its list.
    const Case cases[] = {
        {R"({"id":"7"})", "Invoice.fromJson: id holds a string"},
        {R"({"id":1.0})", "Invoice.fromJson: id holds a number"},
        {R"({"id":18446744073709551615})", "Invoice.fromJson: id holds a number"},
        {R"({"lines":2147483648})", "Invoice.fromJson: lines holds a number"},
        {R"({"lines":-2147483649})", "Invoice.fromJson: lines holds a number"},
        {R"({"paid":1})", "Invoice.fromJson: paid holds a number"},
        {R"({"status":["x"]})", "Invoice.fromJson: status holds an array"},
        {R"({"tags":"x"})", "Invoice.fromJson: tags holds a string"},
        {R"({"tags":["x",null]})", "Invoice.fromJson: tags holds a null"},
        {R"({"due_days":"3"})", "Invoice.fromJson: due_days holds a string"},
        {R"([])", "Invoice.fromJson: not an object"},
    };
    for (const auto& c : cases) {
        try {
            read(Json::parse(c.json));
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const JsonFieldTypeError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.json;
        }
    }
    // The largest int itself is still taken.
    EXPECT_EQ(read(Json::parse(R"({"lines":2147483647})")).lines, 2147483647);
}
