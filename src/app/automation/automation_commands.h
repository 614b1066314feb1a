#pragma once
// The automation commands: find an item by objectName, read a property, set text, click, press keys,
// wait for a property value, grab the window, list what is shown, invoke a singleton's method, quit.
#include "core/time/clock.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <functional>
#include <list>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace qn::automation {

class Commands final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultWaitMs = 10000;
    static constexpr qint64 kMaxWaitMs = 120000;
    static constexpr qint64 kPollMs = 25;
    static constexpr int kMaxKeys = 4096;
    static constexpr qsizetype kMaxGrabBytes = 16 * 1024 * 1024;

    // {"ok": true, "result": ...} or {"ok": false, "error": "..."}.
    using Done = std::function<void(const QJsonObject& response)>;

    // clock: what waits poll on (unset: the process clock).
    Commands(QQmlApplicationEngine& engine, Clock& clock, QObject* parent = nullptr);
    ~Commands() override;

    // Runs one authorised request; `done` may be called before run returns. A wait ends silently
    // when `context` (the connection) is destroyed first.
    void run(const QJsonObject& request, QObject* context, const Done& done);

    bool firstFrameShown() const { return _firstFrame; }

private:
    struct Outcome;
    struct Wait;
    Outcome dispatch(const QString& command, const QJsonObject& request);
    void wait(const QJsonObject& request, QObject* context, const Done& done);
    void poll(const std::shared_ptr<Wait>& wait);
    Clock& clock() const { return _clock; }

    QQuickWindow* window() const;
    QObject* findByName(const QString& name) const;
    // The object a request addresses: {"name": objectName} or {"singleton": name of a QML singleton
    // of the module, or "Navigator"}.
    QObject* target(const QJsonObject& request, QString* error) const;
    Outcome find(const QJsonObject& request) const;
    Outcome get(const QJsonObject& request) const;
    Outcome setText(const QJsonObject& request);
    Outcome click(const QJsonObject& request);
    Outcome keys(const QJsonObject& request);
    Outcome grab() const;
    Outcome shown() const;
    Outcome texts() const;
    Outcome invoke(const QJsonObject& request);

    QQmlApplicationEngine& _engine;
    Clock& _clock;
    std::list<std::shared_ptr<Wait>> _waits;
    QPointer<QQuickWindow> _window;
    bool _firstFrame = false;
};

} // namespace qn::automation
