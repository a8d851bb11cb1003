#pragma once
// A movie as the video routines see it: a file (URL asset) or an edit of
// files (composition), with its first video track's size, orientation and
// frame rate. Plus the shared helpers on assets: the composition with a music
// track, the displayed size and the file contents.

#include "platform/media/Composition.h"
#include "platform/media/MovieInfo.h"

#include <QByteArray>
#include <QSizeF>
#include <QUrl>
#include <memory>
#include <optional>

namespace tolva {

class MovieAsset {
public:
    // A file asset; opening never fails, an unreadable file has no tracks.
    static std::shared_ptr<MovieAsset> url(const QUrl& url);
    static std::shared_ptr<MovieAsset> composition(platform::Composition composition);

    std::optional<QUrl> fileUrl() const { return url_; }
    bool hasVideo() const;
    bool hasAudio() const;
    // Seconds of the whole asset.
    double duration() const;
    QSize naturalSize() const;
    platform::AffineTransform preferredTransform() const;
    // Nominal frame rate of the first video track; 0 without one.
    double nominalFrameRate() const;
    // The edit the export renders: for a file, its video and its own audio.
    platform::Composition asComposition() const;

    // The first video track with, when a URL is given, that file's first
    // audio track cut to the video's length, else the asset's own sound;
    // none on failure (logged).
    std::shared_ptr<MovieAsset> createCompositionWithAudio(const std::optional<QUrl>& audioUrl) const;
    // Size of the first video track, turned by its transform when asked;
    // (0, 0) without one.
    QSizeF sizeWithAccountingForTransform(bool accountForTransform) const;
    // The file contents of a file asset; none otherwise or on a read error.
    std::optional<QByteArray> data() const;

private:
    std::optional<QUrl> url_;
    std::optional<platform::MovieInfo> info_;
    std::optional<platform::Composition> composition_;
};

using MovieAssetPtr = std::shared_ptr<MovieAsset>;

// The track's preferred transform with its translation set so that the turned
// picture starts at the origin; (w, h) is the natural size.
platform::AffineTransform orientationTransform(const platform::AffineTransform& preferred, QSizeF naturalSize);

// "waiting", "exporting", "completed", "failed", "cancelled", else "unknown".
QString exportStatusDescription(int status);

}  // namespace tolva
