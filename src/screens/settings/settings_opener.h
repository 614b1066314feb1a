#pragma once
// How another page opens the settings screen: push it, and when it closes with a Save handoff
// (narrow windows), save what it handed over. A wide window's Save writes on its own.
#include "app/view_context.h"
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {


enum class SettingsWriteResult;

class SettingsOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)

public:
    explicit SettingsOpener(QObject* parent = nullptr);
    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    Q_INVOKABLE void open();
    // Opens on one tab of the screen (SettingsController::Tab).
    Q_INVOKABLE void openAt(int tab);
    // The write result of the handed-over settings; none when the screen closed without Save.
    Task<std::optional<SettingsWriteResult>> openAndSave(int tab = 0) { return openAndSave(_context, tab); }
    static Task<std::optional<SettingsWriteResult>> openAndSave(QPointer<ViewContext> context, int tab);

signals:
    void contextChanged();

private:
    QPointer<ViewContext> _context;
};

} // namespace qn
