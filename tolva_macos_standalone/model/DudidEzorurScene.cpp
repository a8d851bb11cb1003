#include "model/DudidEzorurScene.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

DudidEzorurScene DudidEzorurScene::transparent() {
    const QString path = QStringLiteral("BUNDLED:transparentScene.png");
    return DudidEzorurScene{path, path, QStringLiteral("scene")};
}

DudidEzorurScene DudidEzorurScene::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DudidEzorurScene scene;
    scene.storagePath = r.required<QString>(QStringLiteral("storagePath"));
    scene.thumbStoragePath = r.required<QString>(QStringLiteral("thumbStoragePath"));
    scene._crop = r.tolerant<QString>(QStringLiteral("crop"));
    return scene;
}

QVariantMap DudidEzorurScene::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("storagePath"), storagePath);
    w.set(QStringLiteral("thumbStoragePath"), thumbStoragePath);
    w.setIfPresent(QStringLiteral("crop"), _crop);
    return w.take();
}

size_t qHash(const DudidEzorurScene& scene, size_t seed) {
    return qHashMulti(seed, scene.storagePath, scene.thumbStoragePath, scene._crop.has_value(),
                      scene._crop.value_or(QString()));
}

}  // namespace tolva
