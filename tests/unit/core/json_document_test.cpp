#include "core/json/json.h"
#include "core/json/json_async.h"
#include "core/json/json_text.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QTemporaryFile>
#include <gtest/gtest.h>

using namespace qn;

namespace {

TEST(JsonDocument, MembersKeepInsertionOrderThroughEditsAndDuplicates) {
    // A repeated name keeps its first place and its last value, as the parser always did.
    auto doc = parseJson(std::string(R"({"b":1,"a":2,"b":3,"c":{"z":1,"y":2}})")).value();
    EXPECT_EQ(dumpJson(doc), R"({"b":3,"a":2,"c":{"z":1,"y":2}})");

    doc.erase("b");
    doc["b"] = 4;          // back at the end
    doc["a"] = "two";      // stays in place
    doc.emplace("a", 99);  // never overwrites
    doc["c"].erase("z");
    doc["c"]["x"] = nullptr;
    EXPECT_EQ(dumpJson(doc), R"({"a":"two","c":{"y":2,"x":null},"b":4})");
    EXPECT_TRUE(doc.contains("b"));
    EXPECT_EQ(doc.count("zz"), 0u);
    EXPECT_EQ(doc.value("a", std::string()), "two");

    // Order takes part in equality, as the dumped texts differ.
    EXPECT_NE(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})"));
    EXPECT_EQ(Json::parse(R"({"a":1,"b":[2]})"), Json::parse(R"({"a":1,"b":[2]})"));
}

TEST(JsonDocument, LargeObjectsFindEveryMemberAndDumpInOrder) {
    std::string text = "{";
    for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(19999 - i) + "\":" + std::to_string(i);
    text += "}";
    const auto doc = parseJson(text).value();
    ASSERT_EQ(doc.size(), 20000u);
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(doc.at("k" + std::to_string(19999 - i)), i);
    EXPECT_EQ(dumpJson(doc), text);
    Json copy = doc;
    copy.erase("k19999");
    EXPECT_EQ(copy.begin().key(), "k19998");
    EXPECT_EQ(copy.size(), 19999u);
}

using Members = std::vector<std::pair<std::string, int>>;

// The dumped text shows the order, the lookups that every member is found with its value.
void expectMembers(const Json& doc, const Members& members, const std::vector<std::string>& absent,
                   const std::string& where) {
    std::string text = "{";
    for (const auto& [name, value] : members) text += (text.size() > 1 ? ",\"" : "\"") + name + "\":" + std::to_string(value);
    text += "}";
    EXPECT_EQ(dumpJson(doc), text) << where;
    EXPECT_EQ(doc.size(), members.size()) << where;
    for (const auto& [name, value] : members) {
        const auto it = doc.find(name);
        ASSERT_NE(it, doc.end()) << where << ": " << name;
        EXPECT_EQ(*it, value) << where << ": " << name;
    }
    for (const auto& name : absent) EXPECT_FALSE(doc.contains(name)) << where << ": " << name;
}

// Small objects are searched in order, larger ones through an index: every edit must agree on both
// sides of the size where one turns into the other, and after the index has grown.
TEST(JsonDocument, EditsAgreeWithLookupsAtEverySize) {
    for (const int n : {1, 3, 8, 12, 15, 16, 17, 18, 33, 300}) {
        const std::string at = "size " + std::to_string(n);
        const auto name = [](int i) { return "k" + std::to_string(i); };
        Json doc = Json::object();
        Members members;
        for (int i = 0; i < n; ++i) {
            doc[name(i)] = i;
            members.emplace_back(name(i), i);
        }
        expectMembers(doc, members, {name(n), "k", ""}, at);

        // A repeated name in the text keeps its first place and takes its last value.
        std::string text = dumpJson(doc);
        text.back() = ',';
        text += "\"k0\":100,\"" + name(n - 1) + "\":200}";
        Members repeated = members;
        repeated.front().second = 100;
        repeated.back().second = 200;
        expectMembers(parseJson(text).value(), repeated, {name(n)}, at + " parsed");

        auto& object = doc.get_ref<Json::object_t&>();
        EXPECT_FALSE(object.emplace(name(0), -1).second) << at;
        EXPECT_EQ(doc[name(0)], 0) << at;
        EXPECT_THROW((void)object.at(name(n)), std::out_of_range) << at;

        EXPECT_EQ(doc.erase(name(n / 2)), 1u) << at;
        EXPECT_EQ(doc.erase(name(n / 2)), 0u) << at;
        members.erase(members.begin() + n / 2);
        if (n / 2 != 0) {
            doc.erase(name(0));
            members.erase(members.begin());
        }
        expectMembers(doc, members, {name(0), name(n / 2)}, at + " erased");
        doc[name(0)] = 7;  // back, at the end
        members.emplace_back(name(0), 7);
        expectMembers(doc, members, {n / 2 != 0 ? name(n / 2) : name(n)}, at + " re-added");

        // A copy is a separate object: edits to either leave the other as it was.
        Json copy = doc;
        Members copied = members;
        copy["extra"] = 1;
        copied.emplace_back("extra", 1);
        const std::string last = members.back().first;
        doc.erase(last);
        members.pop_back();
        expectMembers(doc, members, {last, "extra"}, at + " original");
        expectMembers(copy, copied, {}, at + " copy");

        // A run of members erased at once; those after it are still found.
        const auto count = std::min<std::ptrdiff_t>(3, std::ptrdiff_t(copied.size()) - 1);
        copy.erase(std::next(copy.begin()), std::next(copy.begin(), 1 + count));
        copied.erase(copied.begin() + 1, copied.begin() + 1 + count);
        expectMembers(copy, copied, {}, at + " run erased");
        copy["new"] = 5;
        copied.emplace_back("new", 5);
        expectMembers(copy, copied, {}, at + " run erased, added");
    }
}

