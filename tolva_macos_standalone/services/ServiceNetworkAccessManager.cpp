/*
 * Gives each reply a handler that compares the peer's certificate with the pinned one when TLS
 * errors arise.
 */
#include "services/ServiceNetworkAccessManager.h"

#include "platform/cloud/ServiceClient.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace tolva {

ServiceNetworkAccessManager::ServiceNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent) {}

QNetworkReply* ServiceNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) {
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
    connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
        const QUrl url = reply->url();
        const QString address = QStringLiteral("https://%1:%2").arg(url.host()).arg(url.port(443));
        // On a match the reported errors are ignored; otherwise nothing is done here and the
        // request fails.
        if (platform::cloud::ServiceClient::isPinnedCertificate(address, reply->sslConfiguration().peerCertificate().toDer()))
            reply->ignoreSslErrors(errors);
    });
    return reply;
}

}  // namespace tolva
