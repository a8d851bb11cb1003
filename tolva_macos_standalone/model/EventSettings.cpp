/*
 * Converts an event's guest-flow settings to and from their stored document, and narrows the
 * capture types to those an event can offer. decode() reads through a DocumentReader: a few keys
 * must be readable or it throws, and the others fall back to a default or to absent. encode()
 * writes the same keys through a DocumentWriter. One table per enum serves both rawValue() and
 * fromRawValue(), so the two directions cannot drift apart. _captureTypes holds the stored choice;
 * captureTypes() filters a copy of it for one event, while setCaptureTypes() filters before
 * storing.
 */
#include "model/EventSettings.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/Event.h"
#include "model/EventCoding.h"
#include "support/WLog.h"

namespace tolva {

namespace {
// The keys of a stored EventSettings, read and written alike.
namespace Keys {
// These texts are the stored format. If one were renamed, documents already written would read as
// lacking the key: decode() would throw for captureTypes, but would quietly turn a stored
// uploadOriginals of false back into true.
const QString captureTypes = QStringLiteral("captureTypes");
const QString uploadOriginals = QStringLiteral("uploadOriginals");
const QString countdownTimer = QStringLiteral("countdownTimer");
const QString soundEnabled = QStringLiteral("soundEnabled");
const QString actions = QStringLiteral("actions");
const QString brismereEnabled = QStringLiteral("brismereEnabled");
const QString attractScreenDelay = QStringLiteral("attractScreenDelay");
const QString videoMaxDuration = QStringLiteral("videoMaxDuration");
const QString slowmoDuration = QStringLiteral("slowmoDuration");
const QString slowmoBoomerang = QStringLiteral("slowmoBoomerang");
const QString autoGifFromPhotos = QStringLiteral("autoGifFromPhotos");
const QString imageFilterType = QStringLiteral("imageFilterType");
const QString gifNumberOfFrames = QStringLiteral("gifNumberOfFrames");
const QString gifPlaybackSpeed = QStringLiteral("gifPlaybackSpeed");
const QString gifBoomerang = QStringLiteral("gifBoomerang");
const QString glamFilter = QStringLiteral("glamFilter");
const QString glamFilterIntensity = QStringLiteral("glamFilterIntensity");
const QString dataCollectionPosition = QStringLiteral("dataCollectionPosition");
const QString soundDuringBoomerangRecord = QStringLiteral("soundDuringBoomerangRecord");
const QString takeMoreEnabled = QStringLiteral("takeMoreEnabled");
const QString galleryButtonOnHomeScreen = QStringLiteral("galleryButtonOnHomeScreen");
const QString aiPhotoChildlike = QStringLiteral("aiPhotoChildlike");
const QString passcodeOnQRScreen = QStringLiteral("passcodeOnQRScreen");
const QString templatePreviewDisabled = QStringLiteral("templatePreviewDisabled");
const QString version = QStringLiteral("version");
}  // namespace Keys

// A new CaptureType needs a row and a larger size here, and also an entry in allCaptureTypes() and
// in description().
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
// Here none is a case with its own stored text, not an absent value; it is also what decode()
// falls back to.
constexpr platform::CaseTextTable<EventSettings::GalleryButtonOnHomeScreen, 3> kGalleryButtons{{
    {EventSettings::GalleryButtonOnHomeScreen::none, "none"},
    {EventSettings::GalleryButtonOnHomeScreen::cameraRoll, "cameraRoll"},
    {EventSettings::GalleryButtonOnHomeScreen::cloud, "cloud"},
}};

// Linux has no system-wide portrait video effect.
bool portraitEffectEnabled() { return false; }

// Reads a list but returns a set, so order and duplicates are lost: gif, photo, gif becomes
// {photo, gif}. An empty list is accepted and gives an empty set.
std::set<EventSettings::CaptureType> decodeCaptureTypes(const DocumentReader& reader, const QString& key) {
    std::set<EventSettings::CaptureType> out;
    for (const EventSettings::CaptureType type : reader.required<std::vector<EventSettings::CaptureType>>(key))
        out.insert(type);
    return out;
}

// Stricter than the image filter check in decode(): a single unknown text makes the whole settings
// document fail. A list of email and fax throws with "unknown guest action fax" instead of keeping
// email.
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
    // With portraitEffectEnabled() returning false, both callers get their set back unchanged,
    // slowmo included.
    if (!portraitEffectEnabled()) return;
    WLog(QStringLiteral("Current: portaitEffectEnabled = true"));
    types.erase(EventSettings::CaptureType::slowmo);
}
}  // namespace

