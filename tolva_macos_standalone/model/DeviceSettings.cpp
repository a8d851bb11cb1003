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
const QStringList kLaunchStateKeys{QStringLiteral("eventIdLaunched"), QStringLiteral("eventInProgressAppRole"),
                                   QStringLiteral("eventInProgressLaunchSec"), QStringLiteral("kioskMode")};

// One of `known`, else none.
std::optional<QString> knownText(const DocumentReader& reader, const QString& key, const QStringList& known) {
    const std::optional<QString> text = reader.tolerant<QString>(key);
    if (text && known.contains(*text)) return text;
    return std::nullopt;
}

// Decimal text of a double as the platform prints it: 800.0, 1366.5.
QString decimalText(double value) {
    if (std::trunc(value) == value && std::abs(value) < 1e15) return QString::number(qint64(value)) + QStringLiteral(".0");
    return QString::number(value, 'g', 17);
}

QString mainScreenBounds() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSizeF size = screen ? QSizeF(screen->size()) : QSizeF();
    return decimalText(size.width()) + QLatin1Char('x') + decimalText(size.height());
}

// A built-in camera settings document that the camera can be made from.
void checkCameraSettings(const DocumentReader& reader) {
    reader.required<QString>(QStringLiteral("deviceTypeRaw"));
    reader.required<qint64>(QStringLiteral("devicePositionRaw"));
    reader.required<double>(QStringLiteral("exposureBias"));
    const QVariantMap duration = reader.required<QVariantMap>(QStringLiteral("exposureDurationFixed"));
    DocumentReader(duration).required<qint64>(QStringLiteral("value"));
    DocumentReader(duration).required<qint64>(QStringLiteral("timescale"));
    reader.required<qint64>(QStringLiteral("flashModeRaw"));
    reader.required<bool>(QStringLiteral("mirrorVideoPreview"));
}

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
    const QString key = QStringLiteral("printers");
    if (reader.contains(key) && isNullValue(reader.document().value(key))) return {};
    try {
        return reader.required<std::vector<QVariantMap>>(key);
    } catch (const DecodingError& error) {
        WLog(QStringLiteral("DeviceSettings: ERROR, could not decode printers - ") + error.description());
        return {};
    }
}

