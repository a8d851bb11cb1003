/*
 * Holds one device's settings and moves them between memory and a keyed document. Reading is
 * lenient: a missing or unusable value mostly becomes a default or stays unset, so one bad field
 * does not cost the rest. The constructor fills in facts about this machine, which encode() writes
 * and decode() does not read. The storage path needs both a user id and a device id, and the
 * record in use is passed through functions held in RecordFacts. In kiosk mode mergeFields() keeps
 * the launch state out of the fields to merge.
 */
#include "model/DeviceSettings.h"

#include "model/DeviceSettingsOwner.h"
#include "model/DocumentWriter.h"
#include "model/EventCoding.h"
#include "model/RecordFacts.h"
#include "support/BundleInfo.h"
#include "support/DeviceIdentifiers.h"
#include "support/WLog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

namespace tolva {

namespace {
// The keys of a stored DeviceSettings, read and written alike.
namespace Keys {
// Stored names, which do not always match the members. highestFramerateType holds
// appleCameraPreset, appleCameraSettingsSlowmo holds appleCameraSettingsVideo, liveviewVideoDevice
// holds highFPSCameraChoice and printers holds _airPrintPrinters. Renaming a key to suit its
// member would lose the values already stored.
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString modifiedDate = QStringLiteral("modifiedDate");
const QString highestFramerateType = QStringLiteral("highestFramerateType");
const QString appleCameraSettingsPhoto = QStringLiteral("appleCameraSettingsPhoto");
const QString appleCameraSettingsSlowmo = QStringLiteral("appleCameraSettingsSlowmo");
const QString tolvaDeviceMappings = QStringLiteral("tolvaDeviceMappings");
const QString tolvaDeviceCurrentProfile = QStringLiteral("tolvaDeviceCurrentProfile");
const QString tarnwellDelaysTiming = QStringLiteral("tarnwellDelaysTiming");
const QString tarnwellLiveviewForcedHighFrameRate = QStringLiteral("tarnwellLiveviewForcedHighFrameRate");
const QString audioTrackSelectedPathComponents = QStringLiteral("audioTrackSelectedPathComponents");
const QString guestTimeoutDelay = QStringLiteral("guestTimeoutDelay");
const QString slowmoBuilderPreset = QStringLiteral("slowmoBuilderPreset");
const QString videoExporterTimeout = QStringLiteral("videoExporterTimeout");
const QString tarnwellIgnoreFilesystem = QStringLiteral("tarnwellIgnoreFilesystem");
const QString videoPreviewAspectFit = QStringLiteral("videoPreviewAspectFit");
const QString eventIdLaunched = QStringLiteral("eventIdLaunched");
const QString eventInProgressAppRole = QStringLiteral("eventInProgressAppRole");
const QString eventInProgressLaunchSec = QStringLiteral("eventInProgressLaunchSec");
const QString captureScreenFlashWithTarnwell = QStringLiteral("captureScreenFlashWithTarnwell");
const QString liveviewVideoDevice = QStringLiteral("liveviewVideoDevice");
const QString kioskMode = QStringLiteral("kioskMode");
const QString tarnwellLiveviewIgnoreOrientation = QStringLiteral("tarnwellLiveviewIgnoreOrientation");
const QString searchWifiForCameras = QStringLiteral("searchWifiForCameras");
const QString printingEnabled = QStringLiteral("printingEnabled");
const QString canPrintOriginals = QStringLiteral("canPrintOriginals");
const QString autoPrint = QStringLiteral("autoPrint");
const QString maxCopiesPerPrint = QStringLiteral("maxCopiesPerPrint");
const QString tarnwellLiveviewManualRotation = QStringLiteral("tarnwellLiveviewManualRotation");
const QString tolvaDeviceAutoConnect = QStringLiteral("tolvaDeviceAutoConnect");
const QString cameraRollDisabled = QStringLiteral("cameraRollDisabled");
const QString tarnwellSettingsApply = QStringLiteral("tarnwellSettingsApply");
const QString faceIdDisabled = QStringLiteral("faceIdDisabled");
const QString printQRCodePosition = QStringLiteral("printQRCodePosition");
const QString stabilizationDisabled = QStringLiteral("stabilizationDisabled");
const QString mirrorOutput = QStringLiteral("mirrorOutput");
const QString build = QStringLiteral("build");
const QString model = QStringLiteral("model");
const QString screenBounds = QStringLiteral("screenBounds");
const QString tarnwellSettings = QStringLiteral("tarnwellSettings");
const QString version = QStringLiteral("version");
const QString osName = QStringLiteral("osName");
const QString osVersion = QStringLiteral("osVersion");
const QString printers = QStringLiteral("printers");
}  // namespace Keys

// The texts accepted for each choice field. A stored text outside its list is replaced by the
// default named in decode(), so a new choice must be added here before it can be read back.
const QStringList kCameraPresets{QStringLiteral("none"),
                                 QStringLiteral("highestFrameRateQuality"),
                                 QStringLiteral("highestFrameRateWidest"),
                                 QStringLiteral("highestFrameRateFPS"),
                                 QStringLiteral("videoWidest"),
                                 QStringLiteral("videoStabilized")};
const QStringList kDelaysTimings{QStringLiteral("regular"), QStringLiteral("slow"), QStringLiteral("verySlow")};
const QStringList kHighFPSCameraChoices{QStringLiteral("device"), QStringLiteral("usbCameraQuality"),
                                        QStringLiteral("usbCameraFramerate")};
const QStringList kSlowmoBuilderPresets{QStringLiteral("mp4At960"), QStringLiteral("mp4At1440")};
// Built from the Keys constants, so it must stay below them: objects of one source file are
// initialised in the order of their definition.
const QStringList kLaunchStateKeys{Keys::eventIdLaunched, Keys::eventInProgressAppRole,
                                   Keys::eventInProgressLaunchSec, Keys::kioskMode};

// One of `known`, else none.
std::optional<QString> knownText(const DocumentReader& reader, const QString& key, const QStringList& known) {
    // The match is exact and a miss is not logged: "Slow" for tarnwellDelaysTiming gives none
    // here, and decode() then uses "regular".
    const std::optional<QString> text = reader.tolerant<QString>(key);
    if (text && known.contains(*text)) return text;
    return std::nullopt;
}

// Decimal text of a double as the platform prints it: 800.0, 1366.5.
QString decimalText(double value) {
    // The bound of 1e15 keeps the cast to qint64 in range; infinity fails the bound and NaN fails
    // the first test, so both go to the general form below.
    if (std::trunc(value) == value && std::abs(value) < 1e15) return QString::number(qint64(value)) + QStringLiteral(".0");
    return QString::number(value, 'g', 17);
}

// A main screen of 1440 by 900 gives 1440.0x900.0. Without a screen the size is QSizeF(), -1 by
// -1, and the text is -1.0x-1.0.
QString mainScreenBounds() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSizeF size = screen ? QSizeF(screen->size()) : QSizeF();
    return decimalText(size.width()) + QLatin1Char('x') + decimalText(size.height());
}

// A built-in camera settings document that the camera can be made from.
void checkCameraSettings(const DocumentReader& reader) {
    // The values read here are thrown away: the calls serve only to throw a DecodingError when a
    // field is unusable. White balance and zoom are not checked, so a document passes whatever it
    // holds for them.
    reader.required<QString>(QStringLiteral("deviceTypeRaw"));
    reader.required<qint64>(QStringLiteral("devicePositionRaw"));
    reader.required<double>(QStringLiteral("exposureBias"));
    // The duration is a nested document and needs a reader of its own for its two parts.
    const QVariantMap duration = reader.required<QVariantMap>(QStringLiteral("exposureDurationFixed"));
    DocumentReader(duration).required<qint64>(QStringLiteral("value"));
    DocumentReader(duration).required<qint64>(QStringLiteral("timescale"));
    reader.required<qint64>(QStringLiteral("flashModeRaw"));
    reader.required<bool>(QStringLiteral("mirrorVideoPreview"));
}

// Returns the stored map itself when it passes the check, including keys that the check does not
// look at. One bad field replaces the whole map by the default for fallbackPreset, so stored and
// default values are never mixed within one camera.
QVariantMap cameraSettingsOr(const DocumentReader& reader, const QString& key, const QString& logName,
                             const QString& fallbackPreset) {
    try {
        const QVariantMap settings = reader.required<QVariantMap>(key);
        checkCameraSettings(DocumentReader(settings));
        return settings;
    } catch (const DecodingError& error) {
        WLog(QStringLiteral("DeviceSettings: ERROR decoding ") + logName + QStringLiteral(" - ") + error.description() +
             QStringLiteral(", using defaults"));
        return DeviceSettings::defaultAppleCameraSettings(fallbackPreset);
    }
}

std::vector<QVariantMap> decodePrinters(const DocumentReader& reader) {
    const QString& key = Keys::printers;
    // An explicit null means no printers and is not worth an error line; a failed read gives the
    // same empty list but is logged.
    if (reader.contains(key) && isNullValue(reader.document().value(key))) return {};
    try {
        return reader.required<std::vector<QVariantMap>>(key);
    } catch (const DecodingError& error) {
        WLog(QStringLiteral("DeviceSettings: ERROR, could not decode printers - ") + error.description());
        return {};
    }
}

QVariantMap decodeTarnwellSettings(const DocumentReader& reader) {
    const QString& key = Keys::tarnwellSettings;
    try {
        const QVariantMap byModel = reader.required<QVariantMap>(key);
        // Each value must itself be a document; the result is not kept, as only the exception
        // matters. One bad entry discards the settings of every model. The model is joined to the
        // key with a dot, so the log names the entry that failed.
        for (auto it = byModel.cbegin(); it != byModel.cend(); ++it)
            ValueCoding<QVariantMap>::decode(*it, key + QLatin1Char('.') + it.key());
        return byModel;
    } catch (const DecodingError& error) {
        WLog(QStringLiteral("**** ERROR decoding tarnwellSettings: ") + error.description());
        return {};
    }
}

// The highest frame rate of the front camera; no capture device reports one
// here, which counts as the 60 of a missing device.
double frontCameraMaxFramerate() { return 60.0; }
}  // namespace

