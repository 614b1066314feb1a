#include "services/products/selected_node_store.h"

#include "core/async/async_mutex.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "services/products/node_selection_service.h"
#include "services/products/product_service.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"

#include <QDateTime>
#include <stdexcept>

namespace qn {

namespace {

SerialQueue& writes() {
    static SerialQueue queue;
    return queue;
}

#ifdef QN_TEST_BUILD
bool g_failEncryption = false;
#endif

Task<QString> encrypt(Json record) {
#ifdef QN_TEST_BUILD
    if (g_failEncryption) throw std::runtime_error("encryption unavailable");
#endif
    QString blob = co_await SecureBlobService::instance().encryptJson(std::move(record));
    co_return blob;
}

Task<StorageMutationOutcome> writeNow(Json record, AccountWriteGuard guard, QString caller, bool strict) {
    const QString purpose = QStringLiteral("AppStateService write:selectedNode");
    if (!guard.permits(purpose)) co_return StorageMutationOutcome::supersededBySuccessor;
    std::exception_ptr failure;
    try {
        const QString blob = co_await encrypt(std::move(record));
        // The keyring may take a while: the session may have ended meanwhile.
        if (!guard.permits(purpose)) co_return StorageMutationOutcome::supersededBySuccessor;
        if (strict) {
            co_await SafeStorageService::instance().writeStrict(QString::fromLatin1(SelectedNodeStore::kKey),
                                                                Json(blob.toStdString()));
            co_return StorageMutationOutcome::written;
        }
        const bool ok = SafeStorageService::instance().write(QString::fromLatin1(SelectedNodeStore::kKey),
                                                             Json(blob.toStdString()), caller, guard);
        co_return ok ? StorageMutationOutcome::written : StorageMutationOutcome::failed;
    } catch (...) {
        failure = std::current_exception();
    }
    log::warn(QStringLiteral("[SelectedNodeStore] selectedNode not stored (") + caller + QStringLiteral("): ") +
              describeException(failure));
    if (strict) std::rethrow_exception(failure);
    co_return StorageMutationOutcome::failed;
}

Task<StorageMutationOutcome> removeNow(AccountWriteGuard guard, QString caller, bool strict, SafeStorageService* store) {
    if (!guard.permits(QStringLiteral("AppStateService remove:selectedNode"))) co_return StorageMutationOutcome::supersededBySuccessor;
    SafeStorageService& target = store ? *store : SafeStorageService::instance();
    const bool ok = target.remove(QString::fromLatin1(SelectedNodeStore::kKey), caller, guard);
    if (!ok && strict) throw std::runtime_error("selectedNode removal failed");
    co_return ok ? StorageMutationOutcome::written : StorageMutationOutcome::failed;
}

void addProductMetadata(Json& record, const UserProductsResponse& product, bool packageFallsBackToProduct) {
    const auto id = product.tryGetUuid();
    record["productUuid"] = id.value_or(QString()).toStdString();
    if (product.name && !product.name->isEmpty()) record["productName"] = product.name->toStdString();
    std::optional<QString> packageUuid;
    if (product.package && !product.package->isEmpty()) packageUuid = product.package->first().uuid;
    else if (packageFallsBackToProduct) packageUuid = product.uuid;
    if (packageUuid && !packageUuid->isEmpty()) record["packageUuid"] = packageUuid->toStdString();
}

} // namespace

QString SelectedNodeStore::localTimestamp() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(SafeStorageService::instance().clock().epochMs(), Qt::LocalTime);
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000");
}

Task<StorageMutationOutcome> SelectedNodeStore::write(Json record, AccountWriteGuard guard, QString caller, bool strict) {
    // Each write runs in full (encryption included) before the next one begins.
    auto job = [record = std::move(record), guard = std::move(guard), caller = std::move(caller), strict]() {
        return writeNow(record, guard, caller, strict);
    };
    StorageMutationOutcome outcome = co_await writes().run(job);
    co_return outcome;
}

Task<StorageMutationOutcome> SelectedNodeStore::remove(AccountWriteGuard guard, QString caller, bool strict, SafeStorageService* store) {
    auto job = [guard = std::move(guard), caller = std::move(caller), strict, store]() { return removeNow(guard, caller, strict, store); };
    StorageMutationOutcome outcome = co_await writes().run(job);
    co_return outcome;
}

Task<std::optional<Json>> SelectedNodeStore::read(QString caller) {
    const auto stored = SafeStorageService::instance().read(QString::fromLatin1(kKey), caller);
    if (!stored || stored->is_null()) co_return std::nullopt;
    if (stored->is_object()) co_return *stored;
    if (!stored->is_string()) co_return std::nullopt;
    const QString text = toQString(stored->get_ref<const std::string&>());
    if (SecureBlobService::isEncryptedBlob(text)) {
        std::optional<Json> decrypted = co_await SecureBlobService::instance().decryptJson(text);
        if (decrypted && decrypted->is_object()) co_return decrypted;
        co_return std::nullopt;
    }
    std::optional<Json> parsed = parseJson(text.toStdString());
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    co_return parsed;
}

