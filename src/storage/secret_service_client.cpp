/*
 * Reads, stores, deletes and looks up keyring entries by talking to the Secret Service over the
 * session bus, with each secret encrypted in transit. An operation first finds its item or
 * collection, unlocks it if needed, and then, where a secret is moved, opens a transfer session
 * whose key encrypts or decrypts it. The bus calls go through callBus, which charges their time to
 * the operation's Exchange and turns timeouts and a missing service into KeyringError exceptions.
 * Two pieces of state outlive an operation: the flag that the service has gone silent, and the
 * unlock state that lets concurrent operations share one prompt.
 */
#include "storage/secret_service_client.h"

#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/crypto/crypto.h"
#include "storage/keyring_notice.h"
#include "storage/secure_storage_service.h"

#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <chrono>
#include <memory>

namespace qn::secret_service {

// The Secret Service's secret structure (oayays).
struct SecretValue {
    // The field order is the wire order. The service uses this path to pick the key of the session
    // the secret was encrypted for, so it must name a session that is still open.
    QDBusObjectPath session;
    // The 16-byte IV of the AES-CBC transfer; value holds the ciphertext, not the secret itself.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace qn::secret_service

// The macro specialises a template of Qt's, so it has to stand at global scope, which is why the
// namespace is closed and opened again around it.
Q_DECLARE_METATYPE(qn::secret_service::SecretValue)

namespace qn::secret_service {

// Writes the fields in the order that gives the signature (oayays). The reading operator below
// must keep the same order, or the path, byte arrays and string would be taken for one another.
QDBusArgument& operator<<(QDBusArgument& out, const SecretValue& secret) {
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SecretValue& secret) {
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

// Whichever of onCompleted and abandon comes first decides the outcome; the later one returns
// early. So completed and abandoned are never both set, and finished is emitted at most once.
void PromptWatch::onCompleted(bool wasDismissed, const QDBusVariant& result) {
    Q_UNUSED(result);
    if (completed || abandoned) return;
    completed = true;
    dismissed = wasDismissed;
    Q_EMIT finished();
}

// Emits the same signal as an answer does, so the waiting coroutine wakes up either way and has to
// look at the flags to tell the two apart.
void PromptWatch::abandon() {
    if (completed || abandoned) return;
    abandoned = true;
    Q_EMIT finished();
}

namespace {

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kAlgorithm = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
// As QtKeychain's items carry them (its schema, through libsecret).
const QString kSchema = QStringLiteral("org.qt.keychain");
// D-Bus has no null object path, so the service sends the root path for "none". Besides prompts,
// the code below applies this to a missing default collection and to a session that was not
// opened.
const QString kNoPrompt = QStringLiteral("/");
constexpr qsizetype kMaxItems = 64;
// 1024 bits, the width of the group's prime; public and shared values are padded to it.
constexpr int kDhBytes = 128;

// Without this, QtDBus could not marshal the attribute map or the secret inside a QVariant. The
// public operations call it before they build a message; registering again changes nothing.
void registerTypes() {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<SecretValue>();
}

KeyringError failure(const QString& what, KeyringFailure kind = KeyringFailure::failed) {
    return KeyringError(QStringLiteral("keyring error: ") + what, kind);
}

// Yields the general failed kind, whatever error the service named. A reply of an unexpected type
// that is no error leaves the name and message empty.
KeyringError failure(const QString& what, const QDBusMessage& reply) {
    // The service's own words, bounded: they reach the log.
    return failure(what + QStringLiteral(": ") + reply.errorName().left(120) + QStringLiteral(" ") +
                   reply.errorMessage().left(200));
}

QDBusMessage methodCall(const QString& path, const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall(kBusName, path, interface, method);
}

// A service that let an exchange run out: the exchanges after it get a short bound until it
// answers again, so that a sign-in does not wait the whole bound once per keyring step.
bool gServiceSilent = false;
constexpr int kSilentServiceBoundMs = 2000;

// One keyring operation as the caller sees it: every bus call of it shares one bound. The time a
// person takes to answer a prompt is not counted.
struct Exchange {
    // While the service is silent, a bound of 10000 ms becomes 2000 ms, and one of 500 ms stays
    // 500 ms. The flag is read once, here, so an exchange already under way keeps its bound.
    explicit Exchange(int boundMs) : remainingMs(gServiceSilent ? std::min(boundMs, kSilentServiceBoundMs) : boundMs) {}
    int remainingMs;
    KeyringWaitScope waiting{KeyringWait::service};
};

// Has side effects beyond building the error: it marks the service silent and reports the notice.
// Call it only where the result is thrown as a real timeout.
KeyringError notAnswering() {
    gServiceSilent = true;
    KeyringNotice::instance().report(KeyringNoticeKind::notAnswering);
    return failure(QStringLiteral("the keyring did not answer in time"), KeyringFailure::notAnswering);
}

// Sends one call and waits for its reply within what is left of the exchange. With 5000 ms at the
// start, a search of 300 ms and a session of 200 ms leave 4500 ms for the next call. Error replies
// that are neither a timeout nor a missing service are returned, so callers must check the reply
// before they read its arguments.
Task<QDBusMessage> callBus(QDBusMessage call, Exchange* exchange) {
    // This check also keeps a spent budget from reaching asyncCall, where a timeout of -1 means
    // the library's default rather than no time. The subtraction below can go under zero.
    if (exchange->remainingMs <= 0) throw notAnswering();
    QElapsedTimer spent;
    spent.start();
    auto bus = QDBusConnection::sessionBus();
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, exchange->remainingMs));
    if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    exchange->remainingMs -= int(spent.elapsed());
    QDBusMessage reply = watcher->reply();
    const QString error = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        error == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        throw notAnswering();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn")))
        throw failure(QStringLiteral("no Secret Service on the session bus"), KeyringFailure::unavailable);
    // Even an error reply counts here: it shows that the service answers again, so later exchanges
    // get their whole bound back.
    gServiceSilent = false;
    co_return reply;
}

// The exact signature match is what allows callers to index the arguments and cast them without
// further checks.
bool answered(const QDBusMessage& reply, const char* signature) {
    return reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String(signature);
}

// Of a reply whose signature was checked.
std::optional<QList<QDBusObjectPath>> pathList(const QVariant& argument) {
    const auto list = qdbus_cast<QList<QDBusObjectPath>>(argument);
    // Too many items is a failure and not a shortened list: a removal that worked on part of the
    // matches would report success with entries left behind.
    if (list.size() > kMaxItems) return std::nullopt;
    return list;
}

bool isNoSession(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           reply.errorName() == QLatin1String("org.freedesktop.Secret.Error.NoSession");
}

// --- the transfer encryption: DH over the 1024-bit MODP group (RFC 2409 group 2, generator 2),
// HKDF-SHA256 without salt or info to an AES-128-CBC key.

using BigNum = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using BnContext = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

// The secret exponent is cleared when it is freed. The struct can be moved but not copied, since
// BigNum is a unique_ptr.
struct KeyPair {
    BigNum secret{nullptr, BN_clear_free};
    QByteArray publicKey;
};

BigNum newNumber() { return BigNum(BN_new(), BN_clear_free); }

// Draws a new pair for each session, so no two sessions share an exponent on purpose. Any failed
// allocation or OpenSSL call ends in nullopt, which openSession turns into an exception.
std::optional<KeyPair> makeKeyPair() {
    BnContext ctx(BN_CTX_new(), BN_CTX_free);
    BigNum prime(BN_get_rfc2409_prime_1024(nullptr), BN_clear_free);
    BigNum generator = newNumber();
    KeyPair pair;
    pair.secret = newNumber();
    BigNum pub = newNumber();
    if (!ctx || !prime || !generator || !pair.secret || !pub || !BN_set_word(generator.get(), 2)) return std::nullopt;
    // 2 <= secret < p - 1
    BigNum range = newNumber();
    // The range becomes p - 3, the draw lies in 0 to p - 4, and adding 2 shifts it to 2 to p - 2.
    // With a toy prime of 23, the range is 20, the draw is 0 to 19 and the secret is 2 to 21.
    if (!range || !BN_sub(range.get(), prime.get(), BN_value_one()) || !BN_sub_word(range.get(), 2) ||
        !BN_priv_rand_range(pair.secret.get(), range.get()) || !BN_add_word(pair.secret.get(), 2) ||
        !BN_mod_exp(pub.get(), generator.get(), pair.secret.get(), prime.get(), ctx.get()))
        return std::nullopt;
    pair.publicKey.resize(kDhBytes);
    // Padded on the left with zeros, so that a public value with a small leading part still fills
    // all 128 bytes.
    if (BN_bn2binpad(pub.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()), kDhBytes) != kDhBytes)
        return std::nullopt;
    return pair;
}

// Combines the pair's secret with the service's public value and hashes the result down to the AES
// key. Returns nullopt for an unusable peer value or a failed OpenSSL call.
std::optional<QByteArray> transferKey(const KeyPair& pair, const QByteArray& peerPublic) {
    // A shorter value is accepted, because big-endian numbers may arrive without their leading
    // zeros; more than 128 bytes cannot belong to this group.
    if (peerPublic.isEmpty() || peerPublic.size() > kDhBytes) return std::nullopt;
    BnContext ctx(BN_CTX_new(), BN_CTX_free);
    BigNum prime(BN_get_rfc2409_prime_1024(nullptr), BN_clear_free);
    BigNum peer(BN_bin2bn(reinterpret_cast<const unsigned char*>(peerPublic.constData()), int(peerPublic.size()), nullptr),
                BN_clear_free);
    BigNum limit = newNumber();
    BigNum shared = newNumber();
    if (!ctx || !prime || !peer || !limit || !shared || !BN_sub(limit.get(), prime.get(), BN_value_one())) return std::nullopt;
    // A peer value of 0, 1 or p - 1 and above gives away the key.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), limit.get()) >= 0) return std::nullopt;
    if (!BN_mod_exp(shared.get(), peer.get(), pair.secret.get(), prime.get(), ctx.get())) return std::nullopt;
    unsigned char input[kDhBytes];
    // The padding matters to the key: HKDF hashes bytes, not a number. A shared value that fits in
    // 127 bytes goes in with one leading zero byte, and dropping that byte would derive another
    // key than a peer that pads.
    if (BN_bn2binpad(shared.get(), input, kDhBytes) != kDhBytes) return std::nullopt;

    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> kctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr,
                                                                   EVP_KDF_CTX_free);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, input, sizeof input),
                                 OSSL_PARAM_construct_end()};
    QByteArray key(16, Qt::Uninitialized);
    const bool derived = kctx && EVP_KDF_derive(kctx.get(), reinterpret_cast<unsigned char*>(key.data()), 16, params) == 1;
    // Stands before the check of the result, so the shared value is erased whether or not the
    // derivation worked.
    OPENSSL_cleanse(input, sizeof input);
    if (!derived) return std::nullopt;
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Overwrites a plaintext copy before its memory is given back (the copy must be this one's alone).
void wipe(QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    // data() detaches a QByteArray that shares its buffer. With a second holder, this would erase
    // a fresh copy and leave the original bytes in memory.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Encrypts or decrypts in one go with PKCS#7 padding, OpenSSL's default. Padding adds 1 to 16
// bytes, so the buffer has 16 to spare: 20 bytes of input get a buffer of 36, encryption fills 32
// and the other 4 are wiped. An empty input encrypts to one block of 16.
std::optional<QByteArray> aesCbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& in) {
    if (key.size() != 16 || iv.size() != 16) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(in.size() + 16, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int total = 0;
    if (!ctx ||
        !EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) ||
        !EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(in.constData()), int(in.size())))
        return std::nullopt;
    total = len;
    // On decryption this step checks the padding, so a wrong key or damaged data usually shows up
    // here. By then the buffer may hold decrypted blocks, hence the wipe.
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1) {
        wipe(out);
        return std::nullopt;
    }
    total += len;
    // What lies past the end stays in the buffer when it shrinks: wiped first.
    OPENSSL_cleanse(o + total, size_t(out.size() - total));
    out.resize(total);
    return out;
}

