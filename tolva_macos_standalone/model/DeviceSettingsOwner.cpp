#include "model/DeviceSettingsOwner.h"

namespace tolva {

namespace {
std::optional<QString>& storedUserId() {
    static std::optional<QString> value;
    return value;
}
std::optional<QString>& storedDeviceId() {
    static std::optional<QString> value;
    return value;
}
}  // namespace

std::optional<QString> DeviceSettingsOwner::userId() { return storedUserId(); }
std::optional<QString> DeviceSettingsOwner::deviceId() { return storedDeviceId(); }
void DeviceSettingsOwner::setUserId(std::optional<QString> userId) { storedUserId() = std::move(userId); }
void DeviceSettingsOwner::setDeviceId(std::optional<QString> deviceId) { storedDeviceId() = std::move(deviceId); }

}  // namespace tolva
