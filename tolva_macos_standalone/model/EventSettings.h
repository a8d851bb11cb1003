#pragma once
// The guest-flow settings of one event, stored as the nested document
// "settings" of the event. Five keys are required; every other key falls back
// to its default when missing or unreadable.

#include "model/RawValue.h"
#include "platform/foundation/RawValue.h"

#include <QStringList>
#include <optional>
#include <set>

namespace tolva {

class Event;

class EventSettings {
public:
    enum class CaptureType { photo, boomerang, slowmo, video, gif, aiPhoto };
    enum class GifPlaybackSpeed { slow, medium, fast };
    enum class DataCollectionPosition { beforeCapture, afterCapture };
    enum class GalleryButtonOnHomeScreen { none, cameraRoll, cloud };

    static const std::set<CaptureType>& allCaptureTypes();
    // Display text of a capture type ("Photos", "Boomerangs", ...).
    static QString description(CaptureType type);
    // Resource name of the overlay shown with the live view, if any.
    static std::optional<QString> overlayImageName(CaptureType type, bool screenIsLandscape);

    // Raw values of the guest actions and look filters that the settings may
    // hold; anything else does not read.
    static const QStringList& guestActionRawValues();
    static const QStringList& imageFilterTypeRawValues();

    // New settings: the defaults of a new event.
    EventSettings() = default;

    // Throws DecodingError when a required key is missing or unreadable.
    static EventSettings decode(const QVariantMap& document);
    QVariantMap encode() const;

    // The capture types to offer for `event` (normally the event holding these
    // settings): without slow motion while the portrait effect is on, and
    // without AI portraits when they are not available, unless it is the only type.
    std::set<CaptureType> captureTypes(const Event& event) const;
    // Stores `types` less the types the event cannot offer.
    void setCaptureTypes(std::set<CaptureType> types, const Event& event);

    int version = 1;
    std::set<CaptureType> _captureTypes = allCaptureTypes();
    bool uploadOriginals = true;
    qint64 countdownTimer = 3;
    bool soundEnabled = true;
    bool takeMoreEnabled = true;
    bool soundDuringBoomerangRecord = true;
    std::set<QString> actions{QStringLiteral("email"), QStringLiteral("sms"), QStringLiteral("qrCode")};
    bool brismereEnabled = true;
    std::optional<double> _attractScreenDelay = 120.0;
    qint64 videoMaxDuration = 30;
    qint64 slowmoDuration = 3;
    bool slowmoBoomerang = true;
    bool autoGifFromPhotos = true;
    qint64 gifNumberOfFrames = 5;
    bool gifBoomerang = true;
    std::optional<qint64> _glamFilter;
    float glamFilterIntensity = 0.5f;
    GifPlaybackSpeed gifPlaybackSpeed = GifPlaybackSpeed::medium;
    std::optional<QString> imageFilterType;
    DataCollectionPosition dataCollectionPosition = DataCollectionPosition::beforeCapture;
    GalleryButtonOnHomeScreen galleryButtonOnHomeScreen = GalleryButtonOnHomeScreen::none;
    std::optional<bool> aiPhotoChildlike;
    bool passcodeOnQRScreen = false;
    std::optional<bool> templatePreviewDisabled;

    bool operator==(const EventSettings&) const = default;
};

QString rawValue(EventSettings::CaptureType value);
QString rawValue(EventSettings::GifPlaybackSpeed value);
QString rawValue(EventSettings::DataCollectionPosition value);
QString rawValue(EventSettings::GalleryButtonOnHomeScreen value);
std::optional<EventSettings::CaptureType> fromRawValue(platform::RawTag<EventSettings::CaptureType>, const QString& raw);
std::optional<EventSettings::GifPlaybackSpeed> fromRawValue(platform::RawTag<EventSettings::GifPlaybackSpeed>, const QString& raw);
std::optional<EventSettings::DataCollectionPosition> fromRawValue(platform::RawTag<EventSettings::DataCollectionPosition>, const QString& raw);
std::optional<EventSettings::GalleryButtonOnHomeScreen> fromRawValue(platform::RawTag<EventSettings::GalleryButtonOnHomeScreen>, const QString& raw);

}  // namespace tolva
