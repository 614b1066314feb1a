/*
 * Reads loosely typed JSON values, formats numbers and text, and wraps the cancelling of a stream.
 * The readers share one pattern: null and real JSON numbers are dealt with first, and what remains
 * is turned into text and parsed strictly. Unreadable text gives a default, and
 * parseIntTolerantNullable() alone tells it from zero. No function keeps results between calls.
 */
#include "utils/common_utils.h"

#include "core/async/spawn.h"
#include "exceptions/app_exception.h"
#include "storage/storage_reporter.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace qn {

namespace {

QString textForm(const Json& value) { return jsonText(value).value_or(QStringLiteral("null")); }

std::optional<qint64> parseIntText(const QString& raw) {
    QString s = raw.trimmed();
    if (s.isEmpty()) return std::nullopt;
    bool negative = false;
    // The sign is taken off before the prefix is looked for, so "-0x10" reads as -16.
    if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-'))) {
        negative = s.startsWith(QLatin1Char('-'));
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s = s.mid(2);
    }
    if (s.isEmpty()) return std::nullopt;
    // Checked by hand because toLongLong() would itself take spaces, a second sign or another 0x;
    // "--5" and "12.5" end here.
    for (QChar c : s) {
        const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                   : (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')));
        // isDigit() also accepts the digits of other scripts, which the ASCII limit turns away.
        if (!ok || c.unicode() > 0x7f) return std::nullopt;
    }
    bool ok = false;
    const qint64 v = s.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    // v was parsed without a sign, so it is not negative and the negation cannot overflow.
    return negative ? -v : v;
}

std::optional<qint64> truncated(double d) {
    // Converting a double outside the integer's range is undefined; the limit sits just under
    // 2^63, about 9.223e18. Fractions are cut towards zero: -2.9 gives -2.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return qint64(std::trunc(d));
}

} // namespace

std::optional<qint64> parseIntTolerantNullable(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number_integer()) {
        // A larger unsigned value would not fit the signed result.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return value.get<qint64>();
    }
    if (value.is_number()) return truncated(value.get<double>());
    return parseIntText(textForm(value));
}

qint64 parseIntTolerant(const Json& value) { return parseIntTolerantNullable(value).value_or(0); }

qint64 parseIntTolerantFirst(const Json& list) {
    if (!list.is_array()) return 0;
    for (const auto& e : list) {
        if (e.is_null()) continue;
        // The first readable entry wins, even when it is 0: null, "abc", "7", 9 gives 7.
        if (auto v = parseIntTolerantNullable(e)) return *v;
    }
    return 0;
}

bool parseBoolTolerant(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    const QString s = textForm(value).trimmed().toLower();
    return s == QLatin1String("1") || s == QLatin1String("true");
}

double parseMoney(const Json& value) {
    if (value.is_null()) return 0.0;
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? d : 0.0;
    }
    QString s = textForm(value).trimmed();
    if (s.isEmpty()) return 0.0;
    // Panels write amounts with thousands separators ("1,234.00"); only well-placed commas go.
    static const QRegularExpression grouped(QStringLiteral(R"(^[+-]?\d{1,3}(,\d{3})+(\.\d*)?$)"));
    // "1,234.50" becomes 1234.5, but "1,23" keeps its comma, fails the next pattern and gives 0.
    if (grouped.match(s).hasMatch()) s.remove(QLatin1Char(','));
    // Plain decimal text only: "nan", "inf" and the like are not amounts.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (!decimal.match(s).hasMatch()) return 0.0;
    bool ok = false;
    const double d = s.toDouble(&ok);
    // "1e999" fits the pattern yet overflows, and gives 0.
    return ok && std::isfinite(d) ? d : 0.0;
}

QString toCircledNumber(qint64 n) {
    // The circled numbers lie in three separate Unicode ranges: 25 is 0x3251 + 4. Zero, negatives
    // and numbers above 50 fall to brackets, as in "(51)".
    if (n >= 1 && n <= 20) return QString(QChar(char16_t(0x2460 + (n - 1))));
    if (n >= 21 && n <= 35) return QString(QChar(char16_t(0x3251 + (n - 21))));
    if (n >= 36 && n <= 50) return QString(QChar(char16_t(0x32B1 + (n - 36))));
    return QStringLiteral("(%1)").arg(n);
}

QString toOrdinal(qint64 n) {
    if (n < 1) return QString::number(n);
    const qint64 mod100 = n % 100;
    // The teens are settled before the last digit is looked at: 112 is "112th", while 122 is
    // "122nd".
    if (mod100 >= 11 && mod100 <= 13) return QString::number(n) + QStringLiteral("th");
    switch (n % 10) {
    case 1: return QString::number(n) + QStringLiteral("st");
    case 2: return QString::number(n) + QStringLiteral("nd");
    case 3: return QString::number(n) + QStringLiteral("rd");
    default: return QString::number(n) + QStringLiteral("th");
    }
}

QString stripEmojiIfNeeded(const QString& text) {
    // One leading run of symbols, joiners, variation selectors and surrogate halves (emoji outside
    // the basic plane), plus at most one space after it.
    auto isSymbolUnit = [](char16_t u) {
        return (u >= 0x2600 && u <= 0x27BF) || u == 0xFE0F || u == 0x200D || (u >= 0xD83C && u <= 0xD83F) ||
               (u >= 0xDC00 && u <= 0xDFFF);
    };
    qsizetype i = 0;
    while (i < text.size() && isSymbolUnit(text.at(i).unicode())) ++i;
    // Text with no symbol in front comes back whole, a leading space included.
    if (i == 0) return text;
    if (i < text.size() && text.at(i) == QLatin1Char(' ')) ++i;
    return text.mid(i);
}

// Both parameters are taken by value, so the coroutine owns them while it is suspended.
Task<void> safeCancelStream(std::function<Task<void>()> cancel, QString tag) {
    if (!cancel) co_return;
    try {
        co_await cancel();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        QString code;
        if (auto* app = dynamic_cast<const AppException*>(&e)) code = app->code();
        const bool noStream = message.toLower().contains(QLatin1String("no active stream to cancel")) ||
                              code.toLower().contains(QLatin1String("no active stream"));
        // Rethrows the original exception with its type. Anything not derived from std::exception
        // does not enter this handler at all.
        if (!noStream) throw;
        StorageReporter::addBreadcrumb(QStringLiteral("stream_cancel"), QStringLiteral("safeCancelStream swallowed: ") + message,
                                       Json{{"tag", toStd(tag)}});
    }
}

} // namespace qn
