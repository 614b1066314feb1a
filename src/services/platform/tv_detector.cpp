/*
 * Runs the platform's TV query and the handling of a Back press as tasks in the detector's own
 * scope, so registerDetector and handleMethodCall return without waiting for either result. A
 * changed answer updates the flag and emits isTVChanged. A Back press pops a route or, on the home
 * page, asks for confirmation before closing the application; until setNavigation has supplied a
 * navigation it does nothing.
 */
#include "services/platform/tv_detector.h"

#include "core/log/log.h"

#include <QPointer>

namespace qn {

namespace {
class LinuxDesktopPlatform final : public TvPlatform {
public:
    Task<bool> isTelevision() override { co_return false; }
};
} // namespace

TvPlatform& TvPlatform::linuxDesktop() {
    static LinuxDesktopPlatform platform;
    return platform;
}

TVDetector::TVDetector(QObject* parent) : QObject(parent) {}

TVDetector::~TVDetector() = default;

void TVDetector::registerDetector(TvPlatform& platform) {
    _scope.spawn(QStringLiteral("TVDetector.detect"), _detectTVPlatform(&platform));
}

Task<> TVDetector::_detectTVPlatform(TvPlatform* platform) {
    // The detector may be destroyed while the platform answers, so this pointer is checked before
    // a member is touched again. An answer equal to the current flag emits nothing.
    QPointer<TVDetector> self(this);
    const bool tv = co_await platform->isTelevision();
    if (!self || tv == _isTV) co_return;
    _isTV = tv;
    emit isTVChanged();
}

Task<bool> TVDetector::handleMethodCall(TVDetector* detector, QString method) {
    if (method != QLatin1String(kBackPressedMethod)) co_return false;
    // Answered before the confirmation is shown or answered.
    if (detector) detector->_scope.spawn(QStringLiteral("TVDetector.back"), detector->_handleTVBackPress());
    co_return true;
}

Task<> TVDetector::_handleTVBackPress() {
    TvBackNavigation* navigation = _navigation;
    if (!navigation) co_return;
    if (!navigation->atHome()) {
        navigation->popRoute();
        co_return;
    }
    if (!navigation->hasMountedView()) co_return;
    QPointer<TVDetector> self(this);
    const bool leave = co_await navigation->confirmExit();
    // The navigation may have been withdrawn while the question was open.
    if (leave && self && _navigation == navigation) {
        log::info(QStringLiteral("TVDetector: exit confirmed on the Back button"));
        navigation->closeApplication();
    }
}

} // namespace qn
