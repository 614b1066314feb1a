// A keyring prompter for tests. gnome-keyring-daemon asks the session's system prompter to show its
// unlock prompt; this one owns the prompter's names on the bus, prints what it is asked on stdout
// ("ready", "prompt <type>", "stopped") and answers only when told on stdin ("answer <password>",
// "cancel"). The password travels as the prompter protocol's secret exchange: Diffie-Hellman over
// the 1536-bit MODP group, HKDF-SHA256 to an AES-128-CBC key.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QVariantMap>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// Acts as the keyring's prompter, with D-Bus on one side and line commands on the other. A
// caller's BeginPrompting creates an Exchange and sends its public value; PerformPrompt feeds the
// caller's value into that Exchange and announces the prompt on stdout. Nothing more is sent until
// a line on stdin triggers answer() or cancel(), which reply through PromptReady. Prompter keeps a
// single caller, callback path and pending prompt type, so it serves one conversation at a time.
const QString kPrompterPath = QStringLiteral("/org/gnome/keyring/Prompter");
const QString kCallbackInterface = QStringLiteral("org.gnome.keyring.internal.Prompter.Callback");
const QString kProtocol = QStringLiteral("sx-aes-1");
// 1536 bits / 8 = 192 bytes, the full width of a number in this group.
constexpr int kPrimeBytes = 192;

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Writes the number big-endian, padded on the left with zeros to the full width. Key derivation
// hashes these bytes, so a shared value that happens to be short must keep its leading zeros or
// the two sides would get different keys. Values passed in are reduced modulo the prime and
// therefore fit.
QByteArray bnBytes(const BIGNUM* n) {
    QByteArray out(kPrimeBytes, '\0');
    BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), kPrimeBytes);
    return out;
}

// One side of the secret exchange.
class Exchange {
public:
    // Picks a 256-bit private exponent with its top bit set and computes 2^secret mod prime. Only
    // the public result is kept as bytes; the exponent and prime stay alive because receive()
    // needs both.
    Exchange() {
        _prime = BN_get_rfc3526_prime_1536(nullptr);
        _secret = BN_new();
        BIGNUM* g = BN_new();
        BIGNUM* pub = BN_new();
        BN_CTX* ctx = BN_CTX_new();
        BN_set_word(g, 2);
        BN_rand(_secret, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(pub, g, _secret, _prime, ctx);
        _public = bnBytes(pub);
        BN_free(g);
        BN_free(pub);
        BN_CTX_free(ctx);
    }
    ~Exchange() {
        // Wipes the private exponent's memory before releasing it, which a plain BN_free does not
        // promise.
        BN_clear_free(_secret);
        BN_free(_prime);
    }

    // Reads the other side's message; false when it carries no usable public value.
    bool receive(const QString& text) {
        const std::optional<QByteArray> peer = field(text, QStringLiteral("public"));
        if (!peer || peer->isEmpty()) return false;
        BIGNUM* other = BN_bin2bn(reinterpret_cast<const unsigned char*>(peer->constData()), int(peer->size()), nullptr);
        BIGNUM* shared = BN_new();
        BN_CTX* ctx = BN_CTX_new();
        // The peer's public value raised to our secret gives the same number the peer gets from
        // our public value and its own secret.
        BN_mod_exp(shared, other, _secret, _prime, ctx);
        const QByteArray ikm = bnBytes(shared);
        BN_free(other);
        BN_clear_free(shared);
        BN_CTX_free(ctx);
        EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
        char digest[] = "SHA256";
        // No salt or info is passed, so the key depends on the shared value alone. The digest
        // length of 0 makes OpenSSL measure the string itself.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.constData()),
                                                                 size_t(ikm.size())),
                               OSSL_PARAM_construct_end()};
        _key = QByteArray(16, '\0');
        const bool ok = EVP_KDF_derive(kctx, reinterpret_cast<unsigned char*>(_key.data()), 16, params) == 1;
        EVP_KDF_CTX_free(kctx);
        EVP_KDF_free(kdf);
        return ok;
    }

    // Our message: the public value, and the secret when there is one.
    QString send(const std::optional<QByteArray>& secret) const {
        QString out = QStringLiteral("[%1]\npublic=%2\n").arg(kProtocol, QString::fromLatin1(_public.toBase64()));
        // Before receive() has run there is no key, so the opening message carries the public
        // value only. Replies without a secret, such as a cancel, take this path too.
        if (!secret || _key.isEmpty()) return out;
        QByteArray iv(16, '\0');
        // A fresh IV for each secret makes equal passwords encrypt differently. It is sent beside
        // the ciphertext because the receiver cannot decrypt without it.
        RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // CBC padding adds 1 to 16 bytes, so 32 spare bytes are enough. A 20-byte password gives
        // 16 bytes from the update and 16 from the final step, and the buffer is then cut from 52
        // to 32.
        QByteArray sealed(secret->size() + 32, '\0');
        int len = 0;
        int total = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(_key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData()));
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &len,
                          reinterpret_cast<const unsigned char*>(secret->constData()), int(secret->size()));
        total = len;
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(sealed.data()) + total, &len);
        total += len;
        EVP_CIPHER_CTX_free(ctx);
        sealed.resize(total);
        out += QStringLiteral("secret=%1\niv=%2\n").arg(QString::fromLatin1(sealed.toBase64()), QString::fromLatin1(iv.toBase64()));
        return out;
    }