// The camera defaults come from static functions, so they can be called while the members are
// still being built. The machine fields are taken at this moment, and since decode() also starts
// here, saving a record that was read writes the values of the running machine, not those it was
// stored with.
DeviceSettings::DeviceSettings()
    : appleCameraSettingsPhoto(defaultAppleCameraSettings(QStringLiteral("none"))),
      appleCameraSettingsVideo(defaultAppleCameraSettings(QStringLiteral("highestFrameRateFPS"))),
      build(appBuildNumber()),
      version(appVersionString()),
      model(deviceModelIdentifier()),
      screenBounds(mainScreenBounds()),
      osName(QSysInfo::productType()),
      osVersion(QSysInfo::productVersion()) {}

// For user u1 and device d1 the path is users-v1/u1/devices/d1/settings.
QString DeviceSettings::collectionPath(const QString& userId, const QString& deviceId) {
    return QStringLiteral("users-v1/") + userId + QStringLiteral("/devices/") + deviceId + QStringLiteral("/settings");
}

// Both ids or nothing, as half a pair could not name a path. The user comes first and the device
// second; logLoading() relies on that order.
std::optional<QStringList> DeviceSettings::ownerIds() {
    const std::optional<QString> userId = DeviceSettingsOwner::userId();
    const std::optional<QString> deviceId = DeviceSettingsOwner::deviceId();
    if (!userId || !deviceId) return std::nullopt;
    return QStringList{*userId, *deviceId};
}

