#pragma once
// The DNS dialog: two resolvers chosen from presets or typed in, checked on Save, answered to the
// advanced card. It writes nothing itself.
#include "app/view_context.h"
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qn {

class RemoteConfigService;


class DnsDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY changed)
    Q_PROPERTY(QString dns1 READ dns1 WRITE setDns1 NOTIFY changed)
    Q_PROPERTY(QString dns2 READ dns2 WRITE setDns2 NOTIFY changed)
    Q_PROPERTY(QString dns1Error READ dns1Error NOTIFY changed)
    Q_PROPERTY(QString dns2Error READ dns2Error NOTIFY changed)
    Q_PROPERTY(QVariantList dns1Options READ dns1Options NOTIFY changed)
    Q_PROPERTY(QVariantList dns2Options READ dns2Options NOTIFY changed)
    Q_PROPERTY(int dns1Index READ dns1Index NOTIFY changed)
    Q_PROPERTY(int dns2Index READ dns2Index NOTIFY changed)
    Q_PROPERTY(QVariantMap dns1Lock READ dns1Lock NOTIFY changed)
    Q_PROPERTY(QVariantMap dns2Lock READ dns2Lock NOTIFY changed)
    Q_PROPERTY(bool tv READ tv WRITE setTv NOTIFY changed)
    Q_PROPERTY(int dns1Revision READ dns1Revision NOTIFY changed)
    Q_PROPERTY(int dns2Revision READ dns2Revision NOTIFY changed)
    Q_PROPERTY(QString dns1TvHint READ dns1TvHint NOTIFY changed)
    Q_PROPERTY(QString dns2TvHint READ dns2TvHint NOTIFY changed)
    Q_PROPERTY(QStringList errorSummary READ errorSummary NOTIFY changed)

public:
    static constexpr const char* kCustomDns1 = "__custom__";
    static constexpr const char* kCustomDns2 = "__custom_dns2__";
    static const QStringList& dns1Presets();
    static const QStringList& dns2Presets();
    static bool isIpv4(const QString& text);

    explicit DnsDialogController(QObject* parent = nullptr);

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    QString dns1() const { return _dns1; }
    QString dns2() const { return _dns2; }
    void setDns1(const QString& text);
    void setDns2(const QString& text);
    QString dns1Error() const { return _dns1Error; }
    QString dns2Error() const { return _dns2Error; }
    QVariantList dns1Options() const;
    QVariantList dns2Options() const;
    int dns1Index() const;
    int dns2Index() const;
    QVariantMap dns1Lock() const;
    QVariantMap dns2Lock() const;
    // A TV screen: a typed address is offered as the first option, and Save's reasons are summed up.
    bool tv() const { return _tv; }
    void setTv(bool tv);
    // Raised when a custom entry closes (or its warning is declined), so the field shows its value anew.
    int dns1Revision() const { return _dns1Revision; }
    int dns2Revision() const { return _dns2Revision; }
    QString dns1TvHint() const;
    QString dns2TvHint() const;
    // The lines "DNS1: <reason>" and "DNS2: <reason>" of the failing fields.
    QStringList errorSummary() const;
    // The value the field shows: a preset, the custom entry, or (TV) the typed address.
    QString dns1SelectionValue() const;
    QString dns2SelectionValue() const;
    // Options that stand for the address already shown choose nothing.
    static bool isCurrentMark(const QString& value);
    Q_INVOKABLE bool isCurrentValue(const QString& value) const;
    // A custom entry closed: a non-blank answer becomes the field's text (trimmed).
    Q_INVOKABLE void customDns1Closed(const QString& answer);
    Q_INVOKABLE void customDns2Closed(const QString& answer);

    // The custom entries' checks: nothing when acceptable, else the reason.
    Q_INVOKABLE QString customDns1Error(const QString& text) const;
    Q_INVOKABLE QString customDns2Error(const QString& text) const;
    // DNS2's custom entry opens only after the change warning (customDns2Requested).
    Q_INVOKABLE void requestCustomDns2();
    Task<bool> confirmCustomDns2();
    // Save: every failing field gets its reason; true when the dialog may close.
    Q_INVOKABLE bool validate();

signals:
    void changed();
    void customDns2Requested();

private:
    const RemoteConfigService* remote() const;

    QPointer<ViewContext> _context;
    QString _dns1;
    QString _dns2;
    QString _dns1Error;
    QString _dns2Error;
    bool _tv = false;
    int _dns1Revision = 0;
    int _dns2Revision = 0;
};

} // namespace qn
