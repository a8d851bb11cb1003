#pragma once
// The backend service's gallery reading endpoints: a gallery's media count,
// its session list in pages (newest first unless "direction" is "asc", the
// next page after the "startAfter" cursor), and the sharing station's page,
// which lists the gallery's media for the holder of a gallery sign-in token
// (asking every few seconds for the list alone, with "list"), says so when
// there are none, and posts a tapped medium's record on the page message
// "tolvaapp". The same page is the gallery's web page, open to whoever holds
// its address: the address carries a key derived from the gallery with the
// gallery project's signing key, and a gallery with a passcode asks for it.

#include "platform/cloud/BackendRoutes.h"

#include <QDateTime>
#include <QJsonObject>
#include <memory>

namespace platform::cloud {

class TokenSigner;

class GalleryRoutes {
public:
    static constexpr const char* countPattern = "/api-v1/([^/]+)/gallery/([^/]+)/media/count";
    static constexpr const char* listPattern = "/api-v1/([^/]+)/gallery/([^/]+)/session/list";
    static constexpr const char* stationPagePattern = "/of/([^/]+)/([^/]+)/tolvaapp";
    // Captures: tenant, gallery, key.
    static constexpr const char* webPagePattern = "/gallery/([^/]+)/([^/]+)/([^/]+)";

    GalleryRoutes(const BackendService::Options& options, std::shared_ptr<TokenSigner> gallerySigner);

    // For a tenant and gallery the caller owns.
    void countMedia(const QString& tenantId, const QString& galleryId, BackendRoutes::Response& res) const;
    void listSessions(const QString& tenantId, const QString& galleryId, const BackendRoutes::Request& req,
                      BackendRoutes::Response& res) const;
    void stationPage(const BackendRoutes::Request& req, BackendRoutes::Response& res, const QDateTime& now) const;
    // The gallery's web page address under the given base address ("<scheme>://host:port").
    QString webPageAddress(const QString& base, const QString& tenantId, const QString& galleryId) const;
    void webPage(const BackendRoutes::Request& req, BackendRoutes::Response& res) const;

private:
    QString webPageKey(const QString& tenantId, const QString& galleryId) const;
    // The page, or with "list" its media list alone plus listExtras.
    void servePage(const QString& tenantId, const QString& galleryId, const BackendRoutes::Request& req, BackendRoutes::Response& res,
                   const QJsonObject& listExtras) const;

    const BackendService::Options& options_;
    std::shared_ptr<TokenSigner> gallerySigner_;
};

}  // namespace platform::cloud
