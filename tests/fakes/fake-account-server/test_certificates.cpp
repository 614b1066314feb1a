/*
 * Creates a throwaway certificate authority and a server certificate signed by it, and returns
 * both with the server's private key as PEM. The helpers make keys, unsigned certificates,
 * extensions and PEM text; makeTestCertificates() puts them together in the order that signing
 * needs. OpenSSL objects are raw pointers freed by hand, while the results are independent copies.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace qn::fake {

namespace {

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

void setSerial(X509* cert) {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof(bytes));
    // Clearing the top bit (0xFF becomes 0x7F) keeps the serial within 16 bytes, as DER would
    // otherwise put a zero byte in front to keep it positive.
    bytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof(bytes), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys behind symbolic values: "hash" is computed from the subject's
    // public key, and "keyid" is copied from the issuer's subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate that the caller owns and must still give an issuer, extensions
// and a signature.
X509* newCertificate(EVP_PKEY* key, const char* commonName) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    setSerial(cert);
    // Valid from an hour ago, which tolerates small clock differences, until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

QByteArray certPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed.
    QByteArray out(data, int(len));
    BIO_free(bio);
    return out;
}

QByteArray keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key loads without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(len));
    BIO_free(bio);
    return out;
}

} // namespace

TestCertificates makeTestCertificates(const QStringList& dnsNames, const QStringList& ipAddresses) {
    EVP_PKEY* caKey = newKey();
    X509* ca = newCertificate(caKey, "QuorbixNet Test CA");
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    // Signed last, because the signature covers the names and extensions set above.
    X509_sign(ca, caKey, EVP_sha256());

    EVP_PKEY* serverKey = newKey();
    X509* server = newCertificate(serverKey, "fake-account-server");
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    addExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server, ca, NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(server, ca, NID_ext_key_usage, "serverAuth");
    // Needs the CA's subject key identifier, so the CA must be complete by now.
    addExtension(server, ca, NID_authority_key_identifier, "keyid");
    QStringList names;
    for (const QString& d : dnsNames) names << QStringLiteral("DNS:") + d;
    for (const QString& ip : ipAddresses) names << QStringLiteral("IP:") + ip;
    if (!names.isEmpty()) addExtension(server, ca, NID_subject_alt_name, names.join(QLatin1Char(',')).toUtf8().constData());
    X509_sign(server, caKey, EVP_sha256());

    TestCertificates out{certPem(ca), certPem(server), keyPem(serverKey)};
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return out;
}

const TestCertificates& defaultTestCertificates() {
    // Made once per process, so all callers share one CA. A wildcard covers a single label:
    // *.example.test does not match a.quorbixvpn.example.test, which needs the third name.
    static const TestCertificates certs = makeTestCertificates(
        {QStringLiteral("localhost"), QStringLiteral("*.example.test"), QStringLiteral("*.quorbixvpn.example.test")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("::1")});
    return certs;
}

} // namespace qn::fake
