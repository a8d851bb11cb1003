#pragma once
// A Bluetooth accessory profile: how to recognise the accessory, its
// commands, what each kiosk state sends and how the bytes are written.
// Required keys fail the whole document; optional ones fall back to their
// defaults on any trouble.

#include "peripherals/TolvaDeviceCommand.h"
#include "peripherals/TolvaDeviceCommandValuesMapping.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace tolva {

using TolvaDeviceMappings = QMap<QString, TolvaDeviceCommandValuesMapping>;

struct TolvaDeviceProfileDoc {
    QString documentId;
    QString name;
    QMap<QString, TolvaDeviceCommand> commands;
    QMap<QString, QString> defaults;
    bool serviceDiscoveryRequiresConnect = false;
    std::optional<QString> peripheralName;
    std::optional<QString> peripheralNamePrefix;
    QString peripheralService;
    std::optional<QString> peripheralServiceCharacteristic;
    qint64 minBuild = 0;
    std::optional<QString> onConnectCommand;
    bool writesOnlyStrings = false;
    bool writesVariablesIndividually = false;
    std::optional<TolvaDeviceMappings> mappings;

    static TolvaDeviceProfileDoc decode(const QVariantMap& document);
    QVariantMap encode() const;
    bool operator==(const TolvaDeviceProfileDoc&) const = default;

    // State mappings from "defaults": "command,value,(r,g,b)" per state.
    TolvaDeviceMappings makeMappings() const;
};

// Mappings keyed by state raw name, as the device settings keep them; a bad
// entry fails the whole map.
TolvaDeviceMappings decodeMappings(const QVariantMap& document);
QVariantMap encodeMappings(const TolvaDeviceMappings& mappings);

}  // namespace tolva
