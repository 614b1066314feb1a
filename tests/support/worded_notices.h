/*
 * Implements two notice interfaces by building the text or dialog with the shared wording
 * functions, then passing it to what the test supplied: a sink, a dialog service or a list of
 * lines. The dialog coroutines finish only once the dialog has closed, and drop its result.
 */
#pragma once
// The services' notices worded as the user reads them (in a test's catalogue, English without one),
// their dialogs handed to a test's dialog facility. Programs that use it compile src/app/notice_texts.cpp.
#include "app/notice_texts.h"
#include "services/api/clock_skew_service.h"
#include "services/vpn/vpn_notices.h"

#include <functional>

namespace qn::test {

class WordedNotices final : public VpnNotices {
public:
    using Sink = std::function<void(bool information, const QString& text)>;
    explicit WordedNotices(Sink sink = {}) : sink(std::move(sink)) {}

    void vpnNotice(const VpnNotice& notice) override {
        const QString text = vpnNoticeText(notice, catalogue ? catalogue() : nullptr);
        if (sink) sink(notice.information, text);
    }
    void vpnNoticesResolved() override { ++resolved; }
    Task<> proxyNeedsManualConfiguration(int port) override {
        // Without a dialog service, or with one that has no context, the task finishes at once and
        // no dialog is asked for.
        if (!dialogs || !dialogs->hasContext()) co_return;
        PremiumDialogRequest request = proxyManualConfigDialog(port, catalogue ? catalogue() : nullptr);
        const std::optional<int> closed = co_await dialogs->showCustom(std::move(request));
        Q_UNUSED(closed);
    }

    Sink sink;
    // Asked anew for each notice, so a test can change language between two of them.
    std::function<const AppLocalizations*()> catalogue;
    DialogService* dialogs = nullptr;
    int resolved = 0;
};

class WordedClockSkewWarnings final : public ClockSkewWarnings {
public:
    explicit WordedClockSkewWarnings(DialogService* dialogs) : dialogs(dialogs) {}

    bool canWarnOfClockSkew() const override { return dialogs && dialogs->hasContext(); }
    // Uses dialogs without a check, so canWarnOfClockSkew() must have answered true first.
    Task<> showClockSkewDialog(ClockSkewSample) override {
        PremiumDialogRequest request = clockSkewDialog(nullptr);
        const std::optional<int> closed = co_await dialogs->showCustom(std::move(request));
        Q_UNUSED(closed);
    }
    void showClockSkewLine() override { lines << clockSkewLineText(nullptr); }

    DialogService* dialogs;
    QStringList lines;
};

} // namespace qn::test