// Does nothing when no setter is installed in RecordFacts, and the record is then dropped.
void DeviceSettings::publish(DeviceSettings record) {
    if (const auto& set = RecordFacts::current().setDeviceSettings) set(std::move(record));
}
std::optional<DeviceSettings> DeviceSettings::published() {
    const auto& get = RecordFacts::current().deviceSettings;
    // None has two causes that look alike to the caller: no getter is installed, or the getter has
    // no settings to give.
    return get ? get() : std::nullopt;
}
bool DeviceSettings::accountSignedIn() { return RecordFacts::current().account().has_value(); }

void DeviceSettings::logLoading(const QStringList& ids) {
    // value(1) is the device id from ownerIds(); for a shorter list it gives an empty text where
    // an index access would be out of range.
    WLog(QStringLiteral("DeviceSettings loadIfPossible() - loading, deviceId=") + ids.value(1));
}

void DeviceSettings::logCreating() {
    WLog(QStringLiteral("DeviceSettings loadIfPossible() - creating new / trying migrate, none existed"));
}

// The ids are asked for anew on each call, so the path follows a change of user or device.
std::optional<QString> DeviceSettings::pathToCollection() const {
    const std::optional<QStringList> ids = ownerIds();
    if (!ids) return std::nullopt;
    return collectionPathFor(*ids);
}

