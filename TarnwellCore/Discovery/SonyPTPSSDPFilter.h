#pragma once
// Sony cameras driven over PTP/IP: a USN naming the DigitalImaging service
// (any version). The Sony PTP service is made from the fields below.

#include "TarnwellCore/Core/TWLCameraDiscoverySSDPFilter.h"

#include <QUrl>
#include <optional>

namespace TarnwellCore {

// What a Sony PTP service starts from when made from an SSDP announcement.
struct SonyPTPServiceFields {
    QUrl metadataResolveUrl;
    QString ipv4Address;
    QString hostName;
    qint64 port = 15740;
    std::shared_ptr<TWLSSDPService> sourceSSDPService;
    QString clientName;
    bool serviceHasBeenResolved = true;
    bool metadataHasBeenResolved = false;
    bool sshRequired = false;
};

class SonyPTPSSDPFilter : public TWLCameraDiscoverySSDPFilter {
public:
    bool serviceMatchesFilter(const TWLSSDPService& service) const override;
    // Through the "SonyPTPService" factory, and only when the fields can be made.
    TWLCameraDiscoveryServicePtr createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                              const QString& clientName) override;
    QStringList searchTerms() const override;

    // None without a description URL or without a host in it.
    static std::optional<SonyPTPServiceFields> serviceFields(const std::shared_ptr<TWLSSDPService>& service,
                                                             const QString& clientName);
    // Equality of two Sony PTP services: the USNs of their sources, both absent counting as equal.
    static bool sameSource(const SonyPTPServiceFields& a, const SonyPTPServiceFields& b);

    const QString sonyPTPSearchTerm = QStringLiteral("urn:schemas-sony-com:service:DigitalImaging:1");
};

}  // namespace TarnwellCore
