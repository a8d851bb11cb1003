#pragma once
// What an Olympus camera says of itself: model, firmware version, serial
// number and card slots from its camera information, and the tree of CGI
// endpoints, commands and values from its command list.

#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusEndpointInfo.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <optional>

namespace TarnwellCore {

class TWLOlympusDeviceInfo : public TWLDeviceInfo {
public:
    // Never fails: unreadable documents leave their fields unset. `host` is
    // the service's host name.
    TWLOlympusDeviceInfo(const QByteArray& cameraInfoPayload, const QByteArray& commandListPayload,
                         const std::optional<QString>& uniqueIdentifierString, const QString& host);

    QString manufacturer() const override { return manufacturer_; }
    QString model() const override { return model_; }
    QString version() const override { return version_; }
    QString serialNumber() const override { return serialNumber_; }
    const QStringList& supportedCameraFunctions() const { return supportedCameraFunctions_; }
    const QMap<QString, TWLOlympusEndpointInfo>& endpoints() const { return endpoints_; }
    const QString& host() const { return host_; }
    bool supportsDoubleSlot() const { return supportsDoubleSlot_; }
    int64_t totalSlotCount() const { return totalSlotCount_; }
    int64_t inUseSlotCount() const { return inUseSlotCount_; }

    // "exec_erase.cgi" gives the endpoint or none.
    const TWLOlympusEndpointInfo* endpointWithName(const QString& name) const;

    // None when a link of the path is missing.
    std::optional<QStringList> supportedModes() const;
    std::optional<QStringList> supportedLiveViewSizes() const;
    std::optional<QStringList> supportedImagePreviewSizes() const;

    // The size ("0640x0480", as offered) with the most pixels not above the limit.
    std::optional<QString> largestSupportedLiveViewSizeUnderTotalPixelSize(uint64_t limit) const;
    std::optional<QString> largestSupportedLiveViewSize() const;
    // Under 1,000,000 pixels: the size asked for in "rec".
    std::optional<QString> suggestedLiveViewSize() const;
    std::optional<QString> largestSupportedImagePreviewSize() const;
    std::optional<QString> suggestedImagePreviewSize() const { return largestSupportedImagePreviewSize(); }

    QString description() const;

private:
    void parseCameraInfo(const QByteArray& data);
    void parseCommandListData(const QByteArray& data);
    const TWLOlympusCommandInfo* modeCommand() const;

    QString model_, version_, manufacturer_, serialNumber_, host_;
    QStringList supportedCameraFunctions_;
    QMap<QString, TWLOlympusEndpointInfo> endpoints_;
    bool supportsDoubleSlot_ = false;
    int64_t totalSlotCount_ = 0;
    int64_t inUseSlotCount_ = 0;
};

}  // namespace TarnwellCore
