#pragma once
// Process-wide application constants. Opening links is UrlOpener's (services/platform), the plain
// message dialog MessageDialog's (services/ui).
#include <QString>

namespace qn {

class QuorbixVPNConsts {
public:
    // Application language in the billing portal's vocabulary: en, ja, zh_TW, cn, ru, ar, vi, fa, ko.
    static QString& lang() {
        static QString value = QStringLiteral("en");
        return value;
    }
};

} // namespace qn
