#include "services/products/refresh_ports.h"

#include "core/log/log.h"

#include <stdexcept>

namespace qn {

QString selectionResolutionName(SelectionResolution r) {
    switch (r) {
    case SelectionResolution::matchedByUuid: return QStringLiteral("matchedByUuid");
    case SelectionResolution::matchedByName: return QStringLiteral("matchedByName");
    case SelectionResolution::defaultedNoSaved: return QStringLiteral("defaultedNoSaved");
    case SelectionResolution::defaultedUnmatched: return QStringLiteral("defaultedUnmatched");
    }
    return {};
}

Task<StoredSignInResult> AccountBackend::signInWithStoredCredentials() {
    StoredSignInResult r;
    try {
        const CredentialReadResult creds = co_await getCredentialsWithStatus();
        if (creds.email && creds.password && !creds.email->isEmpty() && !creds.password->isEmpty()) {
            QList<V2RayServicePackage> packages = co_await getAllPackages(*creds.email, *creds.password);
            r.packages = std::move(packages);
        }
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Product fetch sign-in failed: ") + QString::fromUtf8(e.what()));
    }
    co_return r;
}

} // namespace qn
