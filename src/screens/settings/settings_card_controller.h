#pragma once
// What every settings card controller shares: the screen it edits, and a revision that moves
// whenever the screen's working copy does, so that every binding of the card reads again.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace qn {

class SavedSettings;
class SettingsController;

class SettingsCardController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qn::SettingsController* screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    ~SettingsCardController() override;

    SettingsController* screen() const { return _screen; }
    void setScreen(SettingsController* screen);
    int revision() const { return _revision; }

signals:
    void changed();
    void screenChanged();

protected:
    explicit SettingsCardController(QObject* parent = nullptr);

    // The screen's working copy moved (a remote revision, another card's save).
    virtual void onScreenRevision() { touch(); }
    // A new screen (or none) is set and announced.
    virtual void onScreenSet() {}
    void touch() {
        ++_revision;
        emit changed();
    }
    SavedSettings* settings() const;

    QPointer<SettingsController> _screen;
    int _revision = 0;

private:
    QMetaObject::Connection _screenRevision;
};

} // namespace qn
