#include "model/EventCaptureBranding.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/EventCoding.h"

namespace tolva {

EventCaptureBranding EventCaptureBranding::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    EventCaptureBranding b;
    b.homeScreenBackgroundAttractScreenId = reader.tolerant<QString>(QStringLiteral("homeScreenBackgroundAttractScreenId"));
    b._captureButtonImageStoragePaths = reader.tolerant<QMap<QString, QString>>(QStringLiteral("captureButtonImageStoragePaths"));
    b.backgroundImageStoragePath = reader.tolerant<QString>(QStringLiteral("backgroundImageStoragePath"));
    b.buttonImagesAreRetina = reader.tolerant<bool>(QStringLiteral("buttonImagesAreRetina"));
    return b;
}

QVariantMap EventCaptureBranding::encode() const {
    DocumentWriter w;
    w.setIfPresent(QStringLiteral("homeScreenBackgroundAttractScreenId"), homeScreenBackgroundAttractScreenId);
    w.setIfPresent(QStringLiteral("captureButtonImageStoragePaths"), _captureButtonImageStoragePaths);
    w.setIfPresent(QStringLiteral("backgroundImageStoragePath"), backgroundImageStoragePath);
    w.setIfPresent(QStringLiteral("buttonImagesAreRetina"), buttonImagesAreRetina);
    return w.take();
}

}  // namespace tolva
