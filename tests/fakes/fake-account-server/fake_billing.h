#pragma once
// The account side of the fake account API: accounts with packages, tickets, invoices and
// announcements behind the add-on endpoints, the billing system's ValidateLogin and the panel
// module, speaking their wire formats. Misbehaviour (statuses, web pages, delays) goes through
// the server's respond/respondOnce on the endpoint's path.
#include "fake_account_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <list>
#include <optional>

namespace qn::fake {

struct FakeTicket {
    qint64 id = 0;
    QString subject;
    QString message;
    QString status = QStringLiteral("Open");
    qint64 departmentId = 0;
    QString priority;
    QString name;      // the opening post's author, when the scenario names one
    QString deptName;  // the department as the detail names it
    Json replies = Json::array();
    // --- notification poller: the list row's last-reply time as the billing system writes it
    QString lastReply = QStringLiteral("2025-03-02 09:00:00");
    // --- end notification poller
    // Replies the support team sends later: added to `replies` (the ticket then answered, its last
    // reply now) once the clock reaches `laterAtSeconds`.
    Json laterReplies = Json::array();
    qint64 laterAtSeconds = 0;
    // Uploaded files: the ticket's own under relatedId 0 of type "ticket", replies under their id.
    QList<Json> attachments;  // {type, relatedId, index, filename, data (Base64)}
};

struct FakeAccount {
    QString email;
    QString password;
    bool closed = false;
    Json packages = Json::array();  // panel package objects
    Json invoices = Json::array();  // invoice rows as the add-on sends them
    QList<FakeTicket> tickets;
    // The renewal reminder the invoice list carries ("renewal_experiment"); none: the key is left out.
    std::optional<Json> renewalExperiment;
};

struct FakeResetCode {
    QString code;
    qint64 expiresAtSeconds = 0;
};

class FakeBilling {
public:
    static QString panelPath();     // "/modules/servers/V2RaySocks/app_api.php"
    static QString billingApiPath();  // "/includes/api.php"

    // Registers every endpoint on the server. panelKey empty: "panelModuleKey" of the build.
    explicit FakeBilling(FakeAccountServer& server, QByteArray panelKey = {});

    FakeAccount& addAccount(const QString& email, const QString& password, Json packages = Json::array());
    FakeAccount* account(const QString& email);

    // Announcement versions (WHMCSAnnouncement objects) served by both announcement endpoints.
    Json announcements = Json::array();
    // Plans of products.php.
    Json plans = Json::array();
    Json departments = Json::array({Json{{"id", 1}, {"name", "Technical"}}, Json{{"id", 2}, {"name", "Billing"}}});

    // The panel's answer carries this absolute expiry (Unix seconds); unset: none.
    std::optional<qint64> panelAnswerExpiry;
    // The panel's answer body as sent (after both layers), for inspection.
    QByteArray lastPanelAnswer;
    QHash<QString, FakeResetCode> resetCodes;  // by e-mail in lower case
    QString fixedResetCode;                      // set: every reset code (a scenario's mailbox stand-in)

    // --- the panel module's encodings, written from the panel's side ---
    static QString authcodeEncode(const QString& text, const QByteArray& key, qint64 expiry);
    // Empty when the check fails or the code has expired at nowSeconds.
    static QString authcodeDecode(const QString& text, const QByteArray& key, qint64 nowSeconds);
    static QString pairEncode(const QString& text, const QByteArray& key);

    // Fields of a multipart/form-data body (files included, by field name, in order).
    struct FormPart {
        QByteArray name;
        QByteArray value;
        std::optional<QByteArray> fileName;
        QByteArray contentType;
    };
    static QList<FormPart> parseForm(const RecordedRequest& request);

private:
    FakeResponse accountStatus(const RecordedRequest& request);
    FakeResponse notifDelta(const RecordedRequest& request);
    FakeResponse invoices(const RecordedRequest& request);
    FakeResponse tickets(const RecordedRequest& request);
    FakeResponse announcementList(const RecordedRequest& request);
    FakeResponse latestAnnouncement(const RecordedRequest& request);
    FakeResponse registration(const RecordedRequest& request);
    FakeResponse products(const RecordedRequest& request);
    FakeResponse resetRequest(const RecordedRequest& request);
    FakeResponse resetConfirm(const RecordedRequest& request);
    FakeResponse passwordChange(const RecordedRequest& request);
    FakeResponse affiliate(const RecordedRequest& request);
    FakeResponse validateLogin(const RecordedRequest& request);
    FakeResponse panel(const RecordedRequest& request);

    bool apiHeadersValid(const RecordedRequest& request) const;
    // Body of an authenticated add-on request (JSON or form) with its account, or the refusal.
    struct Authenticated {
        Json body;
        FakeAccount* account = nullptr;
        std::optional<FakeResponse> refusal;
    };
    Authenticated authenticate(const RecordedRequest& request);
    FakeResponse panelAnswer(const Json& answer);

    FakeAccountServer& _server;
    QByteArray _panelKey;
    std::list<FakeAccount> _accounts;
    qint64 _nextTicketId = 100;
    qint64 _nextClientId = 5000;
};

} // namespace qn::fake
