/*
 * Describes a movie from one of two sources: a file, probed once when the asset is made, or an
 * edit held as a composition. The track getters ask the composition first and fall back to the
 * probed file information, giving false, zero or default values when the probe found nothing.
 * asComposition() brings both kinds to one form, and createCompositionWithAudio() builds its new
 * edit from that form, so it works alike for files and edits. The two free functions at the end
 * place a turned picture at the origin and put export states into words.
 */
#include "video/MovieAsset.h"

#include "support/WLog.h"

#include <QFile>
#include <cmath>

namespace tolva {

std::shared_ptr<MovieAsset> MovieAsset::url(const QUrl& url) {
    auto a = std::make_shared<MovieAsset>();
    a->url_ = url;
    // The probe result is kept, so later getters do not open the file again and do not see changes
    // made to it afterwards.
    a->info_ = platform::MovieInfo::probe(url.toLocalFile());
    return a;
}

std::shared_ptr<MovieAsset> MovieAsset::composition(platform::Composition composition) {
    auto a = std::make_shared<MovieAsset>();
    a->composition_ = std::move(composition);
    return a;
}

bool MovieAsset::hasVideo() const {
    return composition_ ? composition_->hasVideo() : info_ && info_->hasVideo;
}

bool MovieAsset::hasAudio() const {
    return composition_ ? composition_->hasAudio() : info_ && info_->hasAudio;
}

double MovieAsset::duration() const {
    if (composition_)
        return composition_->duration();
    return info_ ? info_->duration : 0;
}

QSize MovieAsset::naturalSize() const {
    if (composition_)
        return composition_->naturalSize;
    return info_ && info_->hasVideo ? info_->size : QSize();
}

platform::AffineTransform MovieAsset::preferredTransform() const {
    if (composition_)
        return composition_->preferredTransform;
    return info_ ? info_->preferredTransform : platform::AffineTransform{};
}

double MovieAsset::nominalFrameRate() const {
    if (composition_) {
        if (!composition_->hasVideo())
            return 0;
        // A composition has no stored rate, so the file of its first video piece is probed again
        // on each call. The rate is divided by that piece's scale: a 120 fps file with scale 4
        // answers 30.
        auto info = platform::MovieInfo::probe(composition_->videoSegments().front().path);
        return info ? info->frameRate / composition_->videoSegments().front().scale : 0;
    }
    return info_ && info_->hasVideo ? info_->frameRate : 0;
}

platform::Composition MovieAsset::asComposition() const {
    if (composition_)
        return *composition_;
    // An asset whose file cannot be turned into a composition gives an empty one, so callers test
    // hasVideo() on the result.
    if (url_) {
        if (auto c = platform::Composition::ofFile(url_->toLocalFile(), true))
            return *c;
    }
    return {};
}

std::shared_ptr<MovieAsset> MovieAsset::createCompositionWithAudio(const std::optional<QUrl>& audioUrl) const {
    const platform::Composition source = asComposition();
    if (!source.hasVideo()) {
        WLog(QStringLiteral("createCompositionWithAudio: ERROR, composition could not add video track / had no video in input"));
        return nullptr;
    }
    // The first video piece and the pieces after it make the video track.
    platform::Composition c;
    c.preferredTransform = source.preferredTransform;
    QString error;
    // One piece that cannot be inserted gives up the whole edit, so a caller does not get a movie
    // with a gap in its picture.
    for (const auto& seg : source.videoSegments()) {
        if (!c.insertVideo(seg.path, seg.source, seg.at, &error)) {
            WLog(QStringLiteral("createCompositionWithAudio: ERROR adding video: ") + error);
            return nullptr;
        }
    }
    // Taken before any audio goes in, so the length is that of the picture alone and can serve as
    // the limit for the music.
    const double videoDuration = c.duration();
    if (!audioUrl) {
        // Without music the movie keeps its own sound (trimmed parts too).
        for (const auto& seg : source.audioSegments())
            c.insertAudio(seg.path, seg.source, seg.at, nullptr);
    } else {
        auto info = platform::MovieInfo::probe(audioUrl->toLocalFile());
        if (!info || !info->hasAudio) {
            WLog(QStringLiteral("createCompositionWithAudio: composition could not add audio track. Not an error if "
                                "user has selected no sound for slowmos."));
            return nullptr;
        }
        // The shorter length wins: a 12 s video with a 30 s song takes 12 s of it, while a 5 s
        // song is inserted once and not repeated.
        const double length = std::min(videoDuration, info->duration);
        if (!c.insertAudio(audioUrl->toLocalFile(), {0, length}, 0, &error)) {
            WLog(QStringLiteral("createCompositionWithAudio: ERROR adding audio: ") + error);
            return nullptr;
        }
    }
    return composition(std::move(c));
}

QSizeF MovieAsset::sizeWithAccountingForTransform(bool accountForTransform) const {
    if (!hasVideo())
        return QSizeF(0, 0);
    const QSize natural = naturalSize();
    QRectF r(0, 0, natural.width(), natural.height());
    // mapRect() gives the bounding rectangle, so a quarter turn makes 1080 x 1920 out of 1920 x
    // 1080. A translation moves the rectangle without changing the size returned.
    if (accountForTransform)
        r = preferredTransform().toQTransform().mapRect(r);
    return QSizeF(std::abs(std::round(r.width())), std::abs(std::round(r.height())));
}

std::optional<QByteArray> MovieAsset::data() const {
    if (!url_)
        return std::nullopt;
    QFile f(url_->toLocalFile());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

platform::AffineTransform orientationTransform(const platform::AffineTransform& p, QSizeF size) {
    const double w = size.width(), h = size.height();
    struct Row {
        double a, b, c, d, tx, ty;
    };
    // The eight right-angle turns and mirrorings, each with the shift that brings the picture back
    // to the origin. For {0, 1, -1, 0}, x becomes -y, which spans -h to 0; adding h, 1080 for a
    // 1920 x 1080 picture, moves it to 0 to 1080.
    const Row table[] = {{1, 0, 0, 1, 0, 0},   {1, 0, 0, -1, 0, h},  {-1, 0, 0, 1, w, 0},   {-1, 0, 0, -1, w, h},
                         {0, -1, 1, 0, 0, w},  {0, 1, -1, 0, h, 0},  {0, 1, 1, 0, 0, 0},    {0, -1, -1, 0, h, w}};
    for (const Row& r : table) {
        // The comparison is exact, so a matrix that is scaled, skewed or slightly rounded finds no
        // row and is returned below with its own translation.
        if (p.a == r.a && p.b == r.b && p.c == r.c && p.d == r.d)
            return {p.a, p.b, p.c, p.d, r.tx, r.ty};
    }
    return p;
}

QString exportStatusDescription(int status) {
    switch (status) {
    case 1: return QStringLiteral("waiting");
    case 2: return QStringLiteral("exporting");
    case 3: return QStringLiteral("completed");
    case 4: return QStringLiteral("failed");
    case 5: return QStringLiteral("cancelled");
    default: return QStringLiteral("unknown");
    }
}

}  // namespace tolva