Task<SelectedNodeStore::CheckedRead> SelectedNodeStore::readChecked(QString caller) {
    CheckedRead result;
    const auto stored = SafeStorageService::instance().read(QString::fromLatin1(kKey), caller);
    if (!stored || stored->is_null()) co_return result;
    if (stored->is_object()) {
        result.record = *stored;
        co_return result;
    }
    if (!stored->is_string()) {
        result.invalid = true;
        result.reason = QStringLiteral("not a JSON object");
        co_return result;
    }
    const QString text = toQString(stored->get_ref<const std::string&>());
    if (text.isEmpty()) co_return result;
    if (SecureBlobService::isEncryptedBlob(text)) {
        std::optional<Json> decrypted = co_await SecureBlobService::instance().decryptJson(text);
        if (!decrypted) co_return result;
        if (decrypted->is_object()) result.record = std::move(*decrypted);
        else {
            result.invalid = true;
            result.reason = QStringLiteral("not a JSON object");
        }
        co_return result;
    }
    std::optional<Json> parsed = parseJson(text.toStdString());
    if (!parsed) {
        result.invalid = true;
        result.reason = QStringLiteral("not JSON");
    } else if (!parsed->is_object()) {
        result.invalid = true;
        result.reason = QStringLiteral("not a JSON object");
    } else {
        result.record = std::move(*parsed);
    }
    co_return result;
}

QString SelectedNodeStore::nodeTypeOf(const NodeService::SelectedNode& node) {
    if (std::holds_alternative<AutoNode>(node)) return QStringLiteral("auto");
    if (const auto* map = std::get_if<Json>(&node)) return AutoNode::isAutoNode(*map) ? QStringLiteral("auto") : QStringLiteral("unknown");
    return std::holds_alternative<UserClassicVmessProduct>(std::get<ProductNode>(node)) ? QStringLiteral("classic")
                                                                                          : QStringLiteral("newSystem");
}

Json SelectedNodeStore::nodeMap(const NodeService::SelectedNode& node) {
    if (const auto* a = std::get_if<AutoNode>(&node)) return a->toJson(SafeStorageService::instance().clock().epochMs());
    if (const auto* map = std::get_if<Json>(&node)) return map->is_object() ? *map : Json::object();
    return std::visit([](const auto& n) { return n.toJson(); }, std::get<ProductNode>(node));
}

Json SelectedNodeStore::carryOverRecord(const NodeService::SelectedNode& node, const UserProductsResponse& product) {
    Json record = nodeMap(node);
    addProductMetadata(record, product, false);
    record["schemaVersion"] = 2;
    record["savedAt"] = localTimestamp().toStdString();
    const QString type = nodeTypeOf(node);
    if (type == QLatin1String("auto")) {
        record["isAutoNode"] = true;
    } else if (const auto* p = std::get_if<ProductNode>(&node)) {
        if (const auto* c = std::get_if<UserClassicVmessProduct>(p)) {
            record["nodeUuid"] = c->uuid.toStdString();
        } else {
            record["nodeUuid"] = product.tryGetUuid().value_or(QString()).toStdString();
            record["protocolType"] = NodeSelectionService::lowerProtocolName(std::get<NewSystemProduct>(*p).protocolType).toStdString();
        }
    }
    record["nodeType"] = type.toStdString();
    return record;
}

Json SelectedNodeStore::selectionRecord(const NodeService::SelectedNode& node, const UserProductsResponse& product) {
    Json record = nodeMap(node);
    addProductMetadata(record, product, true);
    record["schemaVersion"] = 2;
    record["savedAt"] = localTimestamp().toStdString();
    const QString type = nodeTypeOf(node);
    record["nodeType"] = type.toStdString();
    if (type == QLatin1String("auto")) {
        record["isAutoNode"] = true;
    } else if (const auto* p = std::get_if<ProductNode>(&node)) {
        if (const auto* c = std::get_if<UserClassicVmessProduct>(p)) {
            record["nodeUuid"] = c->uuid.toStdString();
        } else {
            record["nodeUuid"] = product.tryGetUuid().value_or(QString()).toStdString();
            record["protocolType"] = NodeSelectionService::lowerProtocolName(std::get<NewSystemProduct>(*p).protocolType).toStdString();
        }
    }
    return record;
}

#ifdef QN_TEST_BUILD
void SelectedNodeStore::failEncryptionForTests(bool fail) { g_failEncryption = fail; }
#endif

} // namespace qn
