#pragma once
// The settings file's open and save dialogs through the desktop portal's file chooser, or the
// toolkit's own dialog where no portal answers.
#include "services/settings/settings_import_export_service.h"

#include <QObject>

namespace qn {

class FileChooserFallback;

// Without the portal, the toolkit's own dialog (`fallback`) asks.
class DesktopSettingsFileDialogs final : public QObject, public SettingsFileDialogs {
    Q_OBJECT

public:
    explicit DesktopSettingsFileDialogs(FileChooserFallback* fallback = nullptr, QObject* parent = nullptr)
        : QObject(parent), _fallback(fallback) {}
    Task<std::optional<SavePathChoice>> chooseSavePath(QString title, QString proposedName) override;
    Task<bool> confirmReplace(QString fileName) override;
    Task<std::optional<QByteArray>> chooseOpenFile(QString title, qint64 maxBytes) override;

private:
    Task<std::optional<SavePathChoice>> saveWithFallback(QString title, QString proposedName);

    FileChooserFallback* _fallback;
};

} // namespace qn
