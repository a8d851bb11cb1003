#pragma once
// The program's one network client for fetches that may reach a backend
// service on the network. The service's certificate is self-signed, so a
// request over HTTPS trusts it only when it is the one this machine pinned
// at its first connection to that service (the store and sign-in clients
// pin it); any other certificate fails the request as the TLS check would.
// Every request made through it carries that check.

#include <QNetworkAccessManager>

namespace tolva {

class ServiceNetworkAccessManager : public QNetworkAccessManager {
public:
    explicit ServiceNetworkAccessManager(QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

}  // namespace tolva
