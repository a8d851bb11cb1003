#include "model/EventSettings.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/Event.h"
#include "model/EventCoding.h"
#include "support/WLog.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<EventSettings::CaptureType, 6> kCaptureTypes{{
    {EventSettings::CaptureType::photo, "photo"},
    {EventSettings::CaptureType::boomerang, "boomerang"},
    {EventSettings::CaptureType::slowmo, "slowmo"},
    {EventSettings::CaptureType::video, "video"},
    {EventSettings::CaptureType::gif, "gif"},
    {EventSettings::CaptureType::aiPhoto, "aiPhoto"},
}};
constexpr platform::CaseTextTable<EventSettings::GifPlaybackSpeed, 3> kGifPlaybackSpeeds{{
    {EventSettings::GifPlaybackSpeed::slow, "slow"},
    {EventSettings::GifPlaybackSpeed::medium, "medium"},
    {EventSettings::GifPlaybackSpeed::fast, "fast"},
}};
constexpr platform::CaseTextTable<EventSettings::DataCollectionPosition, 2> kDataCollectionPositions{{
    {EventSettings::DataCollectionPosition::beforeCapture, "beforeCapture"},
    {EventSettings::DataCollectionPosition::afterCapture, "afterCapture"},
}};
constexpr platform::CaseTextTable<EventSettings::GalleryButtonOnHomeScreen, 3> kGalleryButtons{{
    {EventSettings::GalleryButtonOnHomeScreen::none, "none"},
    {EventSettings::GalleryButtonOnHomeScreen::cameraRoll, "cameraRoll"},
    {EventSettings::GalleryButtonOnHomeScreen::cloud, "cloud"},
}};

// Linux has no system-wide portrait video effect.
bool portraitEffectEnabled() { return false; }

std::set<EventSettings::CaptureType> decodeCaptureTypes(const DocumentReader& reader, const QString& key) {
    std::set<EventSettings::CaptureType> out;
    for (const EventSettings::CaptureType type : reader.required<std::vector<EventSettings::CaptureType>>(key))
        out.insert(type);
    return out;
}

std::set<QString> decodeGuestActions(const DocumentReader& reader, const QString& key) {
    std::set<QString> out;
    for (const QString& raw : reader.required<std::vector<QString>>(key)) {
        if (!EventSettings::guestActionRawValues().contains(raw))
            throw DecodingError(DecodingError::Kind::dataCorrupted, key, QStringLiteral("unknown guest action ") + raw);
        out.insert(raw);
    }
    return out;
}


// Drops slow motion while the portrait effect is on.
void removeSlowmoUnderPortraitEffect(std::set<EventSettings::CaptureType>& types) {
    if (!portraitEffectEnabled()) return;
    WLog(QStringLiteral("Current: portaitEffectEnabled = true"));
    types.erase(EventSettings::CaptureType::slowmo);
}
}  // namespace

QString rawValue(EventSettings::CaptureType value) { return platform::textForCase(kCaptureTypes, value); }
QString rawValue(EventSettings::GifPlaybackSpeed value) { return platform::textForCase(kGifPlaybackSpeeds, value); }
QString rawValue(EventSettings::DataCollectionPosition value) { return platform::textForCase(kDataCollectionPositions, value); }
QString rawValue(EventSettings::GalleryButtonOnHomeScreen value) { return platform::textForCase(kGalleryButtons, value); }

std::optional<EventSettings::CaptureType> fromRawValue(platform::RawTag<EventSettings::CaptureType>, const QString& raw) {
    return platform::caseForText(kCaptureTypes, raw);
}
std::optional<EventSettings::GifPlaybackSpeed> fromRawValue(platform::RawTag<EventSettings::GifPlaybackSpeed>, const QString& raw) {
    return platform::caseForText(kGifPlaybackSpeeds, raw);
}
std::optional<EventSettings::DataCollectionPosition> fromRawValue(platform::RawTag<EventSettings::DataCollectionPosition>, const QString& raw) {
    return platform::caseForText(kDataCollectionPositions, raw);
}
std::optional<EventSettings::GalleryButtonOnHomeScreen> fromRawValue(platform::RawTag<EventSettings::GalleryButtonOnHomeScreen>, const QString& raw) {
    return platform::caseForText(kGalleryButtons, raw);
}

