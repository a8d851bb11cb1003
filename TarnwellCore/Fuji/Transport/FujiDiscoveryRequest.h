#pragma once
// The Fujifilm discovery probe: connects to an address, or to the gateway of
// an interface, and makes the Init Command handshake only. A camera that
// answers becomes a FujiService holding the open connection; one that
// refuses (1018) the "Fujifilm-Unconnectable" service. One probe runs at a
// time: a new one replaces the running one, whose handler then gets none.

#include "TarnwellCore/Fuji/Transport/FujiPTPIPDevice.h"

namespace TarnwellCore {

class FujiService;

class FujiDiscoveryRequest : public FujiPTPIPDevice {
public:
    using CompletionHandler = std::function<void(const std::shared_ptr<FujiService>& service)>;

    // The handler runs once: at once when there is no address to try,
    // otherwise on the main queue when the attempt ends or is replaced.
    static void attemptToDiscoverFujiService(const std::optional<QString>& ipAddress,
                                             const std::optional<QString>& interfaceName, const QString& clientName,
                                             CompletionHandler completionHandler);
    // Registers the probe as "FujiDiscoveryRequest" with the discovery
    // service factories (done when the library loads).
    static void registerProbe();

    // The handshake alone.
    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    // A probe hands its connection on and never polls it.
    bool eventPollingAllowed() const override { return false; }

private:
    explicit FujiDiscoveryRequest(std::shared_ptr<TWLCameraDiscoveryService> service) : FujiPTPIPDevice(std::move(service)) {}
};

}  // namespace TarnwellCore