private:
    // Returns the first line that starts with the name and an equals sign, decoded from base64.
    // For "public=QUJD" the name has 6 characters, so the value starts at index 7 and decodes to
    // "ABC". Cutting by length rather than splitting at "=" keeps base64 padding intact.
    static std::optional<QByteArray> field(const QString& text, const QString& name) {
        for (const QString& line : text.split(u'\n')) {
            const QString trimmed = line.trimmed();
            if (trimmed.startsWith(name + u'=')) return QByteArray::fromBase64(trimmed.mid(name.size() + 1).toLatin1());
        }
        return std::nullopt;
    }

    BIGNUM* _prime = nullptr;
    BIGNUM* _secret = nullptr;
    QByteArray _public;
    QByteArray _key;
};

class Prompter final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        // The method reply goes out before any callback, so the caller's own call is finished by
        // the time PromptReady or PromptDone reaches it.
        connection.send(message.createReply());
        _caller = message.service();
        _callback = args.value(0).toString();
        // The callback normally arrives as an object path, which QVariant::toString() turns into
        // an empty string, so the path has to be unpacked by type.
        if (args.value(0).userType() == qMetaTypeId<QDBusObjectPath>()) _callback = args.value(0).value<QDBusObjectPath>().path();
        if (member == QLatin1String("BeginPrompting")) {
            // Each BeginPrompting replaces the previous Exchange, so no key carries over from one
            // conversation to the next.
            _exchange = std::make_unique<Exchange>();
            ready(QString(), std::nullopt);
        } else if (member == QLatin1String("PerformPrompt")) {
            // A non-empty _type marks a prompt as waiting; answer(), cancel() and StopPrompting
            // clear it.
            _type = args.value(1).toString();
            if (_exchange) _exchange->receive(args.value(3).toString());
            say("prompt " + _type.toUtf8());
        } else if (member == QLatin1String("StopPrompting")) {
            call(QStringLiteral("PromptDone"), {});
            _type.clear();
            say("stopped");
        }
        return true;
    }

    void answer(const QByteArray& password) {
        if (_type.isEmpty()) return say("nothing to answer");
        // Only a "password" prompt gets the text encrypted into the reply. Any other type gets a
        // plain "yes" and the text is ignored.
        const bool withSecret = _type == QLatin1String("password");
        // Cleared before replying, so a second answer is turned down until another PerformPrompt
        // arrives.
        _type.clear();
        ready(QStringLiteral("yes"), withSecret ? std::optional<QByteArray>(password) : std::nullopt);
    }
    void cancel() {
        if (_type.isEmpty()) return say("nothing to cancel");
        _type.clear();
        ready(QStringLiteral("no"), std::nullopt);
    }

private:
    void ready(const QString& reply, const std::optional<QByteArray>& secret) {
        const QString sent = _exchange ? _exchange->send(secret) : QString();
        // The empty map holds the place of the second argument, keeping the exchange text third.
        call(QStringLiteral("PromptReady"), {reply, QVariant::fromValue(QVariantMap()), sent});
    }
    void call(const QString& method, const QVariantList& args) {
        auto message = QDBusMessage::createMethodCall(_caller, _callback, kCallbackInterface, method);
        message.setArguments(args);
        // Sent without waiting for the result, so the event loop stays free to take the caller's
        // next message.
        QDBusConnection::sessionBus().asyncCall(message);
    }

    QString _caller;
    QString _callback;
    QString _type;
    std::unique_ptr<Exchange> _exchange;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    Prompter prompter;
    // The object is in place before the names are claimed, so the first caller finds it. Exit code
    // 2 means the object failed to register, 3 that a name did.
    if (!bus.registerVirtualObject(kPrompterPath, &prompter, QDBusConnection::SingleNode)) return 2;
    // The system prompter, and the private one some builds ask for.
    if (!bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")) ||
        !bus.registerService(QStringLiteral("org.gnome.keyring.PrivatePrompter")))
        return 3;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error ends the program, so it does not outlive the process
        // holding its stdin.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, qsizetype(n));
        // One read may bring several commands or part of one. Complete lines are handled in order,
        // and an unfinished tail waits in pending for the next read.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            // "answer " is 7 characters long, so "answer abc" passes on "abc". The line was
            // trimmed beforehand, so trailing whitespace never reaches the password.
            if (line.startsWith("answer ")) prompter.answer(line.mid(7));
            else if (line == "cancel") prompter.cancel();
        }
    });
    say("ready");
    return app.exec();
}
