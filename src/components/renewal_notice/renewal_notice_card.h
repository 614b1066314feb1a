#pragma once
// What the renewal reminder card shows, for the two pages that carry it (home and subscriptions):
// follows the session's renewal notice, words it in the user's language, opens the invoices from
// "Renew now" and hides the card for the session from its close button.
#include "app/view_context.h"
#include "services/subscriptions/renewal_notice.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class RenewalNoticeService;

class RenewalNoticeCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // The card fades in when it appears (not in previews, which draw it at once).
    Q_PROPERTY(bool animated READ animated NOTIFY changed)

public:
    explicit RenewalNoticeCard(QObject* parent = nullptr);
    ~RenewalNoticeCard() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    // Tests: the service directly (else the context's).
    void setService(RenewalNoticeService* service);

    bool shown() const { return notice().has_value(); }
    QString message() const;
    bool animated() const { return !_preview.has_value(); }

    // "Renew now": the invoices page.
    Q_INVOKABLE void renew();
    Q_INVOKABLE void dismiss();

    // Previews: a notice shown as of the given day, without a service.
    void preview(RenewalNotice notice, qint64 epochDay);

signals:
    void changed();
    void contextChanged();

private:
    std::optional<RenewalNotice> notice() const;
    qint64 day() const;
    void follow(RenewalNoticeService* service);

    QPointer<ViewContext> _context;
    RenewalNoticeService* _service = nullptr;
    int _listener = 0;
    std::optional<std::pair<RenewalNotice, qint64>> _preview;
};

} // namespace qn
