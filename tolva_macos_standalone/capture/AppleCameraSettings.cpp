/*
 * Converts the camera configuration between a stored record, the AppleCameraSettings struct and a
 * running AppleCamera. encode writes the keys that decode reads, so a record survives the round
 * trip; the preset and its long side are not written and come back as defaults. fromCamera takes a
 * snapshot of the live device, including the preset. The preset's text form is kept here too, for
 * settings that store it by name.
 */
#include "capture/AppleCameraSettings.h"

#include "support/MediaTimeHelpers.h"
#include "capture/AppleCamera.h"
#include "model/DecodingError.h"
#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

#include <QJsonObject>

namespace tolva {

namespace Keys {
// These texts are the stored format. Renaming a required key makes decode throw on existing
// records; renaming a white balance or zoom key silently loses the value.
const QString deviceTypeRaw = QStringLiteral("deviceTypeRaw");
const QString devicePositionRaw = QStringLiteral("devicePositionRaw");
const QString exposureBias = QStringLiteral("exposureBias");
const QString exposureDurationFixed = QStringLiteral("exposureDurationFixed");
const QString flashModeRaw = QStringLiteral("flashModeRaw");
const QString mirrorVideoPreview = QStringLiteral("mirrorVideoPreview");
const QString whiteBalanceTemp = QStringLiteral("whiteBalanceTemp");
const QString whiteBalanceTint = QStringLiteral("whiteBalanceTint");
const QString zoom = QStringLiteral("zoom");
}  // namespace Keys

namespace {
using Preset = AppleCameraSettings::CameraPreset;
constexpr platform::CaseTextTable<Preset, 6> kPresets{{
    {Preset::none, "none"},
    {Preset::highestFrameRateQuality, "highestFrameRateQuality"},
    {Preset::highestFrameRateWidest, "highestFrameRateWidest"},
    {Preset::highestFrameRateFPS, "highestFrameRateFPS"},
    {Preset::videoWidest, "videoWidest"},
    {Preset::videoStabilized, "videoStabilized"},
}};

// A number of the record; a text or another kind is no number.
std::optional<double> number(const QVariantMap& record, const QString& key) {
    const auto it = record.constFind(key);
    if (it == record.cend()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return it->toDouble();
    default: return std::nullopt;
    }
}
}  // namespace

QString rawValue(AppleCameraSettings::CameraPreset preset) { return platform::textForCase(kPresets, preset); }

std::optional<AppleCameraSettings::CameraPreset> fromRawValue(platform::RawTag<AppleCameraSettings::CameraPreset>,
                                                              const QString& raw) {
    return platform::caseForText(kPresets, raw);
}

AppleCameraSettings AppleCameraSettings::decode(const QVariantMap& record) {
    const DocumentReader r(record);
    AppleCameraSettings s;
    s.deviceType = r.required<QString>(Keys::deviceTypeRaw);
    s.devicePosition = platform::capture::DevicePosition(r.required<qint64>(Keys::devicePositionRaw));
    s.exposureBias = float(r.required<double>(Keys::exposureBias));
    const QVariantMap duration = r.required<QVariantMap>(Keys::exposureDurationFixed);
    const std::optional<platform::MediaTime> time = decodeMediaTime(QJsonObject::fromVariantMap(duration));
    // The record held a map under this key but no time could be read from it; the error names the
    // outer key.
    if (!time) throw DecodingError(DecodingError::Kind::dataCorrupted, Keys::exposureDurationFixed);
    // A timescale of 0 is how automatic exposure is stored: the invalid time,
    // never a valid 0/0 that would divide by zero.
    s.exposureDurationFixed = time->timescale == 0 ? platform::MediaTime{} : *time;
    s.flashMode = platform::capture::FlashMode(r.required<qint64>(Keys::flashModeRaw));
    s.mirrorVideoPreview = r.required<bool>(Keys::mirrorVideoPreview);
    // White balance and zoom bypass the throwing reader: a missing, null or non-numeric entry
    // leaves the white balance unset and the zoom at 1.0.
    if (const auto t = number(record, Keys::whiteBalanceTemp)) s._whiteBalanceTemp = float(*t);
    if (const auto t = number(record, Keys::whiteBalanceTint)) s._whiteBalanceTint = float(*t);
    s.zoom = number(record, Keys::zoom).value_or(1.0);
    // The record carries no preset, so a caller that needs one must set it after decoding.
    s.cameraPreset = CameraPreset::none;
    s.cameraPresetLongside = 1920;
    return s;
}

QVariantMap AppleCameraSettings::encode() const {
    QVariantMap m;
    m.insert(Keys::deviceTypeRaw, deviceType);
    m.insert(Keys::devicePositionRaw, qint64(devicePosition));
    m.insert(Keys::exposureBias, double(exposureBias));
    // Every invalid time is written in the one default form, which decode turns back into
    // automatic exposure.
    const platform::MediaTime stored = exposureDurationFixed.isValid() ? exposureDurationFixed : platform::MediaTime{};
    m.insert(Keys::exposureDurationFixed, encodeMediaTime(stored).toVariantMap());
    m.insert(Keys::flashModeRaw, qint64(flashMode));
    m.insert(Keys::mirrorVideoPreview, mirrorVideoPreview);
    // The key is written even when there is no value, as an explicit null. Widening float to
    // double is exact, so decode's narrowing restores the same number.
    m.insert(Keys::whiteBalanceTemp, _whiteBalanceTemp ? QVariant(double(*_whiteBalanceTemp)) : QVariant::fromValue(nullptr));
    m.insert(Keys::whiteBalanceTint, _whiteBalanceTint ? QVariant(double(*_whiteBalanceTint)) : QVariant::fromValue(nullptr));
    m.insert(Keys::zoom, zoom);
    return m;
}

AppleCameraSettings AppleCameraSettings::fromCamera(const AppleCamera& camera) {
    using platform::capture::WhiteBalanceMode;
    const auto& device = camera.device();
    AppleCameraSettings s;
    s.deviceType = device->deviceType();
    s.devicePosition = device->position();
    s.exposureBias = device->exposureTargetBias();
    s.exposureDurationFixed = camera.exposureDurationFixed().value_or(platform::MediaTime{});
    s.flashMode = camera.flashMode();
    s.mirrorVideoPreview = camera.mirrorVideoPreview();
    s.cameraPreset = camera.cameraPreset();
    s.cameraPresetLongside = 1920;
    // Temperature and tint are recorded only when the balance is locked. In other modes both stay
    // empty, so a passing automatic reading is not stored as a fixed choice.
    if (device->whiteBalanceMode() == WhiteBalanceMode::locked) {
        if (const auto wb = camera.currentWhiteBalanceTemperatureAndTint()) {
            s._whiteBalanceTemp = wb->temperature;
            s._whiteBalanceTint = wb->tint;
        }
    }
    const double z = device->videoZoomFactor();
    // A factor just above 1 counts as no zoom: 1.004 becomes 1.0, while 1.2 and 0.5 are kept as
    // they are.
    s.zoom = z >= 1.0 && z < 1.01 ? 1.0 : z;
    return s;
}

}  // namespace tolva