const std::set<EventSettings::CaptureType>& EventSettings::allCaptureTypes() {
    static const std::set<CaptureType> all{CaptureType::photo, CaptureType::boomerang, CaptureType::slowmo,
                                           CaptureType::video, CaptureType::gif,       CaptureType::aiPhoto};
    return all;
}

QString EventSettings::description(CaptureType type) {
    switch (type) {
    case CaptureType::photo: return QStringLiteral("Photos");
    case CaptureType::boomerang: return QStringLiteral("Boomerangs");
    case CaptureType::slowmo: return QStringLiteral("Slow-mos");
    case CaptureType::video: return QStringLiteral("Videos");
    case CaptureType::gif: return QStringLiteral("GIFs");
    case CaptureType::aiPhoto: return QStringLiteral("AI Portrait");
    }
    return {};
}

std::optional<QString> EventSettings::overlayImageName(CaptureType type, bool screenIsLandscape) {
    if (type != CaptureType::aiPhoto) return std::nullopt;
    return screenIsLandscape ? QStringLiteral("head-cutout-landscape") : QStringLiteral("head-cutout-portrait");
}

const QStringList& EventSettings::guestActionRawValues() {
    static const QStringList values{QStringLiteral("email"), QStringLiteral("sms"), QStringLiteral("qrCode"),
                                    QStringLiteral("airdrop"), QStringLiteral("print")};
    return values;
}

const QStringList& EventSettings::imageFilterTypeRawValues() {
    static const QStringList values{
        QStringLiteral("none"),    QStringLiteral("blackAndWhiteNatural"), QStringLiteral("blackAndWhitePunchy"),
        QStringLiteral("blackAndWhiteFlat"), QStringLiteral("filter1"), QStringLiteral("filter2"),
        QStringLiteral("filter3"), QStringLiteral("filter3b"), QStringLiteral("filter4"),
        QStringLiteral("filter5"), QStringLiteral("filter6"), QStringLiteral("filter7"),
        QStringLiteral("filter9")};
    return values;
}

EventSettings EventSettings::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    EventSettings s;
    s._captureTypes = decodeCaptureTypes(reader, QStringLiteral("captureTypes"));
    s.uploadOriginals = tolerantOr(reader, QStringLiteral("uploadOriginals"), true);
    s.countdownTimer = reader.required<qint64>(QStringLiteral("countdownTimer"));
    s.soundEnabled = reader.required<bool>(QStringLiteral("soundEnabled"));
    s.actions = decodeGuestActions(reader, QStringLiteral("actions"));
    s.brismereEnabled = reader.required<bool>(QStringLiteral("brismereEnabled"));

    s._attractScreenDelay = reader.tolerant<double>(QStringLiteral("attractScreenDelay"));
    s.videoMaxDuration = tolerantOr<qint64>(reader, QStringLiteral("videoMaxDuration"), 30);
    s.slowmoDuration = tolerantOr<qint64>(reader, QStringLiteral("slowmoDuration"), 3);
    s.slowmoBoomerang = tolerantOr(reader, QStringLiteral("slowmoBoomerang"), true);
    s.autoGifFromPhotos = tolerantOr(reader, QStringLiteral("autoGifFromPhotos"), true);
    s.imageFilterType = reader.tolerant<QString>(QStringLiteral("imageFilterType"));
    if (s.imageFilterType && !imageFilterTypeRawValues().contains(*s.imageFilterType)) s.imageFilterType.reset();
    s.gifNumberOfFrames = tolerantOr<qint64>(reader, QStringLiteral("gifNumberOfFrames"), 5);
    s.gifPlaybackSpeed = tolerantOr(reader, QStringLiteral("gifPlaybackSpeed"), GifPlaybackSpeed::medium);
    s.gifBoomerang = tolerantOr(reader, QStringLiteral("gifBoomerang"), true);
    s._glamFilter = reader.tolerant<qint64>(QStringLiteral("glamFilter"));
    s.glamFilterIntensity = static_cast<float>(tolerantOr(reader, QStringLiteral("glamFilterIntensity"), 0.5));
    s.dataCollectionPosition =
        tolerantOr(reader, QStringLiteral("dataCollectionPosition"), DataCollectionPosition::beforeCapture);
    s.soundDuringBoomerangRecord = tolerantOr(reader, QStringLiteral("soundDuringBoomerangRecord"), true);
    s.takeMoreEnabled = tolerantOr(reader, QStringLiteral("takeMoreEnabled"), true);
    s.galleryButtonOnHomeScreen =
        tolerantOr(reader, QStringLiteral("galleryButtonOnHomeScreen"), GalleryButtonOnHomeScreen::none);
    s.aiPhotoChildlike = reader.tolerant<bool>(QStringLiteral("aiPhotoChildlike"));
    s.passcodeOnQRScreen = tolerantOr(reader, QStringLiteral("passcodeOnQRScreen"), false);
    s.templatePreviewDisabled = reader.tolerant<bool>(QStringLiteral("templatePreviewDisabled"));
    s.version = 1;
    return s;
}

