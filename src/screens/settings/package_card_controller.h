#pragma once
// The package card of the settings screen: the selected package's name and the picker that
// switches to another package of the account (refused while the tunnel runs on another one).
#include "core/async/task.h"
#include "screens/home/package_picker_model.h"
#include "screens/settings/settings_card_controller.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace qn {

class PackageCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(qn::PackagePickerModel* picker READ picker CONSTANT)
    Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY changed)
    Q_PROPERTY(bool switching READ switching NOTIFY changed)

public:
    explicit PackageCardController(QObject* parent = nullptr);

    // The selected package's name, or "Select Package".
    QString subtitle() const;
    PackagePickerModel* picker() { return &_picker; }
    bool pickerOpen() const { return _pickerOpen; }
    bool switching() const { return _switching; }

    // The row's tap: the picker over the account's packages; nothing without any.
    Q_INVOKABLE void openPicker();
    // A picker row's tap: a selectable row's package becomes the selected one.
    Q_INVOKABLE void choosePackage(int row);
    Q_INVOKABLE void closePicker();
    Task<> switchPackage(UserProductsResponse product);

private:
    QList<UserProductsResponse> products() const;
    std::optional<UserProductsResponse> selected() const;

    PackagePickerModel _picker;
    bool _pickerOpen = false;
    bool _switching = false;
};

} // namespace qn
