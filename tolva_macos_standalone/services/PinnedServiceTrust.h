#pragma once
// The program's HTTPS requests to a backend service on the network: the
// service's certificate is self-signed, so it is trusted only when it is
// the one this machine pinned at its first connection to that service
// (the store and sign-in clients pin it); any other certificate fails the
// request as the TLS check would.

class QNetworkReply;

namespace tolva {

void trustPinnedService(QNetworkReply* reply);

}  // namespace tolva
