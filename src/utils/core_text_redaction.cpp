#include "utils/core_text_redaction.h"

#include "utils/telemetry_privacy.h"

#include <QRegularExpression>

namespace qn {

QString redactCoreText(const QString& text) {
    // "trojan://secret@host", "hy2://user:pass@host": the part before "@" is a credential.
    static const QRegularExpression userInfo(QStringLiteral(R"(\b([A-Za-z][A-Za-z0-9+.-]*://)[^\s/@]+@)"));
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1***@"));
    return TelemetryPrivacy::redactText(out);
}

QString firstLine(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty()) return line.trimmed();
    return {};
}

} // namespace qn
