#pragma once
// The camera's capability document ("getinfo", "capability"): protocol
// version, the optional commands it accepts and its feature flags.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace TarnwellCore {

class PanasonicDeviceCapabilities {
public:
    enum class CameraCommand { teleNormal, teleFast, wideNormal, wideFast, fourKPhoto };
    enum class CameraSpec {
        touchCommandAuto,
        oneShotAF,
        settingPlaySortMode,
        afSizeChangePinch,
        longExposureDisplay,
        geotagAdd,
        peakingFlagUse,
        menuModify,
        copyAssist,
    };

    // None unless the root's first "result" is exactly "ok" and it has a "comm_proto_ver".
    static std::optional<PanasonicDeviceCapabilities> fromData(const std::optional<QByteArray>& data);

    QString cameraProtocolVersion;
    QList<CameraCommand> supportedCommands;
    QList<CameraSpec> cameraSpecs;
};

QString rawValue(PanasonicDeviceCapabilities::CameraCommand command);
QString rawValue(PanasonicDeviceCapabilities::CameraSpec spec);
// Exact raw values only.
std::optional<PanasonicDeviceCapabilities::CameraCommand> cameraCommandFromRawValue(const QString& raw);
std::optional<PanasonicDeviceCapabilities::CameraSpec> cameraSpecFromRawValue(const QString& raw);

}  // namespace TarnwellCore
