#pragma once
// One gallery tenant of the signed-in user, as the user reply lists it.

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>

namespace tolva {

struct BrismereTenant {
    QString email;
    QString name;
    QString origin;
    qint64 createdDate = 0;
    QString uid;
    QString tenantId;
    std::optional<std::map<QString, qint64>> send;

    static std::optional<BrismereTenant> decode(const QJsonObject& object, QString* error = nullptr);
    QJsonObject encode() const;
    bool operator==(const BrismereTenant&) const = default;
};

}  // namespace tolva
