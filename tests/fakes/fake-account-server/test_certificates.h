#pragma once
// A certificate authority made at run time and a server certificate issued by it.
#include <QByteArray>
#include <QStringList>

namespace qn::fake {

struct TestCertificates {
    QByteArray caPem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem;
};

// dnsNames and ipAddresses become the server certificate's subject alternative names.
TestCertificates makeTestCertificates(const QStringList& dnsNames, const QStringList& ipAddresses);

// Names used by the local test set-ups: localhost, *.example.test, *.quorbixvpn.example.test,
// 127.0.0.1, 127.0.0.2 and ::1. Made once per process.
const TestCertificates& defaultTestCertificates();

} // namespace qn::fake
