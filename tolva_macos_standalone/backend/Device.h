#pragma once
// The event backend's record of this installation.

#include <QJsonObject>
#include <QString>
#include <optional>

namespace tolva {

struct Device {
    qint64 lastSeen = 0;
    std::optional<QString> name;
    QString uid;
    QString id;
    qint64 idCount = 0;

    static std::optional<Device> decode(const QJsonObject& object, QString* error = nullptr);
    QJsonObject encode() const;
    bool operator==(const Device&) const = default;
};

}  // namespace tolva
