/*
 * Keeps both ids in one context slot, which the getters copy from and the setters overwrite.
 * Storing an id starts no load; loadIfPossible has to be called afterwards.
 */
#include "model/DeviceSettingsOwner.h"

#include "support/ContextSlots.h"

namespace tolva {

namespace {
// Being local to this file, the type gives these ids a slot no other file can name.
struct OwnerIds {
    std::optional<QString> userId;
    std::optional<QString> deviceId;
};
std::optional<QString>& storedUserId() { return contextSlot<OwnerIds>().userId; }
std::optional<QString>& storedDeviceId() { return contextSlot<OwnerIds>().deviceId; }
}  // namespace

std::optional<QString> DeviceSettingsOwner::userId() { return storedUserId(); }
std::optional<QString> DeviceSettingsOwner::deviceId() { return storedDeviceId(); }
void DeviceSettingsOwner::setUserId(std::optional<QString> userId) { storedUserId() = std::move(userId); }
void DeviceSettingsOwner::setDeviceId(std::optional<QString> deviceId) { storedDeviceId() = std::move(deviceId); }

}  // namespace tolva
