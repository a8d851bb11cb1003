#pragma once
// A guest's session page: the address that the QR code and the e-mailed
// link carry. It lists the session's photos, GIFs and videos with download
// links, readable on a phone. The address holds a key derived from the
// session with the gallery project's signing key, so one session's address
// reaches nothing of another session. Open to anyone who holds the address.

#include "platform/cloud/BackendRoutes.h"

#include <QString>
#include <memory>
#include <optional>

namespace platform::cloud {

class Storage;
class Store;
class TokenSigner;

class SessionPageRoutes {
public:
    using Request = BackendRoutes::Request;
    using Response = BackendRoutes::Response;

    // Route patterns; captures: tenant, gallery, session, key (and medium).
    static constexpr const char* pagePattern = "/gallery/([^/]+)/([^/]+)/session/([^/]+)/([^/]+)";
    static constexpr const char* filePattern = "/gallery/([^/]+)/([^/]+)/session/([^/]+)/([^/]+)/media/([^/]+)";

    // Without a store, storage or signer every page is refused.
    SessionPageRoutes(std::shared_ptr<Store> galleryStore, std::shared_ptr<Storage> galleryStorage,
                      std::shared_ptr<TokenSigner> signer);

    // The address under which guests on the network reach a service bound
    // to host:port: host itself, or for a wildcard host ("0.0.0.0", "::")
    // the first address of an interface that is up and not loopback. None
    // when the service is loopback-only (or no such interface exists).
    static std::optional<QString> networkBaseAddress(const QString& host, int port, bool secure = false);
    // "<scheme>://host:port" with IPv6 hosts in brackets; https when the
    // service serves TLS.
    static QString baseAddress(const QString& host, int port, bool secure = false);

    // The session page's address under the given base address.
    QString pageAddress(const QString& base, const QString& tenantId, const QString& galleryId, const QString& sessionId) const;

    void page(const Request& req, Response& res) const;
    void file(const Request& req, Response& res) const;

private:
    struct Target;
    std::optional<Target> target(const Request& req) const;
    QString keyFor(const QString& tenantId, const QString& galleryId, const QString& sessionId) const;

    std::shared_ptr<Store> store_;
    std::shared_ptr<Storage> storage_;
    std::shared_ptr<TokenSigner> signer_;
};

}  // namespace platform::cloud
