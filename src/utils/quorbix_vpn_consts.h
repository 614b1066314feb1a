#pragma once
#include <QString>

namespace qn {

struct QuorbixVPNConsts {
    // Application language in the billing portal's vocabulary: en, ja, zh_TW, cn, ru, ar, vi, fa, ko.
    static QString& lang() {
        static QString value = QStringLiteral("en");
        return value;
    }
};

} // namespace qn
