/*
 * Recognises a Nikon camera by the keys in its TXT record and has the discovery service for it
 * made by a factory chosen by name. The process-wide switch for this mode is kept here too, but
 * matching does not look at it.
 */
#include "TarnwellCore/Discovery/TWLNikonMDNSFilter.h"

#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"

#include <atomic>

namespace TarnwellCore {

namespace {
// Atomic, so it can be read and set from different threads without a lock.
std::atomic<bool> pcModeEnabled{false};
}

bool TWLNikonMDNSFilter::nikonPCModeEnabled() { return pcModeEnabled.load(); }

void TWLNikonMDNSFilter::setNikonPCModeEnabled(bool enabled) { pcModeEnabled.store(enabled); }

bool TWLNikonMDNSFilter::serviceMatchesFilter(const TWLMDNSService& service) const {
    if (!service.txtRecordData) return false;
    const auto txt = service.txtDictionary();
    // Only the presence of the keys counts; a key with an empty value is enough.
    return txt.contains(QLatin1String("pid")) && txt.contains(QLatin1String("apps")) && txt.contains(QLatin1String("seq"));
}

TWLCameraDiscoveryServicePtr TWLNikonMDNSFilter::createServiceFromMDNSService(const std::shared_ptr<TWLMDNSService>& service,
                                                                   const QString& clientName) {
    return TWLDiscoveryServiceFactories::createFromMDNS(QStringLiteral("TWLNikonCameraMDNSDiscoveryService"), service, clientName);
}

}  // namespace TarnwellCore
