#pragma once
// The backend service's gallery reading endpoints: a gallery's media count,
// its session list in pages (newest first unless "direction" is "asc", the
// next page after the "startAfter" cursor), and the sharing station's page,
// which lists the gallery's media for the holder of a gallery sign-in token
// (asking every few seconds for the list alone, with "list"), says so when
// there are none, and posts a tapped medium's record on the page message
// "tolvaapp".

#include "platform/cloud/BackendRoutes.h"

#include <QDateTime>
#include <memory>

namespace platform::cloud {

class TokenSigner;

class GalleryRoutes {
public:
    static constexpr const char* countPattern = "/api-v1/([^/]+)/gallery/([^/]+)/media/count";
    static constexpr const char* listPattern = "/api-v1/([^/]+)/gallery/([^/]+)/session/list";
    static constexpr const char* stationPagePattern = "/of/([^/]+)/([^/]+)/tolvaapp";

    GalleryRoutes(const BackendService::Options& options, std::shared_ptr<TokenSigner> gallerySigner);

    // For a tenant and gallery the caller owns.
    void countMedia(const QString& tenantId, const QString& galleryId, BackendRoutes::Response& res) const;
    void listSessions(const QString& tenantId, const QString& galleryId, const BackendRoutes::Request& req,
                      BackendRoutes::Response& res) const;
    void stationPage(const BackendRoutes::Request& req, BackendRoutes::Response& res, const QDateTime& now) const;

private:
    const BackendService::Options& options_;
    std::shared_ptr<TokenSigner> gallerySigner_;
};

}  // namespace platform::cloud
