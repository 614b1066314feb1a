// Stand-alone fake account API for manual runs and end-to-end tests.
//   fake-account-server [--host 127.0.0.1] [--port 0] [--publish ORIGIN]... [--probe-token T]
//                       [--ca-out FILE] [--config-out FILE] [--scenario FILE] [--log FILE]
// Prints "listening <origin>" once ready; --config-out writes a build-configuration overlay
// that trusts the test CA, names this server as the only built-in origin and carries the keys
// it signs with. A scenario (JSON) sets what the server answers:
//   {"publish": ["self" | ORIGIN, ...],                      published origin list
//    "remoteConfig": {"version": N, "config": {...},          signed remote configuration, its
//                     "cacheTtlSeconds": S, "next": {...}},   lifetime, and the document a GET of
//                                                              /__control/remote_config/next publishes
//    "accounts": [{"email": E, "password": P, "closed": false,  accounts of the add-on, the billing
//                  "packages": [...], "invoices": [...], "tickets": [...], system and the panel module;
//                  "subscriptions": [{service row, "pendingCancellation": B}],
//                  "renewables": [{"serviceId": N, "unitPrice": "4.99", "currency": "USD",
//                                  "options": {...}, "paidOnCreate": B, "appliedDue": D}],
//                  "syncedSettings": {...}, "syncedSettingsNext": {...}}, ...],  the account's synced copy, and
//                                                              the one a GET of /__control/user_settings/next stores
//    "announcements": [...], "plans": [...], "departments": [...], "resetCode": "123456",
//    "responses": [{"path": P, "status": 200, "json": ... | "text": "..." | "html": "...",
//                   "delayMs": 0, "hang": false, "drop": false, "once": false}, ...]}
// A response replaces the answer of its path (every time, or only the next one with "once").
// --log appends one JSON line per request received (method, path, query, headers, body).
#include "fake_account_server.h"
#include "fake_billing.h"
#include "fake_renewal.h"
#include "fake_subscriptions.h"
#include "fake_user_settings.h"
#include "fake_account_close.h"
#include "remote_config_handler.h"

#include "core/config/build_config.h"

#include <QDateTime>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {

using qn::Json;
using qn::fake::FakeAccountServer;
using qn::fake::FakeBilling;
using qn::fake::FakeResponse;

FakeResponse responseOf(const Json& r) {
    const int status = int(qn::intOr(r, "status", 200));
    FakeResponse response;
    if (auto it = r.find("json"); it != r.end()) response = FakeResponse::json(*it, status);
    else if (auto html = qn::readString(r, "html")) response = FakeResponse::text(html->toUtf8(), status, "text/html; charset=UTF-8");
    else response = FakeResponse::text(qn::stringOr(r, "text", {}).toUtf8(), status);
    response.delayMs = qn::intOr(r, "delayMs", 0);
    response.hang = qn::boolOr(r, "hang", false);
    response.dropConnection = qn::boolOr(r, "drop", false);
    return response;
}

