// Selection persistence and the settings save chain of the application state.
#include "app_localizations.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/account/account_notices.h"
#include "services/account/app_state_save_steps.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "core/service_root.h"
#include "services/update/update_service.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_failure_notice.h"
#include "storage/storage_init_service.h"
#include "core/async/spawn.h"
#include "core/random.h"
#include "core/telemetry/telemetry.h"
#include "exceptions/storage_errors.h"

#include <cerrno>
#include <cmath>

namespace qn {

namespace {

bool isAutoSelection(const NodeService::SelectedNode& node) {
    if (std::holds_alternative<AutoNode>(node)) return true;
    const auto* map = std::get_if<Json>(&node);
    return map && AutoNode::isAutoNode(*map);
}

using SettingsWriteResultX::landed;


} // namespace

SelectionChangeReason AppStateService::selectionChangeReasonForResolution(std::optional<SelectionResolution> r) {
    if (!r) return SelectionChangeReason::refreshResolved;
    switch (*r) {
    case SelectionResolution::matchedByUuid:
    case SelectionResolution::matchedByName: return SelectionChangeReason::refreshResolved;
    case SelectionResolution::defaultedNoSaved:
    case SelectionResolution::defaultedUnmatched: return SelectionChangeReason::autoPick;
    }
    return SelectionChangeReason::refreshResolved;
}

Task<> AppStateService::_ensureStorageReady(QString label) {
    if (!_storageInitService) {
        if (!_storageWaitWarningLogged) {
            _storageWaitWarningLogged = true;
            log::info(QStringLiteral("[AppStateService] StorageInitService not registered - skipping wait for ") + label);
        }
        co_return;
    }
    try {
        const SharedFuture<void> ready = _storageInitService->ready();
        co_await ready;
    } catch (const std::exception& e) {
        log::error(QStringLiteral("[AppStateService] Storage initialization failed before ") + label + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
        throw;
    }
}

namespace {
constexpr int kWriteAttempts = 2;
constexpr qint64 kWriteRetryBaseMs = 100;

std::optional<int> osErrorCodeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& e) {
        return e.osErrorCode();
    } catch (...) {
    }
    return std::nullopt;
}

// The second attempt failed too: one report with what the write met. Never throws.
void reportStorageWriteFailure(const QString& key, int attempt, std::exception_ptr error) {
    try {
        Telemetry* telemetry = RootInstance<Telemetry>::find();
        if (!telemetry || !telemetry->isInitialized()) return;
        const std::optional<int> code = osErrorCodeOf(error);
        Json context{{"key", toStd(key)}, {"attempt", attempt}, {"max_retries", kWriteAttempts},
                     {"error_code", code ? Json(*code) : Json(nullptr)}};
        ScopeCallback scope = [context](TelemetryScope& s) { s.setContext(QStringLiteral("storage_write_failure"), context); };
        spawn(QStringLiteral("AppStateService.storageWriteFailure"),
              telemetry->captureException(error, QString(), std::move(scope)));
    } catch (...) {
    }
}
} // namespace

