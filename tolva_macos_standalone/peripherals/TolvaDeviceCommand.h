#pragma once
// One command of an accessory profile: its name for the operator, its byte
// template and the value texts a state takes when the operator picks it.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace tolva {

struct TolvaDeviceCommand {
    QString description;
    QString command;
    std::optional<QStringList> defaultValues;

    static TolvaDeviceCommand decode(const QVariantMap& document);
    QVariantMap encode() const;
    bool operator==(const TolvaDeviceCommand&) const = default;
};

}  // namespace tolva
