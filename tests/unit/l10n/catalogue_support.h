#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace test::l10n {

// The nine catalogue locales, English first.
inline const QStringList kLocales = {"en", "ar", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"};

// The keys for which Traditional Chinese shows the Simplified text (kept here on purpose:
// the test holds its own expectation rather than reading the generator's input).
const std::set<std::string>& zhTwInheritedKeys();

// The catalogue file of a locale from the source tree, or nothing when it does not exist.
std::optional<nlohmann::ordered_json> readCatalogue(const QString& locale);

// Placeholder names of a text ({0}, {port}, {count}); for a plural message the names used
// across its forms.
std::multiset<std::string> placeholders(const std::string& text);

// The forms of a plural message ("one", "few", "=0", ...) mapped to their bodies.
std::map<std::string, std::string> pluralForms(const std::string& text);

}  // namespace test::l10n
