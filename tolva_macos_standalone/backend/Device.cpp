/*
 * Converts the device record from and to JSON: decode reads each member through one
 * StrictJsonReader and checks for failure once at the end, and encode leaves out an absent name
 * instead of writing null.
 */
#include "backend/Device.h"

#include "backend/StrictJsonReader.h"

namespace tolva {

std::optional<Device> Device::decode(const QJsonObject& object, QString* error) {
    StrictJsonReader r(object);
    Device d;
    d.lastSeen = r.integer("lastSeen");
    d.name = r.optString("name");
    d.uid = r.string("uid");
    d.id = r.string("id");
    d.idCount = r.integer("idCount");
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return d;
}

QJsonObject Device::encode() const {
    QJsonObject o{{"lastSeen", lastSeen}, {"uid", uid}, {"id", id}, {"idCount", idCount}};
    if (name) o.insert("name", *name);
    return o;
}

}  // namespace tolva
