/*
 * Converts an event's capture branding to and from its stored map. Each field is read tolerantly,
 * so missing or malformed values never make decode throw DecodingError, and an empty document
 * gives a branding with no field set. Absent fields are left out on writing, not set to null.
 */
#include "model/EventCaptureBranding.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/EventCoding.h"

namespace tolva {

namespace {
// The keys of a stored EventCaptureBranding, read and written alike.
namespace Keys {
const QString homeScreenBackgroundAttractScreenId = QStringLiteral("homeScreenBackgroundAttractScreenId");
const QString captureButtonImageStoragePaths = QStringLiteral("captureButtonImageStoragePaths");
const QString backgroundImageStoragePath = QStringLiteral("backgroundImageStoragePath");
const QString buttonImagesAreRetina = QStringLiteral("buttonImagesAreRetina");
}  // namespace Keys
}  // namespace

EventCaptureBranding EventCaptureBranding::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    EventCaptureBranding b;
    b.homeScreenBackgroundAttractScreenId = reader.tolerant<QString>(Keys::homeScreenBackgroundAttractScreenId);
    // Button types are not checked here; captureButtonImagePathsByType does that narrowing on a
    // map passed to it.
    b._captureButtonImageStoragePaths = reader.tolerant<QMap<QString, QString>>(Keys::captureButtonImageStoragePaths);
    b.backgroundImageStoragePath = reader.tolerant<QString>(Keys::backgroundImageStoragePath);
    b.buttonImagesAreRetina = reader.tolerant<bool>(Keys::buttonImagesAreRetina);
    return b;
}

QVariantMap EventCaptureBranding::encode() const {
    DocumentWriter w;
    w.setIfPresent(Keys::homeScreenBackgroundAttractScreenId, homeScreenBackgroundAttractScreenId);
    // A map that is present but empty is still written; only an absent one is left out.
    w.setIfPresent(Keys::captureButtonImageStoragePaths, _captureButtonImageStoragePaths);
    w.setIfPresent(Keys::backgroundImageStoragePath, backgroundImageStoragePath);
    w.setIfPresent(Keys::buttonImagesAreRetina, buttonImagesAreRetina);
    return w.take();
}

}  // namespace tolva
