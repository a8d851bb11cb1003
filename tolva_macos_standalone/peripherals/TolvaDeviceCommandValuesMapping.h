#pragma once
// What one kiosk state sends: a command id of the profile and the value
// texts for its placeholders (none: the template goes out unexpanded).

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace tolva {

struct TolvaDeviceCommandValuesMapping {
    QString commandId;
    std::optional<QStringList> commandValues;

    static TolvaDeviceCommandValuesMapping decode(const QVariantMap& document);
    QVariantMap encode() const;
    bool operator==(const TolvaDeviceCommandValuesMapping&) const = default;
};

}  // namespace tolva