Task<StorageMutationOutcome> AppStateService::safeWriteToStorage(QString key, Json value, AccountWriteGuard guard,
                                                                 bool rethrowOnFailure) {
    co_await _ensureStorageReady(QStringLiteral("write:") + key);
    const QString purpose = QStringLiteral("AppStateService write:") + key;
    if (!guard.permits(purpose)) co_return StorageMutationOutcome::supersededBySuccessor;
    auto& store = SafeStorageService::instance();
    if (!store.isReady()) {
        // Storage driven without its ready signal (no gate registered): the service's own write,
        // whose failures its retry queue takes.
        if (rethrowOnFailure) {
            co_await store.writeStrict(key, std::move(value));
            co_return StorageMutationOutcome::written;
        }
        const bool ok = store.write(key, std::move(value), QStringLiteral("AppStateService"), guard);
        co_return ok ? StorageMutationOutcome::written : StorageMutationOutcome::failed;
    }
    // Each attempt bumps the key's write generation: an older queued retry of the key cannot land after it.
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1 && !guard.permits(purpose)) co_return StorageMutationOutcome::supersededBySuccessor;
        std::exception_ptr error;
        try {
            co_await store.writeStrict(key, attempt < kWriteAttempts ? value : std::move(value));
            co_return StorageMutationOutcome::written;
        } catch (...) {
            error = std::current_exception();
        }
        const bool retriable = isRetriableStorageError(error);
        log::warn(QStringLiteral("[AppStateService] Storage write of ") + key + QStringLiteral(" failed (attempt %1/%2): ")
                                                                                   .arg(attempt)
                                                                                   .arg(kWriteAttempts) +
                  describeException(error));
        if (retriable && attempt < kWriteAttempts) {
            const double jitter = 0.8 + 0.4 * RandomSource::instance().nextDouble();
            co_await _clock.delay(std::llround(kWriteRetryBaseMs * jitter));
            continue;
        }
        if (retriable) reportStorageWriteFailure(key, attempt, error);
        // A full disk or an I/O error will not pass by itself: the user hears it, as for every store write.
        if (const std::optional<int> code = osErrorCodeOf(error); code && *code != EAGAIN)
            StorageFailureNotice::instance().report(StorageFailureKind::keyValue, _clock);
        if (rethrowOnFailure) std::rethrow_exception(error);
        co_return StorageMutationOutcome::failed;
    }
}

Task<> AppStateService::_safeWriteToStorage(QString key, Json value, AccountWriteGuard guard) {
    const StorageMutationOutcome outcome = co_await safeWriteToStorage(std::move(key), std::move(value), std::move(guard));
    Q_UNUSED(outcome);
}

Task<StorageMutationOutcome> AppStateService::safeRemoveFromStorage(QString key, AccountWriteGuard guard, bool rethrowOnFailure) {
    co_await _ensureStorageReady(QStringLiteral("remove:") + key);
    if (!guard.permits(QStringLiteral("AppStateService remove:") + key)) co_return StorageMutationOutcome::supersededBySuccessor;
    const bool ok = SafeStorageService::instance().remove(key, QStringLiteral("AppStateService"), guard);
    if (!ok && rethrowOnFailure) throw std::runtime_error("storage removal failed: " + key.toStdString());
    co_return ok ? StorageMutationOutcome::written : StorageMutationOutcome::failed;
}

// ---- node ------------------------------------------------------------------------------------------

Json AppStateService::buildNodeStorageMetadataForSelection() const {
    Json metadata = Json::object();
    metadata["schemaVersion"] = 2;
    metadata["savedAt"] = SelectedNodeStore::localTimestamp().toStdString();
    const std::optional<UserProductsResponse>& product = selectedProductNotifier.value();
    if (!product) return metadata;
    if (const auto id = ProductService::safeGetUuid(product); id && !id->isEmpty()) metadata["productUuid"] = id->toStdString();
    if (product->name && !product->name->isEmpty()) metadata["productName"] = product->name->toStdString();
    if (product->package && !product->package->isEmpty() && !product->package->first().uuid.isEmpty())
        metadata["packageUuid"] = product->package->first().uuid.toStdString();
    return metadata;
}

