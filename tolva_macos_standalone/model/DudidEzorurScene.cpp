/*
 * Converts a scene to and from its stored document and hashes it for Qt containers. Both paths are
 * required on reading, so a document lacking either throws DecodingError, while an unreadable crop
 * just reads as absent. Encoding leaves an absent crop out instead of writing null, so a merging
 * write does not clear a stored one.
 */
#include "model/DudidEzorurScene.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored DudidEzorurScene, read and written alike.
namespace Keys {
const QString storagePath = QStringLiteral("storagePath");
const QString thumbStoragePath = QStringLiteral("thumbStoragePath");
const QString crop = QStringLiteral("crop");
}  // namespace Keys
}  // namespace

DudidEzorurScene DudidEzorurScene::transparent() {
    const QString path = QStringLiteral("BUNDLED:transparentScene.png");
    return DudidEzorurScene{path, path, QStringLiteral("scene")};
}

DudidEzorurScene DudidEzorurScene::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DudidEzorurScene scene;
    scene.storagePath = r.required<QString>(Keys::storagePath);
    scene.thumbStoragePath = r.required<QString>(Keys::thumbStoragePath);
    scene._crop = r.tolerant<QString>(Keys::crop);
    return scene;
}

QVariantMap DudidEzorurScene::encode() const {
    DocumentWriter w;
    w.set(Keys::storagePath, storagePath);
    w.set(Keys::thumbStoragePath, thumbStoragePath);
    w.setIfPresent(Keys::crop, _crop);
    return w.take();
}

size_t qHash(const DudidEzorurScene& scene, size_t seed) {
    // The presence flag keeps an absent crop apart from an empty one, as equality does; value_or
    // alone would hash both alike.
    return qHashMulti(seed, scene.storagePath, scene.thumbStoragePath, scene._crop.has_value(),
                      scene._crop.value_or(QString()));
}

}  // namespace tolva
