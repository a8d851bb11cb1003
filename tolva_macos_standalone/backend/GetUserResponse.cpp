/*
 * Decodes the reply to the user request and derives from it the account to keep. The document
 * overload checks that the top level is an object and hands it to the object overload, which reads
 * the nested records through StrictJsonReader. One bad nested member rejects the whole reply.
 */
#include "backend/GetUserResponse.h"

#include "backend/StrictJsonReader.h"

#include <QJsonArray>

namespace tolva {

std::optional<GetUserResponse> GetUserResponse::decode(const QJsonObject& object, QString* error) {
    StrictJsonReader r(object);
    GetUserResponse g;
    // The only required member. Errors gain the path on the way up, as in "userAccount: email:
    // required member missing or null".
    g.userAccount = r.record<UserAccount>("userAccount");
    g.device = r.optRecord<Device>("device");
    g.brismereToken = r.optString("brismereToken");
    g.brismereTenants = r.optRecordList<BrismereTenant>("brismereTenants");
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return g;
}

std::optional<GetUserResponse> GetUserResponse::decode(const QJsonDocument& doc, QString* error) {
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("the reply is no JSON object");
        return std::nullopt;
    }
    return decode(doc.object(), error);
}

QJsonObject GetUserResponse::encode() const {
    QJsonObject o{{"userAccount", userAccount.encode()}};
    if (device) o.insert("device", device->encode());
    if (brismereToken) o.insert("brismereToken", *brismereToken);
    // An empty list is written as [], while an absent one is left out, so decoding keeps the two
    // apart.
    if (brismereTenants) {
        QJsonArray tenants;
        for (const auto& t : *brismereTenants) tenants.append(t.encode());
        o.insert("brismereTenants", tenants);
    }
    return o;
}

UserAccount GetUserResponse::accountToStore() const {
    UserAccount account = userAccount;
    // Overwrites even when the reply has no list, so tenants nested in the reply's account never
    // survive.
    account.brismereTenants = brismereTenants;
    return account;
}

}  // namespace tolva