Task<> AppStateService::_writeSelectedNode(std::optional<SelectedNode> node, AccountWriteGuard guard, bool rethrow, bool publish) {
    StorageMutationOutcome outcome;
    const QString caller = QStringLiteral("AppStateService");
    if (!node) {
        outcome = co_await SelectedNodeStore::remove(guard, caller, rethrow);
        if (outcome == StorageMutationOutcome::written) log::info(QStringLiteral("💾 AppStateService: Selected node removed from storage"));
    } else {
        Json record = SelectedNodeStore::nodeMap(*node);
        const Json metadata = buildNodeStorageMetadataForSelection();
        for (auto it = metadata.begin(); it != metadata.end(); ++it) record[it.key()] = it.value();
        if (isAutoSelection(*node)) record["isAutoNode"] = true;
        outcome = co_await SelectedNodeStore::write(record, guard, caller, rethrow);
        if (outcome == StorageMutationOutcome::written && !isAutoSelection(*node))
            log::info(QStringLiteral("💾 AppStateService: Regular node stored"));
    }
    if (outcome == StorageMutationOutcome::supersededBySuccessor) {
        log::info(QStringLiteral("⏭️ AppStateService: selectedNode publication skipped — the persist stood down on ownership, so "
                                 "memory must not diverge from disk"));
        co_return;
    }
    if (!publish) co_return;
    if (guard.permits(QStringLiteral("selectedNode publication"))) {
        selectedNodeNotifier.setValue(node);
        noteSelectedNodeCommitted();
    } else {
        log::info(QStringLiteral("⏭️ AppStateService: selectedNode publication skipped — ownership was lost after the write was admitted"));
    }
}

Task<> AppStateService::updateSelectedNode(std::optional<SelectedNode> node, AccountWriteGuard guard) {
    try {
        co_await _writeSelectedNode(std::move(node), std::move(guard), false, true);
    } catch (const std::exception& e) {
        log::error(QStringLiteral("❌ Error updating selected node in AppStateService: ") + QString::fromUtf8(e.what()));
    }
}

Task<> AppStateService::updateSelectedNodeStrict(std::optional<SelectedNode> node, AccountWriteGuard guard) {
    co_await _writeSelectedNode(std::move(node), std::move(guard), true, true);
}

Task<> AppStateService::persistSelectedNodeBlobStrict(std::optional<SelectedNode> node, AccountWriteGuard guard) {
    co_await _writeSelectedNode(std::move(node), std::move(guard), true, false);
}

// ---- product ---------------------------------------------------------------------------------------

Task<StorageMutationOutcome> AppStateService::persistSelectedProductLocally(std::optional<UserProductsResponse> product,
                                                                           AccountWriteGuard guard) {
    if (!product) {
        StorageMutationOutcome removed = co_await safeRemoveFromStorage(QStringLiteral("selectedProduct"), guard);
        co_return removed;
    }
    SelectedProductSeal seal = co_await ProductService::sealSelectedProduct(std::move(*product));
    if (seal.unchanged) {
        // The store already holds it: what a write would leave on disk.
        co_return guard.permits(QStringLiteral("AppStateService write:selectedProduct")) ? StorageMutationOutcome::written
                                                                                         : StorageMutationOutcome::supersededBySuccessor;
    }
    if (!seal.blob) co_return StorageMutationOutcome::failed;
    StorageMutationOutcome written = co_await safeWriteToStorage(QStringLiteral("selectedProduct"), Json(std::move(*seal.blob)), guard);
    co_return written;
}

Task<ProductState> AppStateService::ensureValidSelectedProduct(ProductState state, AccountWriteGuard guard) {
    if (state.selectedProductUndecryptable) {
        ProductState preserved;
        preserved.products = state.products;
        preserved.selectedProductUndecryptable = true;
        preserved.sourceProvider = state.sourceProvider;
        co_return preserved;
    }
    if (state.products.isEmpty()) co_return state;
    std::optional<UserProductsResponse> chosen = ProductService::matchStoredProduct(state.selectedProduct, state.products);
    if (!chosen && state.selectedProduct) {
        log::info(QStringLiteral("⏸️ Saved subscription absent from cache; retaining user selection"));
        co_return state;
    }
    if (!chosen) {
        chosen = ProductService::pickFirstUsableProduct(state.products);
        log::info(QStringLiteral("🆕 No saved selection; defaulting to \"") + (chosen ? chosen->name.value_or(QString()) : QString()) +
                  QStringLiteral("\" from cache"));
        const StorageMutationOutcome stored = co_await persistSelectedProductLocally(chosen, guard);
        Q_UNUSED(stored);
    } else if (!productsMatch(chosen, state.selectedProduct)) {
        const StorageMutationOutcome stored = co_await persistSelectedProductLocally(chosen, guard);
        Q_UNUSED(stored);
    }
    ProductState reconciled;
    reconciled.products = state.products;
    reconciled.selectedProduct = chosen;
    reconciled.sourceProvider = state.sourceProvider;
    reconciled.selectedProductUndecryptable = false;
    co_return reconciled;
}