// An open transfer session; closed on the service when it goes.
struct Session {
    // Empty means nothing is open. The key is only set after the path, so close can return early
    // on an empty path without leaving a key behind.
    QString path;
    QByteArray key;
    Session() = default;
    // A copy would close the same session a second time and share the key's buffer, which wipe
    // needs to own alone.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { close(); }
    // The message is sent without waiting for a reply, so this can run in a destructor, also while
    // an exception unwinds. Clearing the path makes a second call do nothing.
    void close() {
        if (path.isEmpty()) return;
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            bus.send(methodCall(path, QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close")));
        path.clear();
        wipe(key);
    }
};

// Opens an encrypted session or throws: a service that would not open one gets no secret (a
// session in the clear is never asked for).
Task<void> openSession(Session* session, Exchange* exchange) {
    // The pair lives until the service's public value has come back, since transferKey needs its
    // secret half. Afterwards only the derived key remains, held by the session.
    const std::optional<KeyPair> pair = makeKeyPair();
    if (!pair) throw failure(QStringLiteral("no key for the transfer"));
    auto call = methodCall(kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    call << kAlgorithm << QVariant::fromValue(QDBusVariant(pair->publicKey));
    const QDBusMessage reply = co_await callBus(call, exchange);
    const auto refused = [] {
        return failure(QStringLiteral("the keyring refused an encrypted transfer"), KeyringFailure::noEncryption);
    };
    if (!answered(reply, "vo")) throw refused();
    QVariant output = reply.arguments().at(0);
    // The bytes may arrive with the D-Bus variant still around them; it is taken off here so that
    // the type check below sees the byte array.
    if (output.userType() == qMetaTypeId<QDBusVariant>()) output = output.value<QDBusVariant>().variant();
    const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
    if (!path.isEmpty() && path != kNoPrompt) session->path = path;  // closed by the session if unusable
    if (output.userType() != QMetaType::QByteArray || path.isEmpty() || path == kNoPrompt) throw refused();
    std::optional<QByteArray> key = transferKey(*pair, output.toByteArray());
    if (!key) throw failure(QStringLiteral("the service's transfer key is not usable"), KeyringFailure::noEncryption);
    session->key = std::move(*key);
}

// Ends a prompt's wait without an answer: the service went away, or the application quits.
void followPromptEnd(PromptWatch* watch) {
    // The watcher is a child of the watch and goes with it. The connections end then too, so a
    // late signal cannot reach a destroyed watch.
    auto* gone = new QDBusServiceWatcher(kBusName, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration,
                                         watch);
    QObject::connect(gone, &QDBusServiceWatcher::serviceUnregistered, watch, &PromptWatch::abandon);
    if (auto* app = QCoreApplication::instance()) QObject::connect(app, &QCoreApplication::aboutToQuit, watch, &PromptWatch::abandon);
}

// Shows a prompt the service asked for and waits for the person's answer, however long it takes:
// a prompt is never withdrawn (the service may not survive that). Throws when it is dismissed.
Task<void> runPrompt(QString prompt, Exchange* exchange) {
    auto bus = QDBusConnection::sessionBus();
    const QString interface = QStringLiteral("org.freedesktop.Secret.Prompt");
    auto watch = std::make_unique<PromptWatch>();
    // Listening before the prompt starts: its Completed may come at once.
    if (!bus.connect(kBusName, prompt, interface, QStringLiteral("Completed"), watch.get(),
                     SLOT(onCompleted(bool, QDBusVariant))))
        throw failure(QStringLiteral("cannot follow the keyring's prompt"));
    followPromptEnd(watch.get());
    const KeyringWaitScope unlocking(KeyringWait::unlock);
    auto call = methodCall(prompt, interface, QStringLiteral("Prompt"));
    call << QString();
    // The call that starts the prompt is charged to the exchange; the wait for the answer below
    // does not go through callBus and so has no time limit.
    const QDBusMessage reply = co_await callBus(call, exchange);
    if (reply.type() != QDBusMessage::ReplyMessage) throw failure(QStringLiteral("the keyring's prompt failed"), reply);
    // The answer may already have come while the call above was awaited. Its finished signal is
    // then in the past, and waiting for it would never end, so the flags are checked first.
    if (!watch->completed && !watch->abandoned) co_await qCoro(watch.get(), &PromptWatch::finished);
    if (watch->abandoned) throw failure(QStringLiteral("the keyring went away while it asked to be unlocked"), KeyringFailure::locked);
    if (watch->dismissed) throw failure(QStringLiteral("the keyring's prompt was dismissed"), KeyringFailure::locked);
}

// One unlock prompt at a time: an exchange that needs the keyring unlocked while a prompt is up
// waits for that prompt's answer instead of raising another. After the person declined, reads
// do not ask again (a start reads several entries); a write, which a person's action asks for, may.
struct UnlockState {
    // Set while a prompt's unlock is under way; shared, so that several coroutines can await the
    // one result.
    std::optional<SharedFuture<void>> running;
    bool declined = false;
};

UnlockState& unlockState() {
    static UnlockState state;
    return state;
}

// Has an Exchange of its own because several operations may wait on it. Their budgets are not
// charged for the unlock, which may take as long as the person does.
Task<void> promptToUnlock(QList<QDBusObjectPath> objects, int boundMs) {
    Exchange exchange(boundMs);
    auto call = methodCall(kServicePath, kServiceInterface, QStringLiteral("Unlock"));
    call << QVariant::fromValue(objects);
    const QDBusMessage reply = co_await callBus(call, &exchange);
    if (!answered(reply, "aoo")) throw failure(QStringLiteral("unlock failed"), reply);
    const QString prompt = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
    // The service unlocked the objects without needing to ask.
    if (prompt.isEmpty() || prompt == kNoPrompt) co_return;
    try {
        co_await runPrompt(prompt, &exchange);
    } catch (const KeyringError& e) {
        // Only a lock that stayed closed stops later reads from asking. A timeout or a bus failure
        // leaves the flag as it was, so the next read may try again.
        if (e.kind() == KeyringFailure::locked) unlockState().declined = true;
        throw;
    }
    unlockState().declined = false;
}

enum class Need { read, write };

// Returns once the unlock has succeeded and throws otherwise. An exchange that joins a running
// unlock does not pass its own objects on; it takes over that unlock's result.
Task<void> unlock(QList<QDBusObjectPath> objects, Need need, Exchange* exchange) {
    const int boundMs = exchange->remainingMs;
    UnlockState& state = unlockState();
    if (state.running) {
        // A copy, not a reference: the exchange that started the unlock resets state.running when
        // it ends, possibly before this one resumes.
        const SharedFuture<void> running = *state.running;
        co_await running;  // its failure is this exchange's too
        co_return;
    }
    if (need == Need::read && state.declined)
        throw failure(QStringLiteral("the keyring stays locked: its unlock was declined"), KeyringFailure::locked);
    const SharedFuture<void> running = share(promptToUnlock(std::move(objects), boundMs));
    // Stored before the wait, so that an operation which runs meanwhile finds it and joins.
    state.running = running;
    std::exception_ptr error;
    try {
        co_await running;
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared on failure as well, before the error goes on. A finished future left here would hand
    // its old result to later callers, and no new prompt could be raised.
    state.running.reset();
    if (error) std::rethrow_exception(error);
}

struct Found {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

// The items QtKeychain would find for the entry: its look-up matches user and server only.
Task<Found> search(QString service, QString key, Exchange* exchange) {
    auto call = methodCall(kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    const QMap<QString, QString> attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = co_await callBus(call, exchange);
    if (!answered(reply, "aoao")) throw failure(QStringLiteral("the keyring's search failed"), reply);
    const auto unlocked = pathList(reply.arguments().at(0));
    const auto locked = pathList(reply.arguments().at(1));
    if (!unlocked || !locked) throw failure(QStringLiteral("the keyring's search found too many items"));
    co_return Found{*unlocked, *locked};
}

std::optional<QString> decryptedText(const SecretValue& secret, const QByteArray& key) {
    // CBC ciphertext comes in whole blocks of 16 and the IV is one block. The size limit allows 16
    // bytes above kMaxSecretBytes because padding can add that much to a secret of the longest
    // length writeEntry accepts.
    if (secret.parameters.size() != 16 || secret.value.isEmpty() || secret.value.size() % 16 != 0 ||
        secret.value.size() > kMaxSecretBytes + 16)
        return std::nullopt;
    std::optional<QByteArray> plain = aesCbc(false, key, secret.parameters, secret.value);
    if (!plain) return std::nullopt;
    QString text = QString::fromUtf8(*plain);
    wipe(*plain);
    return text;
}

// A fresh IV for each secret; one that is all zeros (a broken random source) is never used.
QByteArray freshIv() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        QByteArray iv = crypto::secureRandomBytes(16);
        if (iv.size() == 16 && iv.count('\0') != 16) return iv;
    }
    throw failure(QStringLiteral("no random IV for the transfer"));
}

} // namespace

// A missing entry is a normal result, done without a value; a keyring that fails or stays locked
// throws. Callers can therefore tell "no secret" from "could not look".
Task<ReadResult> readEntry(QString service, QString key, int timeoutMs) {
    registerTypes();
    Exchange exchange(timeoutMs);
    const Found found = co_await search(service, key, &exchange);
    if (found.unlocked.isEmpty() && found.locked.isEmpty()) co_return ReadResult{Outcome::done, std::nullopt};
    QDBusObjectPath item;
    if (!found.unlocked.isEmpty()) {
        // An unlocked match is preferred even if locked ones exist, which spares the person a
        // prompt.
        item = found.unlocked.first();
    } else {
        co_await unlock(found.locked, Need::read, &exchange);
        item = found.locked.first();
    }
    for (int attempt = 0;; ++attempt) {
        // Made anew in each pass: continue destroys the old session, wiping its key, before the
        // next is opened. A second NoSession falls through to the signature check and throws, so
        // there are at most two passes.
        Session session;
        co_await openSession(&session, &exchange);
        auto call = methodCall(item.path(), kItemInterface, QStringLiteral("GetSecret"));
        call << QDBusObjectPath(session.path);
        const QDBusMessage reply = co_await callBus(call, &exchange);
        // The service forgot the session (restarted): one new session.
        if (isNoSession(reply) && attempt == 0) continue;
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
            co_return ReadResult{Outcome::done, std::nullopt};  // removed since the search
        if (!answered(reply, "(oayays)")) throw failure(QStringLiteral("reading the entry failed"), reply);
        const auto secret = qdbus_cast<SecretValue>(reply.arguments().at(0));
        std::optional<QString> text = decryptedText(secret, session.key);
        if (!text) throw failure(QStringLiteral("the entry's secret is not readable"));
        co_return ReadResult{Outcome::done, std::move(text)};
    }
}

Task<Outcome> writeEntry(QString service, QString key, QString value, int timeoutMs) {
    registerTypes();
    // The limit below counts these UTF-8 bytes, not characters: an "é" takes two. The guard that
    // follows wipes them on every way out, exceptions included, and is declared after the array so
    // that it is destroyed first.
    QByteArray plain = value.toUtf8();
    struct Wiped {
        QByteArray& bytes;
        ~Wiped() { wipe(bytes); }
    } wipedAtEnd{plain};
    if (plain.size() > kMaxSecretBytes) throw failure(QStringLiteral("the secret is too long"));
    Exchange exchange(timeoutMs);
    QString collection;
    bool lockedCollection = false;
    {
        auto aliasCall = methodCall(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"));
        aliasCall << QStringLiteral("default");
        const QDBusMessage alias = co_await callBus(aliasCall, &exchange);
        if (!answered(alias, "o")) throw failure(QStringLiteral("the keyring has no default collection to tell"), alias);
        collection = qvariant_cast<QDBusObjectPath>(alias.arguments().at(0)).path();
        if (collection.isEmpty() || collection == kNoPrompt) {
            // No default collection yet: QtKeychain's library makes one (it may prompt for its
            // password), but only with a service that takes the encrypted transfer, which the
            // library then uses too.
            Session probe;
            co_await openSession(&probe, &exchange);
            // Nothing has been stored at this point; the caller has to complete the write by the
            // other route.
            co_return Outcome::handOver;
        }
        auto lockedCall = methodCall(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        lockedCall << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusMessage lockedReply = co_await callBus(lockedCall, &exchange);
        if (!answered(lockedReply, "v")) throw failure(QStringLiteral("the keyring collection does not answer"), lockedReply);
        // Properties.Get wraps its result in a variant, so the boolean has to be unpacked before
        // its type can be checked.
        const QVariant locked = qvariant_cast<QDBusVariant>(lockedReply.arguments().at(0)).variant();
        if (locked.userType() != QMetaType::Bool) throw failure(QStringLiteral("the keyring collection does not answer"));
        lockedCollection = locked.toBool();
    }
    if (lockedCollection) {
        const QList<QDBusObjectPath> objects{QDBusObjectPath(collection)};
        // As a write, this may raise a prompt even after an earlier one was declined.
        co_await unlock(objects, Need::write, &exchange);
    }

    // User and server are what search looks for, so both must be written exactly as it asks for
    // them, or a stored entry could not be found again.
    const QMap<QString, QString> attributes{{QStringLiteral("user"), key},
                                            {QStringLiteral("server"), service},
                                            {QStringLiteral("type"), QStringLiteral("plaintext")},
                                            {QStringLiteral("xdg:schema"), kSchema}};
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), service);
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Type"), kSchema);
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes));
    for (int attempt = 0;; ++attempt) {
        Session session;
        co_await openSession(&session, &exchange);
        SecretValue secret;
        secret.session = QDBusObjectPath(session.path);
        // Drawn inside the loop: a retry has a new session key and encrypts the secret again with
        // a new IV, as the ciphertext of the lost session would be useless.
        secret.parameters = freshIv();
        secret.contentType = QStringLiteral("text/plain");
        const std::optional<QByteArray> sealed = aesCbc(true, session.key, secret.parameters, plain);
        if (!sealed) throw failure(QStringLiteral("the secret could not be encrypted"));
        secret.value = *sealed;
        auto call = methodCall(collection, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("CreateItem"));
        // The final true asks the service to replace an item with the same attributes, so that
        // writing an entry again does not add a duplicate.
        call << properties << QVariant::fromValue(secret) << true;
        const QDBusMessage reply = co_await callBus(call, &exchange);
        if (isNoSession(reply) && attempt == 0) continue;
        if (!answered(reply, "oo")) throw failure(QStringLiteral("storing the entry failed"), reply);
        const QString prompt = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
        // Creating the item can itself need a prompt. A dismissal throws, so done is not reported
        // for an item the person refused.
        if (!prompt.isEmpty() && prompt != kNoPrompt) co_await runPrompt(prompt, &exchange);
        co_return Outcome::done;
    }
}

Task<Outcome> removeEntry(QString service, QString key, int timeoutMs) {
    registerTypes();
    Exchange exchange(timeoutMs);
    const Found found = co_await search(service, key, &exchange);
    // Comes before the first deletion: if the unlock is declined, the unlocked matches stay too,
    // and the entry is not half removed.
    if (!found.locked.isEmpty()) co_await unlock(found.locked, Need::write, &exchange);
    // All matches go, not just the first. readEntry takes whichever comes first, so a remaining
    // duplicate would bring an old secret back. With no match the loop does nothing and the
    // removal counts as done.
    const QList<QDBusObjectPath> items = found.unlocked + found.locked;
    for (const QDBusObjectPath& item : items) {
        const QDBusMessage call = methodCall(item.path(), kItemInterface, QStringLiteral("Delete"));
        const QDBusMessage reply = co_await callBus(call, &exchange);
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
            continue;  // gone already
        if (!answered(reply, "o")) throw failure(QStringLiteral("removing the entry failed"), reply);
        const QString prompt = qvariant_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
        if (!prompt.isEmpty() && prompt != kNoPrompt) co_await runPrompt(prompt, &exchange);
    }
    co_return Outcome::done;
}

// Has three answers: true, false, and nullopt when the keyring could not be asked. It never
// unlocks or opens a session, so it raises no prompt, and a locked match counts as present.
Task<std::optional<bool>> entryPresent(QString service, QString key, int timeoutMs) {
    registerTypes();
    if (!QDBusConnection::sessionBus().isConnected()) co_return std::nullopt;
    std::optional<bool> present;
    try {
        Exchange exchange(timeoutMs);
        const Found found = co_await search(service, key, &exchange);
        present = !found.unlocked.isEmpty() || !found.locked.isEmpty();
    } catch (const KeyringError&) {
    }
    co_return present;
}

} // namespace qn::secret_service