QVariantMap EventSettings::encode() const {
    DocumentWriter w;
    w.set<qint64>(QStringLiteral("version"), version);
    w.set(QStringLiteral("captureTypes"), std::vector<CaptureType>(_captureTypes.begin(), _captureTypes.end()));
    w.set(QStringLiteral("countdownTimer"), countdownTimer);
    w.set(QStringLiteral("soundEnabled"), soundEnabled);
    w.set(QStringLiteral("actions"), std::vector<QString>(actions.begin(), actions.end()));
    w.set(QStringLiteral("brismereEnabled"), brismereEnabled);
    w.setOrNull(QStringLiteral("attractScreenDelay"), _attractScreenDelay);
    w.set(QStringLiteral("videoMaxDuration"), videoMaxDuration);
    w.set(QStringLiteral("slowmoDuration"), slowmoDuration);
    w.set(QStringLiteral("slowmoBoomerang"), slowmoBoomerang);
    w.set(QStringLiteral("autoGifFromPhotos"), autoGifFromPhotos);
    w.setOrNull(QStringLiteral("imageFilterType"), imageFilterType);
    w.set(QStringLiteral("gifNumberOfFrames"), gifNumberOfFrames);
    w.set(QStringLiteral("gifPlaybackSpeed"), gifPlaybackSpeed);
    w.set(QStringLiteral("uploadOriginals"), uploadOriginals);
    w.set(QStringLiteral("gifBoomerang"), gifBoomerang);
    w.setOrNull(QStringLiteral("glamFilter"), _glamFilter);
    w.set<double>(QStringLiteral("glamFilterIntensity"), glamFilterIntensity);
    w.set(QStringLiteral("dataCollectionPosition"), dataCollectionPosition);
    w.set(QStringLiteral("soundDuringBoomerangRecord"), soundDuringBoomerangRecord);
    w.set(QStringLiteral("takeMoreEnabled"), takeMoreEnabled);
    w.set(QStringLiteral("galleryButtonOnHomeScreen"), galleryButtonOnHomeScreen);
    w.setIfPresent(QStringLiteral("aiPhotoChildlike"), aiPhotoChildlike);
    w.set(QStringLiteral("passcodeOnQRScreen"), passcodeOnQRScreen);
    w.setIfPresent(QStringLiteral("templatePreviewDisabled"), templatePreviewDisabled);
    return w.take();
}

std::set<EventSettings::CaptureType> EventSettings::captureTypes(const Event& event) const {
    std::set<CaptureType> types = _captureTypes;
    removeSlowmoUnderPortraitEffect(types);
    if (types.size() >= 2 && types.count(CaptureType::aiPhoto) && !event.aiPhotoCaptureTypeAvailable())
        types.erase(CaptureType::aiPhoto);
    return types;
}

void EventSettings::setCaptureTypes(std::set<CaptureType> types, const Event& event) {
    removeSlowmoUnderPortraitEffect(types);
    if (types.count(CaptureType::aiPhoto) && !event.aiPhotoCaptureTypeAvailable()) types.erase(CaptureType::aiPhoto);
    _captureTypes = std::move(types);
}

}  // namespace tolva
