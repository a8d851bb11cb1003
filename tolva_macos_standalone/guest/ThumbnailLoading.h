#pragma once
// Thumbnails of the sticker and scene cards, made off the main thread by a
// StaticDataSourceCacher per card and kept until memory runs low: the two
// cacher types, the sticker card's load callback (the sticker's file redrawn
// at the cell's height) and the scene card's (the guest's latest photo cut
// out over the scene, else the scene alone). The scene callback keeps the
// thumbnail size it was made with, never the scene delegate: a card that
// goes takes its cacher and cache with it.

#include "assets/StaticDataSourceCacher.h"
#include "imaging/ImageFilter.h"
#include "model/DudidEzorurScene.h"
#include "model/Sticker.h"

#include <QImage>
#include <QSizeF>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class GuestSession;

struct StickerKeyHash {
    size_t operator()(const Sticker& sticker) const { return qHash(sticker); }
};
struct SceneKeyHash {
    size_t operator()(const DudidEzorurScene& scene) const { return qHash(scene); }
};

// The context of a load: the sticker cell's side length (a double), or none.
using StickerThumbnailCacher = StaticDataSourceCacher<Sticker, QImage, QVariant, StickerKeyHash>;
using SceneThumbnailCacher = StaticDataSourceCacher<DudidEzorurScene, QImage, QVariant, SceneKeyHash>;

// The sticker's file drawn `context` points high at the screen's scale, its
// width following the picture; none without a readable picture or without
// a floating-point context.
std::optional<QImage> stickerThumbnail(const Sticker& sticker, const QVariant& context);
StickerThumbnailCacher::LoadBlock makeStickerLoadBlock();

// The scene at `size` points: the current guest's latest photo, reduced and
// given the session's look, its person cut out and laid over the scene
// fitted to the size (size times the screen's scale in pixels, at scale 1);
// else the scene's own picture drawn at the height. None when the scene's
// file is not on disk or cannot be read. Runs on the caller's thread (never
// the asset store's queue); the session's latest photo and look are copied
// under its lock first.
std::optional<QImage> sceneThumbnailImage(const DudidEzorurScene& scene, QSizeF size);

// The image reduced to `height` points at the screen's scale, with the
// running session's look when it has one; none for an image without pixels.
std::optional<QImage> scaledFilteredCGImage(const QImage& image, double height);
// The same with the look given (none: no look).
std::optional<QImage> scaledFilteredCGImage(const QImage& image, double height,
                                            std::optional<ImageFilter::FilterType> look);
SceneThumbnailCacher::LoadBlock makeSceneLoadBlock(QSizeF size);

// The session's latest file when it is a movie on disk; none otherwise.
std::optional<QUrl> latestMovieUrl(const std::shared_ptr<GuestSession>& session);
// The movie's first frame, upright, decoded and passed through `prepare` (if
// given) off the main thread; `done` gets it on the main queue, none when
// the movie has no readable frame.
void loadFirstMovieFrame(const QUrl& movie, std::function<std::optional<QImage>(const QImage&)> prepare,
                         std::function<void(std::optional<QImage>)> done);

}  // namespace tolva