// In kiosk mode, names each field that encode() writes except the four launch-state keys, so a
// save that keeps to this list leaves the stored launch state alone. Outside kiosk mode it answers
// none and sets no such limit.
std::optional<QStringList> DeviceSettings::mergeFields() const {
    if (!kioskMode) return std::nullopt;
    // Taken from the encoded document, so a new field joins the list without a change here, and a
    // field that encode() leaves out is not named.
    QStringList fields = encode().keys();
    fields.removeIf([](const QString& key) { return kLaunchStateKeys.contains(key); });
    return fields;
}

DeviceSettings DeviceSettings::newDefault() {
    // No built-in camera is made before settings exist, so the defaults apply.
    WLog(QStringLiteral("DeviceSettings: creating default AppleCameraSettings"));
    return DeviceSettings();
}

// Uses the fixed rate of 60, which is below the 120 needed for the short exposure. Through this
// overload the preset therefore changes only flashModeRaw.
QVariantMap DeviceSettings::defaultAppleCameraSettings(const QString& preset) {
    return defaultAppleCameraSettings(preset, frontCameraMaxFramerate());
}

// Gives each field that checkCameraSettings() asks for, in the type it reads, so a default that
// was saved is accepted when it is read again. The preset "none" sets flashModeRaw to 1, any other
// preset sets it to 0.
QVariantMap DeviceSettings::defaultAppleCameraSettings(const QString& preset, double maxFramerate) {
    // Both conditions are needed: highestFrameRateFPS at 240 gives an exposure of 1/120, while the
    // same preset at 60, or another preset at 240, gives 1/60.
    const bool fast = preset == QLatin1String("highestFrameRateFPS") && maxFramerate >= 120;
    return QVariantMap{
        {QStringLiteral("deviceTypeRaw"), QStringLiteral("AVCaptureDeviceTypeBuiltInWideAngleCamera")},
        {QStringLiteral("devicePositionRaw"), qint64(2)},
        {QStringLiteral("exposureBias"), 0.0},
        {QStringLiteral("exposureDurationFixed"),
         QVariantMap{{QStringLiteral("value"), qint64(1)}, {QStringLiteral("timescale"), qint64(fast ? 120 : 60)}}},
        {QStringLiteral("flashModeRaw"), qint64(preset == QLatin1String("none") ? 1 : 0)},
        {QStringLiteral("mirrorVideoPreview"), true},
        {QStringLiteral("whiteBalanceTemp"), QVariant::fromValue(nullptr)},
        {QStringLiteral("whiteBalanceTint"), QVariant::fromValue(nullptr)},
        {QStringLiteral("zoom"), 1.0},
    };
}

