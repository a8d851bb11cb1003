#pragma once
// Whose settings documents to use: the user signed in to the cloud store and
// this machine's device id in that account. The account session publishes
// them; the device-settings loads and paths read them. Main thread only.

#include <QString>
#include <optional>

namespace tolva {

class DeviceSettingsOwner {
public:
    static std::optional<QString> userId();
    static std::optional<QString> deviceId();
    static void setUserId(std::optional<QString> userId);
    static void setDeviceId(std::optional<QString> deviceId);
};

}  // namespace tolva
