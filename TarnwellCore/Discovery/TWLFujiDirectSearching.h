#pragma once
// Fuji cameras through the Fuji PTP/IP probe ("FujiDiscoveryRequest").

#include "TarnwellCore/Discovery/PTPIPProbeSearching.h"

namespace TarnwellCore {

class TWLFujiDirectSearching : public PTPIPProbeSearching {
public:
    TWLFujiDirectSearching() : TWLFujiDirectSearching(QString()) {}
    // A search at the gateway of the interface.
    explicit TWLFujiDirectSearching(QString interfaceName)
        : PTPIPProbeSearching(TWLCameraFamily::Fuji, QStringLiteral("FujiDiscoveryRequest"), std::move(interfaceName)) {}
    QString providerIdentifier() const override { return QStringLiteral("com.tarnwell.TarnwellCore.fuji"); }
};

}  // namespace TarnwellCore
