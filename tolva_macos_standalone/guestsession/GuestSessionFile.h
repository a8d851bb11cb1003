#pragma once
// One media file of a guest session: a still (photo or collage) or a movie in
// the session folder, what the session knows about it, the prepared copy to
// upload and a weak link to its upload action.
//
// Files on disk are owned by path: every living file object that names a
// path (url, portraitUrl, uploadUrl) holds it, and when the last object
// naming a path goes, the path is deleted 5 seconds later unless a new object
// has taken it meanwhile. Variants share portrait movies and re-renderings
// reuse names, so one object's end must not take another's file.

#include "imaging/ImageFilter.h"
#include "model/DudidEzorurScene.h"
#include "support/MimeType.h"

#include <QDateTime>
#include <QHash>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Actions {
class Action;
}

namespace tolva {

class VideoExporter;

class GuestSessionFile : public std::enable_shared_from_this<GuestSessionFile> {
public:
    using Ptr = std::shared_ptr<GuestSessionFile>;

    static Ptr make(const QUrl& url, const QString& filename, bool isCollage, std::optional<QSizeF> size,
                    MimeType mimeType, std::optional<QUrl> portraitUrl = std::nullopt,
                    std::optional<QString> templateId = std::nullopt,
                    std::optional<DudidEzorurScene> scene = std::nullopt,
                    std::optional<ImageFilter::FilterType> filter = std::nullopt);
    ~GuestSessionFile();

    const QString id;
    const QString filename;
    const bool isCollage;
    qint64 width = 0;
    qint64 height = 0;
    MimeType mimeType;
    std::optional<QDateTime> shutterDate;
    std::optional<QString> templateId;
    std::optional<DudidEzorurScene> scene;
    std::optional<ImageFilter::FilterType> filter;
    std::shared_ptr<VideoExporter> exporter;
    std::optional<bool> doNotSaveToCameraRoll;
    const QUrl url;
    QUrl variantOfUrl;
    bool uploadCreated = false;
    std::weak_ptr<Actions::Action> upload;
    std::optional<QString> assetId;

    // Width and height, truncated toward zero (non-finite or out of range: 0).
    void setSize(QSizeF size);
    QSizeF size() const { return QSizeF(double(width), double(height)); }

    // The paths this object holds on disk; setting one takes the new path
    // and lets the old one go.
    const std::optional<QUrl>& portraitUrl() const { return portraitUrl_; }
    void setPortraitUrl(std::optional<QUrl> url);
    const std::optional<QUrl>& uploadUrl() const { return uploadUrl_; }
    void setUploadUrl(std::optional<QUrl> url);

    // "GuestSessionFile <id>: url=<name> templateId=... scene=... filter=...
    //  isCollage=... w=... h=... mimeType=<jpg>"
    QString description() const;

    // The file itself for its own url, else a new file for another rendering
    // of the same medium (same first medium, upload link and asset).
    Ptr variant(const QUrl& url);

    // Makes uploadUrl name a ready upload file ("<name>-upload.<ext>": JPEG
    // at the upload quality for stills, an export capped at 24 fps above 26
    // fps for movies); completion runs exactly once, also on failure. Calls
    // from several threads at once share one preparation and all complete
    // when it ends.
    void prepareDataForUpload(std::function<void()> completion);

    // Seconds between the last object naming a path going and the deletion.
    static constexpr double deleteDelaySeconds = 5;
    // How many living file objects name the path (tests, diagnostics).
    static int holdersOf(const QString& path);

    bool operator==(const GuestSessionFile& other) const;

    GuestSessionFile(const GuestSessionFile&) = delete;
    GuestSessionFile& operator=(const GuestSessionFile&) = delete;

private:
    GuestSessionFile(QString id, const QUrl& url, const QString& filename, bool isCollage, MimeType mimeType);
    // Ends the preparation: the upload file (none on failure), then every
    // waiting completion.
    void finishPreparing(std::optional<QUrl> target, std::optional<MimeType> type);
    std::optional<QUrl> portraitUrl_;
    std::optional<QUrl> uploadUrl_;
    std::mutex preparing_;
    bool isPreparing_ = false;
    std::vector<std::function<void()>> preparedWaiters_;
};

size_t qHash(const GuestSessionFile& file, size_t seed = 0);

// The file of the given url with "-upload" before its extension.
QUrl uploadUrlFor(const QUrl& url);
// Equality through the pointers (two absent files are equal).
bool sameFile(const GuestSessionFile::Ptr& a, const GuestSessionFile::Ptr& b);

}  // namespace tolva