bool applyScenario(FakeAccountServer& server, FakeBilling& billing, qn::fake::FakeSubscriptions& subscriptions,
                   qn::fake::FakeUserSettings& userSettings, qn::fake::FakeRenewal& renewal, const Json& scenario, QString* error) {
    if (!scenario.is_object()) {
        *error = "the scenario is not a JSON object";
        return false;
    }
    if (auto publish = qn::readStringList(scenario, "publish")) {
        for (QString& origin : *publish) {
            if (origin == "self") origin = server.origin();
        }
        server.setPublishedOrigins(*publish);
    }
    if (const Json* remote = qn::readObject(scenario, "remoteConfig")) {
        auto handler = server.serveRemoteConfig();
        auto serve = [handler](const Json& document) {
            const Json* config = qn::readObject(document, "config");
            handler->setDocument(qn::intOr(document, "version", 1), config ? *config : Json::object());
            const auto ttl = document.find("cacheTtlSeconds");
            handler->setCacheTtlSeconds(ttl != document.end() && ttl->is_number_integer() ? std::optional<qint64>(ttl->get<qint64>())
                                                                                           : std::nullopt);
        };
        serve(*remote);
        // The operator publishes the next document when the test says so.
        if (const Json* next = qn::readObject(*remote, "next")) {
            const Json published = *next;
            server.on(QStringLiteral("/__control/remote_config/next"), [serve, published](const qn::fake::RecordedRequest&) {
                serve(published);
                return FakeResponse::json(Json{{"published", true}});
            });
        }
    }
    if (const Json* responses = qn::readArray(scenario, "responses")) {
        for (const Json& r : *responses) {
            const auto path = qn::readString(r, "path");
            if (!path) {
                *error = "a scenario response names no path";
                return false;
            }
            if (qn::boolOr(r, "once", false)) server.respondOnce(*path, responseOf(r));
            else server.respond(*path, responseOf(r));
        }
    }
    if (const Json* accounts = qn::readArray(scenario, "accounts")) {
        for (const Json& a : *accounts) {
            const auto email = qn::readString(a, "email");
            const auto password = qn::readString(a, "password");
            if (!email || !password) {
                *error = "a scenario account needs an email and a password";
                return false;
            }
            auto& account = billing.addAccount(*email, *password, a.value("packages", Json::array()));
            account.closed = qn::boolOr(a, "closed", false);
            account.invoices = a.value("invoices", Json::array());
            // The renewal reminder the invoice list carries: {"arm", "days_remaining", "message_key"}.
            if (const Json* reminder = qn::readObject(a, "renewalExperiment")) account.renewalExperiment = *reminder;
            // Tickets the account already has: {"id", "subject", "message", "status", "name", "deptname", "lastreply", "replies": [...]}.
            if (const Json* tickets = qn::readArray(a, "tickets")) {
                for (const Json& t : *tickets) {
                    qn::fake::FakeTicket ticket;
                    ticket.id = t.value("id", qint64(0));
                    ticket.subject = qn::readString(t, "subject").value_or(QString());
                    ticket.message = qn::readString(t, "message").value_or(QString());
                    ticket.status = qn::readString(t, "status").value_or(QStringLiteral("Open"));
                    ticket.name = qn::readString(t, "name").value_or(QString());
                    ticket.deptName = qn::readString(t, "deptname").value_or(QString());
                    ticket.replies = t.value("replies", Json::array());
                    ticket.lastReply = qn::readString(t, "lastreply").value_or(ticket.lastReply);
                    // A reply the support team sends that many seconds after the server starts.
                    ticket.laterReplies = t.value("laterReplies", Json::array());
                    ticket.laterAtSeconds = QDateTime::currentSecsSinceEpoch() + qn::intOr(t, "laterAfterSeconds", 0);
                    account.tickets.append(ticket);
                }
            }
            if (const Json* services = qn::readArray(a, "subscriptions"))
                for (const Json& service : *services) subscriptions.addService(*email, service, qn::boolOr(service, "pendingCancellation", false));
            // The copy another device already synced to the account, and the one it uploads when the
            // test says so (a GET of /__control/user_settings/next).
            if (const Json* synced = qn::readObject(a, "syncedSettings")) userSettings.store(*email, *synced);
            if (const Json* next = qn::readObject(a, "syncedSettingsNext")) {
                const QString owner = *email;
                const Json copy = *next;
                qn::fake::FakeUserSettings* target = &userSettings;
                server.on(QStringLiteral("/__control/user_settings/next"), [target, owner, copy](const qn::fake::RecordedRequest&) {
                    target->store(owner, copy);
                    return FakeResponse::json(Json{{"stored", true}});
                });
            }
            // Services the renewal page can renew, with their options and price.
            if (const Json* renewables = qn::readArray(a, "renewables")) {
                for (const Json& r : *renewables) {
                    const qint64 serviceId = qn::intOr(r, "serviceId", 0);
                    const Json* options = qn::readObject(r, "options");
                    qn::fake::FakeRenewable& added = renewal.addRenewable(
                        *email, serviceId, qn::fake::FakeRenewal::eligibleOptions(serviceId, options ? *options : Json::object()));
                    added.unitPrice = qn::stringOr(r, "unitPrice", added.unitPrice);
                    added.currency = qn::stringOr(r, "currency", added.currency);
                    added.paidOnCreate = qn::boolOr(r, "paidOnCreate", false);
                    added.appliedDue = qn::stringOr(r, "appliedDue", {});
                }
            }
        }
    }
    if (const auto code = scenario.find("resetCode"); code != scenario.end() && code->is_string())
        billing.fixedResetCode = QString::fromStdString(code->get<std::string>());
    for (const char* key : {"announcements", "plans", "departments"}) {
        if (const Json* list = qn::readArray(scenario, key)) {
            Json& target = std::string(key) == "announcements" ? billing.announcements
                           : std::string(key) == "plans"       ? billing.plans
                                                               : billing.departments;
            target = *list;
        }
    }
    return true;
}