// The value and kind of every member, as the library's parser gives them.
std::string kinds(const Json& v) {
    switch (v.type()) {
    case Json::value_t::object: {
        std::string out = "{";
        for (const auto& [key, member] : v.items()) out += key + ":" + kinds(member) + ",";
        return out + "}";
    }
    case Json::value_t::array: {
        std::string out = "[";
        for (const auto& e : v) out += kinds(e) + ",";
        return out + "]";
    }
    default: return std::string(v.type_name()) + (v.is_number_unsigned() ? "u" : v.is_number_integer() ? "i" : "") + "=" +
                    v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

TEST(JsonDocument, ParserGivesTheLibrarysValueOrRefusesWhatItRefuses) {
    const std::string texts[] = {
        // taken
        R"({"a":1,"b":-1,"c":0,"d":-0,"e":1.0,"f":-0.0,"g":1e21,"h":2.5E-8,"i":1E+2,"j":0.1})",
        R"([18446744073709551615,9223372036854775807,-9223372036854775808,123456789012345678])",
        R"(  {"nested" : [ {"x" : [ ] , "y" : { } } , null , true , false ] }  )",
        "\t\r\n[\"tab\\there\",\"\\u0001\\u001f\\u007f\",\"\\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t\"]\n",
        R"(["\u00e9\u65e5\ud83c\uddef\ud83c\uddf5","\u0000x"])",
        "[\"\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5 \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf\",\"\x7f\"]",
        R"({"b":1,"a":2,"b":{"deep":[1,2]}})",
        R"("just text")", "42", "-7", "3.25", "true", "null", "[]", "{}",
        // left to the library: out of the 64-bit ranges, a byte order mark
        R"([18446744073709551616,-9223372036854775809,1e400,1e-400])",
        "\xef\xbb\xbf{\"bom\":1}",
        // refused by both
        "", " ", "{", "[1,]", "{\"a\":1,}", "[01]", "[1.]", "[.5]", "[1e]", "[-]", "[+1]", "[1 2]", "{\"a\" 1}",
        "{a:1}", "['a']", "[tru]", "[nul]", "[\"a\"", "[\"\\x\"]", "[\"\\u12\"]", "[\"\\ud800\"]", "[\"\\udc00\"]",
        "[\"\\ud800\\u0041\"]", "[\"tab\there\"]", "[\"nl\nhere\"]", "[\"\xff\"]", "[\"\xc0\xaf\"]", "[\"\xe0\x80\xaf\"]",
        "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xc3\"]", "[1] [2]", "[1]x", "[NaN]", "[Infinity]",
    };
    for (const std::string& text : texts) {
        std::optional<Json> library;
        try {
            library = Json::parse(text);
        } catch (const std::exception&) {
        }
        const auto ours = parseJson(text);
        ASSERT_EQ(ours.has_value(), library.has_value()) << text;
        if (ours) EXPECT_EQ(kinds(*ours), kinds(*library)) << text;
    }
}

// The compact text is the library's own, byte for byte, whatever the values hold; the sorted form
// is the text of the sorted copy.
TEST(JsonDocument, CompactTextIsTheLibrarysForEveryKindOfValue) {
    Json doc = Json::parse(R"({"z":1,"a":[true,false,null,-7,18446744073709551615,0.1,1e300,-0.0,2.5e-8],)"
                           R"("text":"plain","quote":"say \"hi\"\\ now","ctl":"tab\there\u0001\u001f","del":"\u007f",)"
                           R"("uni":"é 日本 🇯🇵","empty":{},"none":[],"nested":{"b":{"d":[{"y":1,"x":2}],"c":""}}})");
    doc["bad"] = std::string("a\xff\xfe b");
    doc[std::string("k\xc3\xa9y")] = 9223372036854775807LL;
    const auto library = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    EXPECT_EQ(dumpJson(doc), library(doc));
    for (const auto& [key, value] : doc.items()) EXPECT_EQ(dumpJson(value), library(value)) << key;

    // Every character that needs escaping or checking, at every place of a text long enough to be
    // read several bytes at a time.
    for (const std::string special : {"\x01", "\x1f", " ", "\"", "\\", "\x7f", "\xc3\xa9", "\xff"}) {
        for (size_t at = 0; at <= 19; ++at) {
            std::string text(20, 'a');
            text.replace(at, 1, special);
            EXPECT_EQ(dumpJson(Json(text)), library(Json(text))) << "at " << at;
            EXPECT_EQ(dumpJson(Json(text.substr(0, at + 1))), library(Json(text.substr(0, at + 1)))) << "at " << at;
        }
    }

    // Sorted: members in byte order at every depth, a top-level member left out on request.
    std::string sorted;
    appendJsonText(sorted, doc["nested"], true);
    EXPECT_EQ(sorted, R"({"b":{"c":"","d":[{"x":2,"y":1}]}})");
    sorted.clear();
    appendJsonText(sorted, Json::parse(R"({"tag":"t","b":1,"a":{"tag":2}})"), true, "tag");
    EXPECT_EQ(sorted, R"({"a":{"tag":2},"b":1})");
}

TEST(JsonDocument, InputsAboveTheirLimitsAreRefusedUnparsed) {
    const std::string doc = R"({"a":"0123456789"})";
    EXPECT_TRUE(parseJson(doc, qsizetype(doc.size())));
    EXPECT_FALSE(parseJson(doc, qsizetype(doc.size()) - 1));
    EXPECT_FALSE(parseJson(QByteArray::fromStdString(doc), qsizetype(doc.size()) - 1));

    struct Case {
        std::string text;
        bool accepted;
    };
    const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    const std::string tooDeep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    const std::string deepObjects = [] {
        std::string t;
        for (int i = 0; i <= kMaxJsonDepth; ++i) t += "{\"a\":";
        t += "1";
        for (int i = 0; i <= kMaxJsonDepth; ++i) t += "}";
        return t;
    }();
    const Case cases[] = {
        {deepest, true},
        {tooDeep, false},
        {deepObjects, false},
        // Brackets inside texts, also after an escaped quote, are not nesting.
        {R"(["[[[[", "\"{{{{", "\\"])" + std::string(), true},
        {"[" + std::string("\"") + std::string(100000, '[') + "\"]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parseJson(c.text).has_value(), c.accepted) << c.text.substr(0, 40);
}

TEST(JsonDocument, CappedReadsStopAtTheLimit) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(QByteArray(1000, 'x'));
    file.flush();
    file.seek(0);
    EXPECT_EQ(readAllCapped(file, 1000).value_or(QByteArray()).size(), 1000);
    file.seek(0);
    EXPECT_FALSE(readAllCapped(file, 999));
    // A device whose size is not known up front is read to one byte past the limit only.
    QByteArray data(5000, 'y');
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_FALSE(readAllCapped(buffer, 4096));
    EXPECT_EQ(buffer.pos(), 4097);
}

TEST(JsonDocument, LargeDocumentsParsedAwayFromTheEventLoopMatchTheTextAndItsLimit) {
    std::string text = "{";
    for (int i = 0; text.size() < size_t(kJsonBackgroundParseBytes) * 2; ++i)
        text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":[1.0,\"\\u0001é\"]";
    text += "}";
    const QByteArray bytes = QByteArray::fromStdString(text);
    auto parsed = test::runTask(parseJsonAsync(bytes));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(dumpJson(*parsed), text);
    EXPECT_FALSE(test::runTask(parseJsonAsync(bytes, bytes.size() - 1)));
    EXPECT_FALSE(test::runTask(parseJsonAsync(bytes.left(bytes.size() - 1))));
}

} // namespace
