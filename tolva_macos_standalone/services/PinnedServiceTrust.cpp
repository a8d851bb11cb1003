/*
 * Lets an HTTPS reply continue past TLS errors only when the peer's certificate matches the
 * fingerprint pinned for its host and port.
 */
#include "services/PinnedServiceTrust.h"

#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/ServiceCertificate.h"
#include "platform/cloud/ServiceClient.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace tolva {

void trustPinnedService(QNetworkReply* reply) {
    if (reply->url().scheme() != QLatin1String("https")) return;
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
        const QUrl url = reply->url();
        // The port is always written out, so a URL without one looks up the pin under port 443.
        const QString address = QStringLiteral("https://%1:%2").arg(url.host()).arg(url.port(443));
        const auto pinned = platform::cloud::readPrivateFile(platform::cloud::ServiceClient::pinFileFor(address), 1024);
        const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
        // Returning without ignoring the errors leaves them in force, and Qt fails the request.
        if (!pinned || peer.isNull()) return;
        if (platform::cloud::ServiceCertificate::fingerprintOf(peer.toDer()) == QString::fromLatin1(pinned->trimmed())) reply->ignoreSslErrors(errors);
    });
}

}  // namespace tolva
