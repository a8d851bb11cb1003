/*
 * Builds descriptors that say where a camera is expected, and renders them as text. A factory
 * fills the family and the one location field that fits, leaving the other empty.
 */
#include "TarnwellCore/Discovery/TWLCameraDescriptor.h"

namespace TarnwellCore {

std::shared_ptr<TWLCameraDescriptor> TWLCameraDescriptor::descriptorForCameraFamilyAtIPAddress(TWLCameraFamily family,
                                                                                               const QString& address) {
    // The location keeps its default, IPAddress, so it needs no setting here.
    auto d = std::make_shared<TWLCameraDescriptor>();
    d->cameraFamily = family;
    d->ipv4Address = address;
    return d;
}

std::shared_ptr<TWLCameraDescriptor> TWLCameraDescriptor::descriptorForCameraFamilyAtGatewayOfInterface(
    TWLCameraFamily family, const QString& interfaceName) {
    auto d = std::make_shared<TWLCameraDescriptor>();
    d->cameraFamily = family;
    d->cameraLocation = TWLCameraLocation::GatewayOfInterface;
    d->networkInterface = interfaceName;
    return d;
}

std::shared_ptr<TWLCameraDescriptor> TWLCameraDescriptor::descriptorForCameraFamilyAtSuggestedGateway(
    TWLCameraFamily family) {
    // The empty name is resolved to the suggested interface when the address is looked up, not
    // now, so a network change in between is followed.
    return descriptorForCameraFamilyAtGatewayOfInterface(family, QString());
}

QString TWLCameraDescriptor::description() const {
    // For a suggested gateway the interface name is empty, so the text ends after "interface".
    if (cameraLocation == TWLCameraLocation::GatewayOfInterface)
        return QStringLiteral("TWLCameraDescriptor: Camera of family %1 at gateway of interface %2")
            .arg(rawValue(cameraFamily))
            .arg(networkInterface);
    return QStringLiteral("TWLCameraDescriptor: Camera of family %1 at IP address %2").arg(rawValue(cameraFamily)).arg(ipv4Address);
}

}  // namespace TarnwellCore