Json requestRecord(const qn::fake::RecordedRequest& request) {
    constexpr qsizetype kMaxLoggedBody = 64 * 1024;
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) headers[name.toStdString()] = value.toStdString();
    return Json{{"method", request.method.toStdString()},
                {"path", request.path.toStdString()},
                {"query", request.query.toStdString()},
                {"headers", headers},
                {"body", QString::fromUtf8(request.body.left(kMaxLoggedBody)).toStdString()}};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"host", "Loopback address to listen on.", "address", "127.0.0.1"});
    parser.addOption({"port", "Port (0: any free port).", "port", "0"});
    parser.addOption({"publish", "Origin published by api_paths.php (repeatable).", "origin"});
    parser.addOption({"probe-token", "Token of the health probe document.", "token"});
    parser.addOption({"ca-out", "Write the test CA certificate (PEM) here.", "file"});
    parser.addOption({"config-out", "Write a build-configuration overlay here.", "file"});
    parser.addOption({"scenario", "Answers to serve (JSON file).", "file"});
    parser.addOption({"log", "Append one JSON line per request received here.", "file"});
    parser.process(app);

    qn::fake::FakeAccountServer server;
    FakeBilling billing(server);
    qn::fake::FakeUserSettings userSettings(server, billing);
    qn::fake::FakeSubscriptions subscriptions(server, billing);
    qn::fake::FakeAccountClose accountClose(server, billing);
    qn::fake::FakeRenewal renewal(server, billing);
    if (!server.start(QHostAddress(parser.value("host")), quint16(parser.value("port").toUInt()))) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(parser.value("host")));
        return 1;
    }
    if (parser.isSet("publish")) server.setPublishedOrigins(parser.values("publish"));
    if (parser.isSet("probe-token")) server.setProbeToken(parser.value("probe-token"));
    if (parser.isSet("scenario")) {
        QFile f(parser.value("scenario"));
        // Large enough for a package of tens of thousands of nodes (bench/signed-in-home).
        const auto scenario = f.open(QIODevice::ReadOnly) ? qn::parseJson(f.read(16 << 20)) : std::nullopt;
        QString error = "cannot read the scenario";
        if (!scenario || !applyScenario(server, billing, subscriptions, userSettings, renewal, *scenario, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(parser.value("scenario")), qPrintable(error));
            return 1;
        }
    }
    QFile log;
    if (parser.isSet("log")) {
        log.setFileName(parser.value("log"));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return 1;
        QObject::connect(&server, &FakeAccountServer::requestReceived, &app, [&log](const qn::fake::RecordedRequest& r) {
            log.write(qn::dumpJsonBytes(requestRecord(r)) + '\n');
            log.flush();
        });
    }
    const auto& certs = qn::fake::defaultTestCertificates();
    if (parser.isSet("ca-out")) {
        QFile f(parser.value("ca-out"));
        if (!f.open(QIODevice::WriteOnly) || f.write(certs.caPem) != certs.caPem.size()) return 1;
    }
    if (parser.isSet("config-out")) {
        qn::Json overlay = qn::fake::FakeAccountServer::trustOverlay(certs);
        overlay["builtInApiOrigins"] = qn::Json::array({server.origin().toStdString()});
        // The public-IP lookups stay on this machine too.
        overlay["publicIpEndpoints"] = qn::Json::array({qn::Json{{"url", (server.origin() + QStringLiteral("/ip")).toStdString()}}});
        const auto& build = qn::BuildConfig::instance();
        for (const char* key : {"panelModuleKey", "remoteConfigSigningKey", "healthProbeToken"}) {
            overlay[key] = build.string(key).toStdString();
        }
        if (parser.isSet("probe-token")) overlay["healthProbeToken"] = parser.value("probe-token").toStdString();
        QFile f(parser.value("config-out"));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(qn::dumpJsonBytes(overlay));
    }
    std::printf("listening %s\n", qPrintable(server.origin()));
    std::fflush(stdout);
    return app.exec();
}
