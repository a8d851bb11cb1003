#pragma once
// The event backend's reply to the user request.

#include "backend/Device.h"
#include "backend/UserAccount.h"

#include <QJsonDocument>

namespace tolva {

struct GetUserResponse {
    UserAccount userAccount;
    std::optional<Device> device;
    std::optional<QString> brismereToken;
    std::optional<QList<BrismereTenant>> brismereTenants;

    static QString typeName() { return QStringLiteral("GetUserResponse"); }
    static std::optional<GetUserResponse> decode(const QJsonObject& object, QString* error = nullptr);
    static std::optional<GetUserResponse> decode(const QJsonDocument& doc, QString* error);
    QJsonObject encode() const;
    // The account to keep: the reply's account with the reply's own tenant
    // list (none when the reply has none).
    UserAccount accountToStore() const;
    bool operator==(const GetUserResponse&) const = default;
};

}  // namespace tolva
