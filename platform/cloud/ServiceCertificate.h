#pragma once
// The backend service's TLS certificate: self-signed, made on first start
// and kept beside the signing keys (cloud/service.crt and cloud/service.key,
// both 0600). Clients pin it by its fingerprint.

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::cloud {

struct ServiceCertificate {
    QByteArray certificatePem;
    QByteArray keyPem;
    // SHA-256 of the certificate's DER form, as "AB:CD:...".
    QString fingerprint;

    // The one in folder, made there when missing; absent when it can be
    // neither read nor made.
    static std::optional<ServiceCertificate> loadOrMake(const QString& folder);
    // The fingerprint of a DER certificate.
    static QString fingerprintOf(const QByteArray& der);
};

}  // namespace platform::cloud