DeviceSettings DeviceSettings::decode(const QVariantMap& document) {
    DeviceSettings s;  // the machine fields are never read
    const DocumentReader reader(document);
    // Falls back to the documentId when the document has no usable id of its own; encode() does
    // not write one.
    s.id = tolerantOr(reader, Keys::id, documentId);
    s.createdDate = reader.tolerant<QDateTime>(Keys::createdDate);
    s.modifiedDate = reader.tolerant<QDateTime>(Keys::modifiedDate);
    s._airPrintPrinters = decodePrinters(reader);
    // Must be read before the video camera settings, which use this preset to choose their
    // fallback.
    s.appleCameraPreset =
        knownText(reader, Keys::highestFramerateType, kCameraPresets).value_or(QStringLiteral("highestFrameRateFPS"));
    // The photo camera falls back to "none" whatever the preset is, which turns flashModeRaw to 1
    // in its default.
    s.appleCameraSettingsPhoto = cameraSettingsOr(reader, Keys::appleCameraSettingsPhoto,
                                                  QStringLiteral("AppleCameraSettingsPhoto"), QStringLiteral("none"));
    s.appleCameraSettingsVideo = cameraSettingsOr(reader, Keys::appleCameraSettingsSlowmo,
                                                  QStringLiteral("AppleCameraSettingsVideo"), s.appleCameraPreset);
    s.tolvaDeviceMappings = reader.tolerant<QVariantMap>(Keys::tolvaDeviceMappings);
    s.tolvaDeviceCurrentProfile = reader.tolerant<QVariantMap>(Keys::tolvaDeviceCurrentProfile);
    s.tarnwellDelaysTiming =
        knownText(reader, Keys::tarnwellDelaysTiming, kDelaysTimings).value_or(QStringLiteral("regular"));
    s.tarnwellLiveviewForcedHighFrameRate = tolerantOr(reader, Keys::tarnwellLiveviewForcedHighFrameRate, false);
    s.audioTrackSelectedPathComponents = tolerantOr(reader, Keys::audioTrackSelectedPathComponents,
                                                    QStringList{QStringLiteral("AUDIOTRACKDEFAULT")});
    s.guestTimeoutDelay = tolerantOr(reader, Keys::guestTimeoutDelay, 180.0);
    s.slowmoBuilderPreset =
        knownText(reader, Keys::slowmoBuilderPreset, kSlowmoBuilderPresets).value_or(QStringLiteral("mp4At1440"));
    s.videoExporterTimeout = tolerantOr(reader, Keys::videoExporterTimeout, 90.0);
    s.tarnwellSettings = decodeTarnwellSettings(reader);
    s.tarnwellIgnoreFilesystem = tolerantOr(reader, Keys::tarnwellIgnoreFilesystem, false);
    s.videoPreviewAspectFit = tolerantOr(reader, Keys::videoPreviewAspectFit, false);
    s.eventIdLaunched = reader.tolerant<QString>(Keys::eventIdLaunched);
    s.eventInProgressAppRole = reader.tolerant<AppRole>(Keys::eventInProgressAppRole);
    s.eventInProgressLaunchSec = reader.tolerant<double>(Keys::eventInProgressLaunchSec);
    // This flag and tolvaDeviceAutoConnect fall back to true; the other flags read with tolerantOr
    // fall back to false.
    s.captureScreenFlashWithTarnwell = tolerantOr(reader, Keys::captureScreenFlashWithTarnwell, true);
    s.highFPSCameraChoice = knownText(reader, Keys::liveviewVideoDevice, kHighFPSCameraChoices)
                                .value_or(QStringLiteral("usbCameraFramerate"));
    s.kioskMode = tolerantOr(reader, Keys::kioskMode, false);
    s.tarnwellLiveviewIgnoreOrientation = tolerantOr(reader, Keys::tarnwellLiveviewIgnoreOrientation, false);
    // Left without a default, so that a choice never made stays distinct from false;
    // cameraRollDisabled and faceIdDisabled are read the same way.
    s.searchWifiForCameras = reader.tolerant<bool>(Keys::searchWifiForCameras);
    s.printingEnabled = tolerantOr(reader, Keys::printingEnabled, false);
    s.canPrintOriginals = tolerantOr(reader, Keys::canPrintOriginals, false);
    s.autoPrint = tolerantOr(reader, Keys::autoPrint, false);
    // The type is named because a plain 4 is an int, while the value is stored as a qint64.
    s.maxCopiesPerPrint = tolerantOr<qint64>(reader, Keys::maxCopiesPerPrint, 4);
    // Kept as raw text and interpreted only in the getter, so a text this program does not know is
    // still written back unchanged. printQRCodePosition is treated alike, unlike the fields read
    // with knownText(), whose unknown texts are replaced.
    s._tarnwellLiveviewManualRotation = reader.tolerant<QString>(Keys::tarnwellLiveviewManualRotation);
    s.tolvaDeviceAutoConnect = tolerantOr(reader, Keys::tolvaDeviceAutoConnect, true);
    s.cameraRollDisabled = reader.tolerant<bool>(Keys::cameraRollDisabled);
    s.tarnwellSettingsApply = tolerantOr(reader, Keys::tarnwellSettingsApply, false);
    s.faceIdDisabled = reader.tolerant<bool>(Keys::faceIdDisabled);
    s._printQRCodePosition = reader.tolerant<QString>(Keys::printQRCodePosition);
    s.stabilizationDisabled = tolerantOr(reader, Keys::stabilizationDisabled, false);
    s.mirrorOutput = tolerantOr(reader, Keys::mirrorOutput, false);
    return s;
}

