#pragma once
// Whether the client runs on a TV, and the remote's Back button. Every TV layout reads the one
// flag; on the Linux desktop the platform is never a TV, so the flag stays false there.
#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <QObject>
#include <QString>

namespace qn {

// Where the platform's answer comes from; the Linux desktop's says "not a TV".
class TvPlatform {
public:
    virtual ~TvPlatform() = default;
    virtual Task<bool> isTelevision() = 0;
    static TvPlatform& linuxDesktop();
};

// What a Back press acts on: the application's navigation and its confirmation dialog.
class TvBackNavigation {
public:
    virtual ~TvBackNavigation() = default;
    // Whether the top page is the home page or the root page.
    virtual bool atHome() const = 0;
    // Whether a mounted window can show the confirmation.
    virtual bool hasMountedView() const = 0;
    // The dangerous "leave the application?" confirmation; true only when confirmed.
    virtual Task<bool> confirmExit() = 0;
    // Closes the top page when another lies under it; false when nothing was closed.
    virtual bool popRoute() = 0;
    virtual void closeApplication() = 0;
};

class TVDetector : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isTV READ isTV NOTIFY isTVChanged)

public:
    static constexpr const char* kBackPressedMethod = "onTVBackPressed";

    explicit TVDetector(QObject* parent = nullptr);
    ~TVDetector() override;

    bool isTV() const { return _isTV; }
    // Runs detection once, without waiting for it (the start-up registration).
    void registerDetector(TvPlatform& platform);
    Task<> _detectTVPlatform(TvPlatform* platform);
    void setNavigation(TvBackNavigation* navigation) { _navigation = navigation; }

    // A call from the native side: true for the Back press (handled later, also when no detector
    // is given), false for anything else.
    static Task<bool> handleMethodCall(TVDetector* detector, QString method);
    Task<> _handleTVBackPress();

signals:
    void isTVChanged();

private:
    bool _isTV = false;
    TvBackNavigation* _navigation = nullptr;
    TaskScope _scope{QStringLiteral("TVDetector")};
};

} // namespace qn
