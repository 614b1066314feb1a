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
    QML_SINGLETON
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    static LoadingOverlay* instance();
    static LoadingOverlay* create(QQmlEngine*, QJSEngine*);

    void show(const QString& status);
    void hide();
    bool shown() const { return _shown; }
    QString status() const { return _status; }

signals:
    void changed();

private:
    explicit LoadingOverlay(QObject* parent = nullptr) : QObject(parent) {}
    bool _shown = false;
    QString _status;
};

} // namespace qn
