#pragma once
// Where a camera of a family is expected: at an IPv4 address, or at the
// gateway of a network interface (empty: the suggested interface).

#include "TarnwellCore/Core/TWLCameraFamily.h"

#include <QString>
#include <memory>

namespace TarnwellCore {

enum class TWLCameraLocation : int64_t { IPAddress = 0, GatewayOfInterface = 1 };

class TWLCameraDescriptor {
public:
    static std::shared_ptr<TWLCameraDescriptor> descriptorForCameraFamilyAtIPAddress(TWLCameraFamily family,
                                                                                     const QString& address);
    static std::shared_ptr<TWLCameraDescriptor> descriptorForCameraFamilyAtGatewayOfInterface(TWLCameraFamily family,
                                                                                              const QString& interfaceName);
    static std::shared_ptr<TWLCameraDescriptor> descriptorForCameraFamilyAtSuggestedGateway(TWLCameraFamily family);

    TWLCameraFamily cameraFamily = TWLCameraFamily::Canon;
    TWLCameraLocation cameraLocation = TWLCameraLocation::IPAddress;
    QString ipv4Address;
    QString networkInterface;

    QString description() const;
};

}  // namespace TarnwellCore