Task<> AppStateService::_persistCurrentState() {
    const QList<UserProductsResponse> products = productsNotifier().value();
    if (_isRestoringState) co_return;
    if (!_selectionRestored) {
        log::info(QStringLiteral("[AppStateService._persistCurrentState] skipped: the stored selection has not been restored yet"));
        co_return;
    }
    if (products.isEmpty() && ProductService::readCachedProductsSourceProvider() == AuthProvider::xboard) co_return;
    const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("AppStateService.persistCurrentState"));
    const std::optional<UserProductsResponse> selected = selectedProductNotifier.value();
    log::info(QStringLiteral("[AppStateService._persistCurrentState] Current selectedProduct from notifier: ") +
              (selected && selected->tryGetUuid() ? redactedTag(*selected->tryGetUuid()) : QStringLiteral("null")) +
              QStringLiteral(" - Name: ") + (selected && selected->name && !selected->name->isEmpty() ? *selected->name : QStringLiteral("N/A")));
    try {
        if (!products.isEmpty()) co_await ProductService::saveProductState(guard, products);
        if (selected) {
            const StorageMutationOutcome outcome = co_await persistSelectedProductLocally(selected, guard);
            log::info(QStringLiteral("[AppStateService._persistCurrentState] selectedProduct persist: ") +
                      toString(outcome));
        } else if (preservingUndecryptableSelection) {
            log::info(QStringLiteral("[AppStateService._persistCurrentState] selectedProduct null due to transient decode failure — "
                                     "preserving the on-disk blob (NOT removed)."));
        } else {
            const StorageMutationOutcome outcome = co_await safeRemoveFromStorage(QStringLiteral("selectedProduct"), guard);
            log::info(QStringLiteral("[AppStateService._persistCurrentState] selectedProduct removal: ") + toString(outcome));
        }
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error persisting state in _persistCurrentState: ") + QString::fromUtf8(e.what()));
    }
}