// These overloads and the fromRawValue() ones below are inverse lookups in the same table.
QString rawValue(EventSettings::CaptureType value) { return platform::textForCase(kCaptureTypes, value); }
QString rawValue(EventSettings::GifPlaybackSpeed value) { return platform::textForCase(kGifPlaybackSpeeds, value); }
QString rawValue(EventSettings::DataCollectionPosition value) { return platform::textForCase(kDataCollectionPositions, value); }
QString rawValue(EventSettings::GalleryButtonOnHomeScreen value) { return platform::textForCase(kGalleryButtons, value); }

// The unnamed RawTag argument carries no data. It selects the overload, because these functions
// otherwise differ only in their return type, which C++ cannot overload on.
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

// Built on the first call, so an EventSettings constructed during static initialisation still gets
// the full set as the default of its _captureTypes.
const std::set<EventSettings::CaptureType>& EventSettings::allCaptureTypes() {
    static const std::set<CaptureType> all{CaptureType::photo, CaptureType::boomerang, CaptureType::slowmo,
                                           CaptureType::video, CaptureType::gif,       CaptureType::aiPhoto};
    return all;
}

// The switch has no default, which lets a compiler warn when a new case lacks a text. The null
// string at the end is reached only by a value outside the enum.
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

// decodeGuestActions() compares against this list case-sensitively, so "qrcode" is rejected
// although "qrCode" is accepted.
const QStringList& EventSettings::guestActionRawValues() {
    static const QStringList values{QStringLiteral("email"), QStringLiteral("sms"), QStringLiteral("qrCode"),
                                    QStringLiteral("airdrop"), QStringLiteral("print")};
    return values;
}

// Removing a name makes stored settings that use it read as having no filter, since decode() drops
// names not listed here without an error.
const QStringList& EventSettings::imageFilterTypeRawValues() {
    static const QStringList values{
        QStringLiteral("none"),    QStringLiteral("blackAndWhiteNatural"), QStringLiteral("blackAndWhitePunchy"),
        QStringLiteral("blackAndWhiteFlat"), QStringLiteral("filter1"), QStringLiteral("filter2"),
        QStringLiteral("filter3"), QStringLiteral("filter3b"), QStringLiteral("filter4"),
        QStringLiteral("filter5"), QStringLiteral("filter6"), QStringLiteral("filter7"),
        QStringLiteral("filter9")};
    return values;
}

// The fallbacks below repeat the member defaults in the class, so change both together; otherwise
// a new event and an old document lacking the key would behave differently. A throw from any
// required key leaves the caller without a partly filled result.
EventSettings EventSettings::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    EventSettings s;
    s._captureTypes = decodeCaptureTypes(reader, Keys::captureTypes);
    s.uploadOriginals = tolerantOr(reader, Keys::uploadOriginals, true);
    s.countdownTimer = reader.required<qint64>(Keys::countdownTimer);
    s.soundEnabled = reader.required<bool>(Keys::soundEnabled);
    s.actions = decodeGuestActions(reader, Keys::actions);
    s.brismereEnabled = reader.required<bool>(Keys::brismereEnabled);

    // There is no fallback here: a missing or null delay reads as absent, not as the 120.0 that a
    // new EventSettings starts with. That lets the null written by encode() survive a round trip.
    s._attractScreenDelay = reader.tolerant<double>(Keys::attractScreenDelay);
    // The type is spelled out because the literal 30 would make the template deduce int rather
    // than the qint64 of the field.
    s.videoMaxDuration = tolerantOr<qint64>(reader, Keys::videoMaxDuration, 30);
    s.slowmoDuration = tolerantOr<qint64>(reader, Keys::slowmoDuration, 3);
    s.slowmoBoomerang = tolerantOr(reader, Keys::slowmoBoomerang, true);
    s.autoGifFromPhotos = tolerantOr(reader, Keys::autoGifFromPhotos, true);
    s.imageFilterType = reader.tolerant<QString>(Keys::imageFilterType);
    // An unknown filter name is cleared rather than thrown on, so "filter8", which is not in the
    // list, reads as absent.
    if (s.imageFilterType && !imageFilterTypeRawValues().contains(*s.imageFilterType)) s.imageFilterType.reset();
    s.gifNumberOfFrames = tolerantOr<qint64>(reader, Keys::gifNumberOfFrames, 5);
    s.gifPlaybackSpeed = tolerantOr(reader, Keys::gifPlaybackSpeed, GifPlaybackSpeed::medium);
    s.gifBoomerang = tolerantOr(reader, Keys::gifBoomerang, true);
    s._glamFilter = reader.tolerant<qint64>(Keys::glamFilter);
    // Read as double, since 0.5 fixes the template type, then narrowed to float. A stored 0.7
    // becomes about 0.69999999 and is written back as that double; further round trips no longer
    // change it.
    s.glamFilterIntensity = static_cast<float>(tolerantOr(reader, Keys::glamFilterIntensity, 0.5));
    s.dataCollectionPosition =
        tolerantOr(reader, Keys::dataCollectionPosition, DataCollectionPosition::beforeCapture);
    s.soundDuringBoomerangRecord = tolerantOr(reader, Keys::soundDuringBoomerangRecord, true);
    s.takeMoreEnabled = tolerantOr(reader, Keys::takeMoreEnabled, true);
    s.galleryButtonOnHomeScreen =
        tolerantOr(reader, Keys::galleryButtonOnHomeScreen, GalleryButtonOnHomeScreen::none);
    // Stays optional so that "never set" remains distinct from false.
    s.aiPhotoChildlike = reader.tolerant<bool>(Keys::aiPhotoChildlike);
    s.passcodeOnQRScreen = tolerantOr(reader, Keys::passcodeOnQRScreen, false);
    s.templatePreviewDisabled = reader.tolerant<bool>(Keys::templatePreviewDisabled);
    // The stored version is not read: whatever the document holds, the result carries 1 and
    // encode() writes 1 back.
    s.version = 1;
    return s;
}