QVariantMap decodeTarnwellSettings(const DocumentReader& reader) {
    const QString key = QStringLiteral("tarnwellSettings");
    try {
        const QVariantMap byModel = reader.required<QVariantMap>(key);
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

DeviceSettings::DeviceSettings()
    : appleCameraSettingsPhoto(defaultAppleCameraSettings(QStringLiteral("none"))),
      appleCameraSettingsVideo(defaultAppleCameraSettings(QStringLiteral("highestFrameRateFPS"))),
      build(appBuildNumber()),
      version(appVersionString()),
      model(deviceModelIdentifier()),
      screenBounds(mainScreenBounds()),
      osName(QSysInfo::productType()),
      osVersion(QSysInfo::productVersion()) {}

QString DeviceSettings::collectionPath(const QString& userId, const QString& deviceId) {
    return QStringLiteral("users-v1/") + userId + QStringLiteral("/devices/") + deviceId + QStringLiteral("/settings");
}

std::optional<QStringList> DeviceSettings::ownerIds() {
    const std::optional<QString> userId = DeviceSettingsOwner::userId();
    const std::optional<QString> deviceId = DeviceSettingsOwner::deviceId();
    if (!userId || !deviceId) return std::nullopt;
    return QStringList{*userId, *deviceId};
}

void DeviceSettings::publish(DeviceSettings record) {
    if (const auto& set = RecordFacts::current().setDeviceSettings) set(std::move(record));
}
std::optional<DeviceSettings> DeviceSettings::published() {
    const auto& get = RecordFacts::current().deviceSettings;
    return get ? get() : std::nullopt;
}
bool DeviceSettings::accountSignedIn() { return RecordFacts::current().account().has_value(); }

void DeviceSettings::logLoading(const QStringList& ids) {
    WLog(QStringLiteral("DeviceSettings loadIfPossible() - loading, deviceId=") + ids.value(1));
}

void DeviceSettings::logCreating() {
    WLog(QStringLiteral("DeviceSettings loadIfPossible() - creating new / trying migrate, none existed"));
}

std::optional<QString> DeviceSettings::pathToCollection() const {
    const std::optional<QStringList> ids = ownerIds();
    if (!ids) return std::nullopt;
    return collectionPathFor(*ids);
}

std::optional<QStringList> DeviceSettings::mergeFields() const {
    if (!kioskMode) return std::nullopt;
    QStringList fields = encode().keys();
    fields.removeIf([](const QString& key) { return kLaunchStateKeys.contains(key); });
    return fields;
}

DeviceSettings DeviceSettings::newDefault() {
    // No built-in camera is made before settings exist, so the defaults apply.
    WLog(QStringLiteral("DeviceSettings: creating default AppleCameraSettings"));
    return DeviceSettings();
}

QVariantMap DeviceSettings::defaultAppleCameraSettings(const QString& preset) {
    return defaultAppleCameraSettings(preset, frontCameraMaxFramerate());
}

QVariantMap DeviceSettings::defaultAppleCameraSettings(const QString& preset, double maxFramerate) {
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
    s.id = tolerantOr(reader, QStringLiteral("id"), documentId);
    s.createdDate = reader.tolerant<QDateTime>(QStringLiteral("createdDate"));
    s.modifiedDate = reader.tolerant<QDateTime>(QStringLiteral("modifiedDate"));
    s._airPrintPrinters = decodePrinters(reader);
    s.appleCameraPreset =
        knownText(reader, QStringLiteral("highestFramerateType"), kCameraPresets).value_or(QStringLiteral("highestFrameRateFPS"));
    s.appleCameraSettingsPhoto = cameraSettingsOr(reader, QStringLiteral("appleCameraSettingsPhoto"),
                                                  QStringLiteral("AppleCameraSettingsPhoto"), QStringLiteral("none"));
    s.appleCameraSettingsVideo = cameraSettingsOr(reader, QStringLiteral("appleCameraSettingsSlowmo"),
                                                  QStringLiteral("AppleCameraSettingsVideo"), s.appleCameraPreset);
    s.tolvaDeviceMappings = reader.tolerant<QVariantMap>(QStringLiteral("tolvaDeviceMappings"));
    s.tolvaDeviceCurrentProfile = reader.tolerant<QVariantMap>(QStringLiteral("tolvaDeviceCurrentProfile"));
    s.tarnwellDelaysTiming =
        knownText(reader, QStringLiteral("tarnwellDelaysTiming"), kDelaysTimings).value_or(QStringLiteral("regular"));
    s.tarnwellLiveviewForcedHighFrameRate = tolerantOr(reader, QStringLiteral("tarnwellLiveviewForcedHighFrameRate"), false);
    s.audioTrackSelectedPathComponents = tolerantOr(reader, QStringLiteral("audioTrackSelectedPathComponents"),
                                                    QStringList{QStringLiteral("AUDIOTRACKDEFAULT")});
    s.guestTimeoutDelay = tolerantOr(reader, QStringLiteral("guestTimeoutDelay"), 180.0);
    s.slowmoBuilderPreset =
        knownText(reader, QStringLiteral("slowmoBuilderPreset"), kSlowmoBuilderPresets).value_or(QStringLiteral("mp4At1440"));
    s.videoExporterTimeout = tolerantOr(reader, QStringLiteral("videoExporterTimeout"), 90.0);
    s.tarnwellSettings = decodeTarnwellSettings(reader);
    s.tarnwellIgnoreFilesystem = tolerantOr(reader, QStringLiteral("tarnwellIgnoreFilesystem"), false);
    s.videoPreviewAspectFit = tolerantOr(reader, QStringLiteral("videoPreviewAspectFit"), false);
    s.eventIdLaunched = reader.tolerant<QString>(QStringLiteral("eventIdLaunched"));
    s.eventInProgressAppRole = reader.tolerant<AppRole>(QStringLiteral("eventInProgressAppRole"));
    s.eventInProgressLaunchSec = reader.tolerant<double>(QStringLiteral("eventInProgressLaunchSec"));
    s.captureScreenFlashWithTarnwell = tolerantOr(reader, QStringLiteral("captureScreenFlashWithTarnwell"), true);
    s.highFPSCameraChoice = knownText(reader, QStringLiteral("liveviewVideoDevice"), kHighFPSCameraChoices)
                                .value_or(QStringLiteral("usbCameraFramerate"));
    s.kioskMode = tolerantOr(reader, QStringLiteral("kioskMode"), false);
    s.tarnwellLiveviewIgnoreOrientation = tolerantOr(reader, QStringLiteral("tarnwellLiveviewIgnoreOrientation"), false);
    s.searchWifiForCameras = reader.tolerant<bool>(QStringLiteral("searchWifiForCameras"));
    s.printingEnabled = tolerantOr(reader, QStringLiteral("printingEnabled"), false);
    s.canPrintOriginals = tolerantOr(reader, QStringLiteral("canPrintOriginals"), false);
    s.autoPrint = tolerantOr(reader, QStringLiteral("autoPrint"), false);
    s.maxCopiesPerPrint = tolerantOr<qint64>(reader, QStringLiteral("maxCopiesPerPrint"), 4);
    s._tarnwellLiveviewManualRotation = reader.tolerant<QString>(QStringLiteral("tarnwellLiveviewManualRotation"));
    s.tolvaDeviceAutoConnect = tolerantOr(reader, QStringLiteral("tolvaDeviceAutoConnect"), true);
    s.cameraRollDisabled = reader.tolerant<bool>(QStringLiteral("cameraRollDisabled"));
    s.tarnwellSettingsApply = tolerantOr(reader, QStringLiteral("tarnwellSettingsApply"), false);
    s.faceIdDisabled = reader.tolerant<bool>(QStringLiteral("faceIdDisabled"));
    s._printQRCodePosition = reader.tolerant<QString>(QStringLiteral("printQRCodePosition"));
    s.stabilizationDisabled = tolerantOr(reader, QStringLiteral("stabilizationDisabled"), false);
    s.mirrorOutput = tolerantOr(reader, QStringLiteral("mirrorOutput"), false);
    return s;
}

QVariantMap DeviceSettings::encode() const {
    DocumentWriter w;
    w.setServerTimestamp(QStringLiteral("createdDate"), createdDate);
    w.set(QStringLiteral("appleCameraSettingsPhoto"), appleCameraSettingsPhoto);
    w.set(QStringLiteral("appleCameraSettingsSlowmo"), appleCameraSettingsVideo);
    w.setIfPresent(QStringLiteral("build"), build);
    w.set(QStringLiteral("model"), model);
    w.set(QStringLiteral("screenBounds"), screenBounds);
    w.setOrNull(QStringLiteral("tolvaDeviceMappings"), tolvaDeviceMappings);
    w.setOrNull(QStringLiteral("tolvaDeviceCurrentProfile"), tolvaDeviceCurrentProfile);
    w.set(QStringLiteral("tarnwellDelaysTiming"), tarnwellDelaysTiming);
    w.set(QStringLiteral("tarnwellLiveviewForcedHighFrameRate"), tarnwellLiveviewForcedHighFrameRate);
    w.set(QStringLiteral("tarnwellLiveviewIgnoreOrientation"), tarnwellLiveviewIgnoreOrientation);
    w.set(QStringLiteral("audioTrackSelectedPathComponents"), audioTrackSelectedPathComponents);
    w.setOrNull(QStringLiteral("guestTimeoutDelay"), guestTimeoutDelay);
    w.set(QStringLiteral("highestFramerateType"), appleCameraPreset);
    w.set(QStringLiteral("slowmoBuilderPreset"), slowmoBuilderPreset);
    w.set(QStringLiteral("videoExporterTimeout"), videoExporterTimeout);
    w.set(QStringLiteral("tarnwellSettings"), tarnwellSettings);
    w.set(QStringLiteral("tarnwellIgnoreFilesystem"), tarnwellIgnoreFilesystem);
    w.set(QStringLiteral("videoPreviewAspectFit"), videoPreviewAspectFit);
    w.setOrNull(QStringLiteral("eventIdLaunched"), eventIdLaunched);
    w.setIfPresent(QStringLiteral("version"), version);
    w.setOrNull(QStringLiteral("eventInProgressAppRole"), eventInProgressAppRole);
    w.setOrNull(QStringLiteral("eventInProgressLaunchSec"), eventInProgressLaunchSec);
    w.set(QStringLiteral("captureScreenFlashWithTarnwell"), captureScreenFlashWithTarnwell);
    w.set(QStringLiteral("liveviewVideoDevice"), highFPSCameraChoice);
    w.set(QStringLiteral("kioskMode"), kioskMode);
    w.setIfPresent(QStringLiteral("modifiedDate"), modifiedDate);
    w.set(QStringLiteral("osName"), osName);
    w.set(QStringLiteral("osVersion"), osVersion);
    w.setOrNull(QStringLiteral("searchWifiForCameras"), searchWifiForCameras);
    w.set(QStringLiteral("printingEnabled"), printingEnabled);
    w.set(QStringLiteral("canPrintOriginals"), canPrintOriginals);
    w.set(QStringLiteral("autoPrint"), autoPrint);
    w.set(QStringLiteral("maxCopiesPerPrint"), maxCopiesPerPrint);
    w.setOrNull(QStringLiteral("tarnwellLiveviewManualRotation"), _tarnwellLiveviewManualRotation);
    w.set(QStringLiteral("tolvaDeviceAutoConnect"), tolvaDeviceAutoConnect);
    w.setIfPresent(QStringLiteral("cameraRollDisabled"), cameraRollDisabled);
    w.set(QStringLiteral("tarnwellSettingsApply"), tarnwellSettingsApply);
    w.setIfPresent(QStringLiteral("faceIdDisabled"), faceIdDisabled);
    w.setIfPresent(QStringLiteral("printQRCodePosition"), _printQRCodePosition);
    w.set(QStringLiteral("stabilizationDisabled"), stabilizationDisabled);
    w.set(QStringLiteral("printers"), _airPrintPrinters);
    w.set(QStringLiteral("mirrorOutput"), mirrorOutput);
    return w.take();
}

QString DeviceSettings::printQRCodePosition() const {
    if (_printQRCodePosition == QLatin1String("left") || _printQRCodePosition == QLatin1String("right"))
        return *_printQRCodePosition;
    return QStringLiteral("off");
}

std::optional<TarnwellLiveviewManualRotation> DeviceSettings::tarnwellLiveviewManualRotation() const {
    if (!_tarnwellLiveviewManualRotation) return std::nullopt;
    return platform::fromRawValue<TarnwellLiveviewManualRotation>(*_tarnwellLiveviewManualRotation);
}

void DeviceSettings::setTarnwellLiveviewManualRotation(std::optional<TarnwellLiveviewManualRotation> rotation) {
    _tarnwellLiveviewManualRotation = rotation ? std::optional<QString>(rawValue(*rotation)) : std::nullopt;
}

}  // namespace tolva
