#pragma once
// The Wi-Fi network a camera's QR code names.

#include "TarnwellCore/Core/TWLCameraFamily.h"

#include <QString>

namespace TarnwellCore {

class TWLCameraWiFiDetails {
public:
    TWLCameraFamily cameraType = TWLCameraFamily::Canon;
    QString ssid;
    QString password;

    // "Canon" ... "Fuji"; "Unknown" for any other value.
    static QString nameOfFamily(int64_t family);
    // Family and SSID; never the password.
    QString description() const;
    bool operator==(const TWLCameraWiFiDetails&) const = default;
};

}  // namespace TarnwellCore