Task<> AppStateService::commitUserSelection(std::optional<UserProductsResponse> product, std::optional<SelectedNode> node,
                                            SelectionCommitOptions options) {
    const AccountWriteGuard guard = AccountWriteGuard::userInitiated();
    // A node of another package: the package is stored before anything moves, as its switch would
    // otherwise be shown and the earlier node cleared although neither change reached the disk.
    if (product && !options.showUnstored &&
        ProductService::safeGetUuid(selectedProductNotifier.value()) != ProductService::safeGetUuid(product)) {
        const StorageMutationOutcome productStored = co_await persistSelectedProductLocally(product, guard);
        if (productStored == StorageMutationOutcome::supersededBySuccessor) co_return;
        if (productStored != StorageMutationOutcome::written) {
            log::warn(QStringLiteral("❌ AppStateService: the chosen node's package was not stored"));
            StorageFailureNotice::instance().report(StorageFailureKind::keyValue, _clock);
            throw SelectionNotStoredError();
        }
    }
    co_await updateSelectedProduct(product, SelectionChangeReason::userSwitch);
    if (!node) {
        co_await updateSelectedNode(std::nullopt, guard);
        co_return;
    }
    Json record;
    if (options.record) {
        record = *options.record;
    } else {
        record = SelectedNodeStore::nodeMap(*node);
        const Json metadata = buildNodeStorageMetadataForSelection();
        for (auto it = metadata.begin(); it != metadata.end(); ++it) record[it.key()] = it.value();
        if (isAutoSelection(*node)) record["isAutoNode"] = true;
    }
    // Awaited to the disk: a choice the store refused must not look made and then be gone at the
    // next start. A store that another process holds locked for a moment takes it on its retry queue.
    StorageMutationOutcome outcome = StorageMutationOutcome::failed;
    std::exception_ptr error;
    try {
        outcome = co_await SelectedNodeStore::write(record, guard, QStringLiteral("AppStateService"), true);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && osErrorCodeOf(error) == EAGAIN) {
        outcome = co_await SelectedNodeStore::write(record, guard, QStringLiteral("AppStateService"), false);
        error = nullptr;
    }
    if (outcome == StorageMutationOutcome::supersededBySuccessor) {
        log::info(QStringLiteral("⏭️ AppStateService: selectedNode publication skipped — the persist stood down on ownership, so "
                                 "memory must not diverge from disk"));
        co_return;
    }
    const bool stored = outcome == StorageMutationOutcome::written;
    if (!stored) {
        log::warn(QStringLiteral("❌ AppStateService: the chosen node was not stored") +
                  (error ? QStringLiteral(": ") + describeException(error) : QString()));
        StorageFailureNotice::instance().report(StorageFailureKind::keyValue, _clock);
        if (!options.showUnstored) throw SelectionNotStoredError();
    }
    if (guard.permits(QStringLiteral("selectedNode publication"))) {
        selectedNodeNotifier.setValue(node);
        noteSelectedNodeCommitted();
    }
    if (!stored) throw SelectionNotStoredError();
}

Task<> AppStateService::updateSelectedProduct(std::optional<UserProductsResponse> product, SelectionChangeReason reason,
                                              AccountWriteGuard guard) {
    try {
        if (preservingUndecryptableSelection &&
            (reason == SelectionChangeReason::autoPick ||
             ((reason == SelectionChangeReason::refreshResolved || reason == SelectionChangeReason::restoreResolved) && !product))) {
            log::info(QStringLiteral("⏸️ [chokepoint] Suppressing selectedProduct change — a present-but-undecryptable blob is "
                                     "being preserved; leaving it + the guard intact."));
            co_return;
        }
        if (!guard.permits(QStringLiteral("selectedProduct persistence"))) co_return;
        const auto newId = product ? product->tryGetUuid() : std::nullopt;
        co_await persistSelectedProductLocally(product, guard);
        if (!guard.permits(QStringLiteral("selectedProduct publication"))) co_return;
        const auto oldId = ProductService::safeGetUuid(selectedProductNotifier.value());
        const bool idChanged = oldId != newId;
        selectedProductNotifier.setValue(product);
        markSelectionChanged();
        preservingUndecryptableSelection = false;
        ProductService::resetSelectedProductDecryptFailCount();
        if (idChanged && newId && product) co_await checkAndClearIncompatibleNode(*newId, *product, guard);
        // The server list's per-country automatic nodes are the new package's.
        if (product) rebuildCountryAutoNodesInViews(*product, guard);
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error updating selected product: ") + QString::fromUtf8(e.what()));
    }
}

void AppStateService::rebuildCountryAutoNodesInViews(const UserProductsResponse& product, const AccountWriteGuard& guard) {
    const AppLocalizations* texts = _currentTexts ? _currentTexts() : nullptr;
    if (!_currentTexts) {
        log::warn(QStringLiteral("⚠️ Cannot refresh country auto nodes: context not available"));
    } else if (!texts) {
        log::warn(QStringLiteral("⚠️ AppLocalizations not available, skipping country auto nodes generation"));
    } else {
        try {
            const QMap<QString, AutoNode> countries = generateCountryAutoNodes(product, *texts);
            if (guard.permits(QStringLiteral("country node publication"))) updateCountryAutoNodes(countries);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("⚠️ Error refreshing country auto nodes cache in updateSelectedProduct: ") + QString::fromUtf8(e.what()));
        }
    }
}

