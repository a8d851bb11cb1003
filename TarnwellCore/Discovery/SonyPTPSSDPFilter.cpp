/*
 * Picks Sony cameras with the DigitalImaging service out of SSDP announcements and makes discovery
 * services for them. Before the factory is called, the announcement must yield a set of service
 * fields. Two such sets are compared by the USNs of their announcements.
 */
#include "TarnwellCore/Discovery/SonyPTPSSDPFilter.h"

#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"

namespace TarnwellCore {

QStringList SonyPTPSSDPFilter::searchTerms() const {
    return {sonyPTPSearchTerm};
}

bool SonyPTPSSDPFilter::serviceMatchesFilter(const TWLSSDPService& service) const {
    const QString usn = service.USN();
    // Unlike the search term, this text stops before the version, so a USN containing
    // DigitalImaging:2 matches too.
    return !usn.isNull() && usn.contains(QLatin1String("urn:schemas-sony-com:service:DigitalImaging"), Qt::CaseInsensitive);
}

std::optional<SonyPTPServiceFields> SonyPTPSSDPFilter::serviceFields(const std::shared_ptr<TWLSSDPService>& service,
                                                                     const QString& clientName) {
    if (!service) return std::nullopt;
    const auto url = service->serviceDescriptionURL();
    // The address is taken from this URL, so without a host there would be nothing to connect to.
    if (!url || url->host().isEmpty()) return std::nullopt;
    SonyPTPServiceFields fields;
    fields.metadataResolveUrl = *url;
    fields.ipv4Address = fields.hostName = url->host();
    fields.sourceSSDPService = service;
    fields.clientName = clientName;
    return fields;
}

bool SonyPTPSSDPFilter::sameSource(const SonyPTPServiceFields& a, const SonyPTPServiceFields& b) {
    const QString ua = a.sourceSSDPService ? a.sourceSSDPService->USN() : QString();
    const QString ub = b.sourceSSDPService ? b.sourceSSDPService->USN() : QString();
    // A USN missing on one side alone makes the two differ.
    if (ua.isNull() || ub.isNull()) return ua.isNull() && ub.isNull();
    return ua == ub;
}

TWLCameraDiscoveryServicePtr SonyPTPSSDPFilter::createServiceFromSSDPService(
    const std::shared_ptr<TWLSSDPService>& service, const QString& clientName) {
    // The fields are built here as a test and dropped; the factory gets the announcement itself.
    if (!serviceFields(service, clientName)) return nullptr;
    return TWLDiscoveryServiceFactories::createFromSSDP(QStringLiteral("SonyPTPService"), service, clientName);
}

}  // namespace TarnwellCore
