#pragma once
// Nikon cameras through the Nikon PTP/IP probe ("TWLNikonDiscoveryRequest").

#include "TarnwellCore/Discovery/PTPIPProbeSearching.h"

namespace TarnwellCore {

class TWLNikonSearching : public PTPIPProbeSearching {
public:
    TWLNikonSearching() : TWLNikonSearching(QString()) {}
    // A search at the gateway of the interface.
    explicit TWLNikonSearching(QString interfaceName)
        : PTPIPProbeSearching(TWLCameraFamily::Nikon, QStringLiteral("TWLNikonDiscoveryRequest"), std::move(interfaceName)) {}
    QString providerIdentifier() const override { return QStringLiteral("com.tarnwell.TarnwellCore.nikon"); }
};

}  // namespace TarnwellCore