Task<> AppStateService::checkAndClearIncompatibleNode(QString productId, UserProductsResponse product, AccountWriteGuard guard) {
    try {
        co_await _ensureStorageReady(QStringLiteral("checkAndClearIncompatibleNode"));
        if (!guard.permits(QStringLiteral("node compatibility repair"))) co_return;
        bool mismatch = false;
        const auto& current = selectedNodeNotifier.value();
        if (current && std::holds_alternative<AutoNode>(*current) && std::get<AutoNode>(*current).productUuid != productId) {
            log::warn(QStringLiteral("⚠️ AutoNode product mismatch detected"));
            mismatch = true;
        } else {
            const SelectedNodeStore::CheckedRead stored =
                co_await SelectedNodeStore::readChecked(QStringLiteral("AppStateService.checkAndClearIncompatibleNode"));
            if (stored.invalid) {
                // A value that is no node record cannot belong to the new package.
                log::warn(QStringLiteral("⚠️ Invalid stored node format detected (") + stored.reason + QStringLiteral(")"));
                mismatch = true;
            } else if (stored.record) {
                auto owner = memberText(*stored.record, "productUuid");
                if (!owner) owner = memberText(*stored.record, "packageUuid");
                if (owner && !owner->isEmpty() && *owner != productId) {
                    log::warn(QStringLiteral("⚠️ Stored node product mismatch detected"));
                    mismatch = true;
                }
            }
        }
        if (!mismatch) co_return;
        log::info(QStringLiteral("🔄 Product changed: Clearing incompatible server selection for new product"));
        bool autoSelected = false;
        try {
            co_await updateSelectedNodeStrict(std::nullopt, guard);
            if (auto autoNode = NodeService::buildDefaultAutoNode(product)) {
                const SelectedNode fallback{*autoNode};
                co_await updateSelectedNodeStrict(fallback, guard);
                const auto& now = selectedNodeNotifier.value();
                autoSelected = now && std::holds_alternative<AutoNode>(*now) && std::get<AutoNode>(*now).id == autoNode->id;
            } else {
                log::warn(QStringLiteral("⚠️ No supported nodes available for automatic selection"));
            }
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("⚠️ Could not auto-select default node: ") + QString::fromUtf8(e.what()));
        }
        if (!guard.permits(QStringLiteral("node repair notice"))) co_return;
        if (autoSelected) log::info(QStringLiteral("✅ Auto-selected default AutoNode for new product: ") + product.name.value_or(QString()));
        if (AccountNotices* notices = AccountNotices::current()) notices->productChangedNodeReselected(autoSelected);
    } catch (const std::exception& e) {
        log::error(QStringLiteral("❌ Error checking node-product alignment: ") + QString::fromUtf8(e.what()));
    }
}

void AppStateService::updateCountryAutoNodes(const QMap<QString, AutoNode>& nodes) {
    QList<AutoNode> list = nodes.values();
    // By the name the user reads, compared code unit by code unit (a missing name sorts as empty).
    std::stable_sort(list.begin(), list.end(), [](const AutoNode& a, const AutoNode& b) {
        return a.countryName.value_or(QString()) < b.countryName.value_or(QString());
    });
    countryAutoNodes = std::move(list);
}