QVariantMap EventSettings::encode() const {
    DocumentWriter w;
    w.set<qint64>(Keys::version, version);
    // decode() expects a list, so the set is copied into a vector. A set iterates in sorted order,
    // so equal sets produce equal lists; the actions below work the same way.
    w.set(Keys::captureTypes, std::vector<CaptureType>(_captureTypes.begin(), _captureTypes.end()));
    w.set(Keys::countdownTimer, countdownTimer);
    w.set(Keys::soundEnabled, soundEnabled);
    w.set(Keys::actions, std::vector<QString>(actions.begin(), actions.end()));
    w.set(Keys::brismereEnabled, brismereEnabled);
    // Absent is written as an explicit null. In a merging write a null replaces the stored delay,
    // whereas a key left out would keep the old one.
    w.setOrNull(Keys::attractScreenDelay, _attractScreenDelay);
    w.set(Keys::videoMaxDuration, videoMaxDuration);
    w.set(Keys::slowmoDuration, slowmoDuration);
    w.set(Keys::slowmoBoomerang, slowmoBoomerang);
    w.set(Keys::autoGifFromPhotos, autoGifFromPhotos);
    w.setOrNull(Keys::imageFilterType, imageFilterType);
    w.set(Keys::gifNumberOfFrames, gifNumberOfFrames);
    w.set(Keys::gifPlaybackSpeed, gifPlaybackSpeed);
    w.set(Keys::uploadOriginals, uploadOriginals);
    w.set(Keys::gifBoomerang, gifBoomerang);
    w.setOrNull(Keys::glamFilter, _glamFilter);
    w.set<double>(Keys::glamFilterIntensity, glamFilterIntensity);
    w.set(Keys::dataCollectionPosition, dataCollectionPosition);
    w.set(Keys::soundDuringBoomerangRecord, soundDuringBoomerangRecord);
    w.set(Keys::takeMoreEnabled, takeMoreEnabled);
    w.set(Keys::galleryButtonOnHomeScreen, galleryButtonOnHomeScreen);
    // Unlike setOrNull, an absent value leaves the key out of the document altogether.
    w.setIfPresent(Keys::aiPhotoChildlike, aiPhotoChildlike);
    w.set(Keys::passcodeOnQRScreen, passcodeOnQRScreen);
    w.setIfPresent(Keys::templatePreviewDisabled, templatePreviewDisabled);
    return w.take();
}

// Works on a copy, so the stored choice survives and AI portraits come back once the event has
// them available again.
std::set<EventSettings::CaptureType> EventSettings::captureTypes(const Event& event) const {
    std::set<CaptureType> types = _captureTypes;
    removeSlowmoUnderPortraitEffect(types);
    // The size is tested after slow motion has been dropped, so it counts what would really be
    // offered. With AI portraits unavailable, {photo, aiPhoto} becomes {photo}, while {aiPhoto}
    // alone stays, so this step never empties the set.
    if (types.size() >= 2 && types.count(CaptureType::aiPhoto) && !event.aiPhotoCaptureTypeAvailable())
        types.erase(CaptureType::aiPhoto);
    return types;
}

void EventSettings::setCaptureTypes(std::set<CaptureType> types, const Event& event) {
    removeSlowmoUnderPortraitEffect(types);
    // There is no exception for a lone type as in captureTypes(): {aiPhoto} is stored as an empty
    // set when the event has no AI portraits available.
    if (types.count(CaptureType::aiPhoto) && !event.aiPhotoCaptureTypeAvailable()) types.erase(CaptureType::aiPhoto);
    _captureTypes = std::move(types);
}

}  // namespace tolva
