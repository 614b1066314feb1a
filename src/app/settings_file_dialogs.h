#pragma once
// The settings file's open and save dialogs through the desktop portal's file chooser.
#include "services/settings/settings_import_export_service.h"

#include <QObject>

namespace qn {

class DesktopSettingsFileDialogs final : public QObject, public SettingsFileDialogs {
    Q_OBJECT

public:
    using QObject::QObject;
    Task<std::optional<QString>> chooseSavePath(QString title, QString proposedName) override;
    Task<std::optional<QByteArray>> chooseOpenFile(QString title, qint64 maxBytes) override;
};

} // namespace qn