std::optional<Json> AppStateService::decodeStoredNode(const std::optional<Json>& stored) {
    if (!stored) return std::nullopt;
    Json record = *stored;
    if (record.is_string()) {
        const std::optional<Json> parsed = parseJson(QByteArray::fromStdString(record.get<std::string>()));
        if (!parsed) return std::nullopt;
        record = *parsed;
    }
    if (!record.is_object()) return std::nullopt;
    auto retired = [&record](const char* key) {
        const auto it = record.find(key);
        return it != record.end() && it->is_string() && it->get<std::string>() == "xboard";
    };
    if (retired("type") || retired("provider")) return std::nullopt;
    try {
        return normalizeStoredNodeMap(std::move(record));
    } catch (const std::exception& e) {
        log::error(QStringLiteral("❌ Error decoding stored node: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

Json AppStateService::normalizeStoredNodeMap(Json record) {
    if (NodeSelectionService::normalizeStoredNodeMap(record)) {
        // Stored again once, in the background: a reader never waits for the migration.
        auto persist = [](Json normalized) -> Task<> {
            const StorageMutationOutcome outcome = co_await SelectedNodeStore::write(
                std::move(normalized), AccountWriteGuard::session(QStringLiteral("selectedNode schema migration")),
                QStringLiteral("AppStateService"));
            if (outcome == StorageMutationOutcome::failed) log::warn(QStringLiteral("⚠️ Failed to persist normalized node map: write failed"));
        };
        _scope.spawn(QStringLiteral("AppStateService.normalizeStoredNode"), persist(record));
    }
    return record;
}

// ---- settings save chain ------------------------------------------------------------------------------


Task<PreparedSaveOutcome> prepareAndSaveSettings(SettingsService* settings, UserSettingsSyncService* sync, SavedSettings toSave,
                                                 SyncSessionToken token, std::optional<ForcedPersistencePolicy> policy) {
    PreparedSaveOutcome out;
    SettingsSavePreflight preflight = co_await settings->prepareSettingsSave(policy);
    if (const auto* failed = std::get_if<SettingsSavePreflightFailed>(&preflight)) {
        out.result = toWriteResult(failed->outcome);
        co_return out;
    }
    const SettingsSaveReady ready = std::get<SettingsSaveReady>(preflight);
    SettingsService::SessionAlive alive = [sync, token]() -> std::optional<bool> { return sync->isSessionTokenValid(token); };
    std::optional<SettingsSaveReady> prepared = ready;
    const SettingsSaveOutcome outcome = co_await settings->saveSettingsWithOutcome(toSave, alive, policy, prepared);
    out.result = toWriteResult(outcome);
    out.ready = ready;
    co_return out;
}

Task<std::optional<QString>> AppStateService::_accountEmail() {
    if (!_account) co_return std::nullopt;
    try {
        const CredentialReadResult read = co_await _account->getCredentialsWithStatus();
        if (read.email && !read.email->trimmed().isEmpty()) co_return read.email->trimmed();
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[AppState] account e-mail not readable for the settings sync: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

Task<SettingsWriteResult> AppStateService::updateAndSaveSettings(SavedSettings settings, SettingsWriteOrigin origin,
                                                                 std::optional<ForcedPersistencePolicy> forcePolicyAtLoad) {
    const bool isUserEdit = origin == SettingsWriteOrigin::user;
    // A sign-out is clearing the account's settings: only a download may still pass.
    if (origin != SettingsWriteOrigin::syncDownload && _sync->logoutInProgress()) co_return SettingsWriteResult::refusedStaleSession;
    const SyncSessionToken token = _sync->currentSessionToken();
    if (isUserEdit) _sync->markDirtyInMemory(settings);
    auto job = [this, settings, isUserEdit, token, forcePolicyAtLoad]() {
        return _serializedSave(settings, isUserEdit, token, forcePolicyAtLoad);
    };
    SaveRecord record;
    try {
        record = co_await _settingsSaveChain.run(job);
    } catch (...) {
        if (isUserEdit) _sync->clearDirtyInMemoryIfMatches(settings);
        throw;
    }
    SettingsWriteResult result = co_await _publishSaveRecord(std::move(record), isUserEdit, std::move(settings));
    co_return result;
}

Task<SettingsWriteResult> AppStateService::_publishSaveRecord(SaveRecord record, bool isUserEdit, SavedSettings settings) {
    if (landed(record.result)) {
        savedSettingsNotifier.setValue(record.committed ? *record.committed : settings);
        if (record.upload) _sync->enqueuePreparedUpload(*record.upload);
        if (_updates) {
            try {
                _updates->startAutomaticChecks(1000);
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("Failed to reschedule update checks: ") + QString::fromUtf8(e.what()));
            }
        }
        co_return record.result;
    }
    if (isUserEdit) _sync->clearDirtyInMemoryIfMatches(settings);
    if (SettingsWriteResultX::abortsSideEffects(record.result) && _settings) {
        // The screens show what is stored, not the refused edit.
        try {
            SavedSettings stored = co_await _settings->loadSettings();
            savedSettingsNotifier.setValue(stored);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("Failed to revert settings after a refused write: ") + QString::fromUtf8(e.what()));
        }
    }
    co_return record.result;
}

Task<AppStateService::SaveRecord> AppStateService::_serializedSave(SavedSettings settings, bool isUserEdit, SyncSessionToken token,
                                                                   std::optional<ForcedPersistencePolicy> forcePolicyAtLoad) {
    if (!_settings) throw std::runtime_error("settings service not available");
    SaveRecord record;
    std::optional<QString> email;
    if (isUserEdit) email = co_await _accountEmail();
    if (!_sync->isSessionTokenValid(token)) {
        record.result = SettingsWriteResult::refusedStaleSession;
        co_return record;
    }
    // The sync keeps the settings as they were before the first edit it has not seen yet.
    if (isUserEdit) co_await _sync->capturePreEditBaseInSaveChain(token);
    const PreparedSaveOutcome saved = co_await prepareAndSaveSettings(_settings, _sync, settings, token, forcePolicyAtLoad);
    record.result = saved.result;
    if (!landed(record.result) || !saved.ready) co_return record;
    const SavedSettings stored = saved.ready->materializeCommitted(settings);
    if (!isUserEdit) {
        record.committed = stored;
        co_return record;
    }
    const quint64 generation = ++_settingsSaveGeneration;
    PreparedUploadIntent intent = co_await _sync->preparePendingUploadInSaveChain(stored, email, generation, _settingsSaveGeneration, token);
    if (!_sync->isSessionTokenValid(token)) {
        record.result = SettingsWriteResult::refusedStaleSession;
        co_return record;
    }
    record.committed = stored;
    record.upload = intent.intent;
    if (intent.markerFailed) record.result = SettingsWriteResult::appliedButSyncMarkerFailed;
    co_return record;
}

Task<SavedSettings> AppStateService::initializeSettings() {
    if (!_settings) throw std::runtime_error("settings service not available");
    SavedSettings settings = co_await _settings->loadSettings();
    bool crashLoopChangedSettings = false;
    // Once per run: every home screen loads the settings, but the check counts launches.
    AppCrashDetectionService* crashDetection = RootInstance<AppCrashDetectionService>::find();
    if (crashDetection && crashDetection->claimStartEvaluation()) {
        try {
            const CrashEvaluationResult crash = crashDetection->evaluate(settings, crashDetection->resolveBuildIdentifier(),
                                                                         crashDetection->resolveLastExitFault());
            crashLoopChangedSettings = crash.settingsChanged;
            co_await crashDetection->backfillRestorePendingIfNeeded(settings);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("[AppState] crash-loop check failed: ") + QString::fromUtf8(e.what()));
        }
    }
    if (crashLoopChangedSettings) {
        const bool saved = co_await _settings->saveSettings(settings);
        if (!saved) log::warn(QStringLiteral("[AppState] saving the settings after a crash loop failed"));
    } else {
        _scope.spawn(QStringLiteral("SettingsService.syncPortFeatureSettingsToNative"), _settings->syncPortFeatureSettingsToNative());
    }
    savedSettingsNotifier.setValue(settings);
    co_return settings;
}

} // namespace qn
