#pragma once
// Thumbnails of the sticker and scene cards, made off the main thread by a
// StaticDataSourceCacher per card and kept until memory runs low: the two
// cacher types, the sticker card's load callback (the sticker's file redrawn
// at the cell's height) and the scene card's (the guest's latest photo cut
// out over the scene, else the scene alone). The scene callback keeps the
// thumbnail size it was made with, never the scene delegate: a card that
// goes takes its cacher and cache with it.

#include "assets/StaticDataSourceCacher.h"
#include "model/DudidEzorurScene.h"
#include "model/Sticker.h"

#include <QImage>
#include <QSizeF>
#include <QVariant>
#include <optional>

namespace tolva {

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

// The scene at `size` points: the current guest's latest photo with its
// person cut out over the scene, else the scene's own picture drawn at the
// height; none when the scene's file is not on disk.
std::optional<QImage> sceneThumbnailImage(const DudidEzorurScene& scene, QSizeF size);
SceneThumbnailCacher::LoadBlock makeSceneLoadBlock(QSizeF size);

}  // namespace tolva