// Every field that decode() reads must be written here under the same key, apart from the id, or
// its value is lost on the way through storage. The writer call also matters: setOrNull is for
// fields whose absence is itself recorded, setIfPresent for those that have nothing to say when
// unset.
QVariantMap DeviceSettings::encode() const {
    DocumentWriter w;
    w.setServerTimestamp(Keys::createdDate, createdDate);
    w.set(Keys::appleCameraSettingsPhoto, appleCameraSettingsPhoto);
    w.set(Keys::appleCameraSettingsSlowmo, appleCameraSettingsVideo);
    // Comes from the constructor and not from the document, as do version, model, screenBounds,
    // osName and osVersion.
    w.setIfPresent(Keys::build, build);
    w.set(Keys::model, model);
    w.set(Keys::screenBounds, screenBounds);
    w.setOrNull(Keys::tolvaDeviceMappings, tolvaDeviceMappings);
    w.setOrNull(Keys::tolvaDeviceCurrentProfile, tolvaDeviceCurrentProfile);
    w.set(Keys::tarnwellDelaysTiming, tarnwellDelaysTiming);
    w.set(Keys::tarnwellLiveviewForcedHighFrameRate, tarnwellLiveviewForcedHighFrameRate);
    w.set(Keys::tarnwellLiveviewIgnoreOrientation, tarnwellLiveviewIgnoreOrientation);
    w.set(Keys::audioTrackSelectedPathComponents, audioTrackSelectedPathComponents);
    w.setOrNull(Keys::guestTimeoutDelay, guestTimeoutDelay);
    w.set(Keys::highestFramerateType, appleCameraPreset);
    w.set(Keys::slowmoBuilderPreset, slowmoBuilderPreset);
    w.set(Keys::videoExporterTimeout, videoExporterTimeout);
    w.set(Keys::tarnwellSettings, tarnwellSettings);
    w.set(Keys::tarnwellIgnoreFilesystem, tarnwellIgnoreFilesystem);
    w.set(Keys::videoPreviewAspectFit, videoPreviewAspectFit);
    // The launch fields go out as null once they are cleared, so that the key stays in the
    // document and an ended event does not linger as the old value.
    w.setOrNull(Keys::eventIdLaunched, eventIdLaunched);
    w.setIfPresent(Keys::version, version);
    w.setOrNull(Keys::eventInProgressAppRole, eventInProgressAppRole);
    w.setOrNull(Keys::eventInProgressLaunchSec, eventInProgressLaunchSec);
    w.set(Keys::captureScreenFlashWithTarnwell, captureScreenFlashWithTarnwell);
    w.set(Keys::liveviewVideoDevice, highFPSCameraChoice);
    w.set(Keys::kioskMode, kioskMode);
    w.setIfPresent(Keys::modifiedDate, modifiedDate);
    w.set(Keys::osName, osName);
    w.set(Keys::osVersion, osVersion);
    w.setOrNull(Keys::searchWifiForCameras, searchWifiForCameras);
    w.set(Keys::printingEnabled, printingEnabled);
    w.set(Keys::canPrintOriginals, canPrintOriginals);
    w.set(Keys::autoPrint, autoPrint);
    w.set(Keys::maxCopiesPerPrint, maxCopiesPerPrint);
    // Writes the raw text and not the getter's result, which would turn an unknown rotation into
    // none.
    w.setOrNull(Keys::tarnwellLiveviewManualRotation, _tarnwellLiveviewManualRotation);
    w.set(Keys::tolvaDeviceAutoConnect, tolvaDeviceAutoConnect);
    w.setIfPresent(Keys::cameraRollDisabled, cameraRollDisabled);
    w.set(Keys::tarnwellSettingsApply, tarnwellSettingsApply);
    w.setIfPresent(Keys::faceIdDisabled, faceIdDisabled);
    w.setIfPresent(Keys::printQRCodePosition, _printQRCodePosition);
    w.set(Keys::stabilizationDisabled, stabilizationDisabled);
    w.set(Keys::printers, _airPrintPrinters);
    w.set(Keys::mirrorOutput, mirrorOutput);
    return w.take();
}

// Narrows the stored text to left, right or off. An unset value equals neither text, so the
// dereference is reached only when there is one; a stored "top" reads as off here but keeps its
// text in the record.
QString DeviceSettings::printQRCodePosition() const {
    if (_printQRCodePosition == QLatin1String("left") || _printQRCodePosition == QLatin1String("right"))
        return *_printQRCodePosition;
    return QStringLiteral("off");
}

// None can mean that no rotation is set or that the stored text names no known rotation; the raw
// member still tells the two apart.
std::optional<TarnwellLiveviewManualRotation> DeviceSettings::tarnwellLiveviewManualRotation() const {
    if (!_tarnwellLiveviewManualRotation) return std::nullopt;
    return platform::fromRawValue<TarnwellLiveviewManualRotation>(*_tarnwellLiveviewManualRotation);
}

// Stores the text of the enum case, so the getter finds the same case again; passing none clears
// the raw text, including one that was not understood.
void DeviceSettings::setTarnwellLiveviewManualRotation(std::optional<TarnwellLiveviewManualRotation> rotation) {
    _tarnwellLiveviewManualRotation = rotation ? std::optional<QString>(rawValue(*rotation)) : std::nullopt;
}

}  // namespace tolva
