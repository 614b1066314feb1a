#pragma once
// The modal progress indicator with a status line that covers the window while a short piece of
// work runs (loading the referral programme, submitting a withdrawal).
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qn {

class LoadingOverlay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, reached through ViewContext")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    // One per root, owned by the ViewContext; instance() is the root's and fails loudly without one.
    explicit LoadingOverlay(QObject* parent) : QObject(parent) {}
    static LoadingOverlay* instance();

    void show(const QString& status);
    void hide();
    bool shown() const { return _shown; }
    QString status() const { return _status; }

signals:
    void changed();

private:
    bool _shown = false;
    QString _status;
};

} // namespace qn
