/*
 * Stands in for a discovered camera: it counts as resolved from the start and answers identity
 * queries from public fields. Resolve calls complete asynchronously on the caller's queue, and
 * createTransport() supplies a real PTP/IP transport, so a connection can be made to the given
 * host and port.
 */
#pragma once
// A Canon service pointing at the Canon simulator (host and port given),
// with its identity and kind settable by the test or benchmark.

#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "TarnwellCore/Core/RVEOSService.h"

#include <atomic>

namespace testsupport {

// Must be owned by a shared_ptr, since both resolve methods call shared_from_this(), which throws
// std::bad_weak_ptr otherwise.
class SimulatorService : public TarnwellCore::RVEOSService, public std::enable_shared_from_this<SimulatorService> {
public:
    SimulatorService(QString host, quint16 port) : host_(std::move(host)), port_(port) {}

    // The getters read these fields on each call without a lock, so set them before other threads
    // use the service.
    QString cameraIdValue = QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF");
    QString modelValue = QStringLiteral("Canon EOS R6");
    QString serialValue = QStringLiteral("0123456789ab");
    QString clientNameValue = QStringLiteral("Kiosk");
    TarnwellCore::TWLCameraTransport transportValue = TarnwellCore::TWLCameraTransport::Network;
    bool legacyPowerShot = false;
    std::atomic<int> forcedRemovals{0};

    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override {
        // The captured self keeps the service alive until the queued completion has run.
        queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
    }
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override {
        queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
    }
    void forceRemoval() override { ++forcedRemovals; }
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TarnwellCore::TWLCameraTransport transport() const override { return transportValue; }
    std::shared_ptr<TarnwellCore::TWLCameraDiscoveryServiceDelegate> delegate() const override { return nullptr; }
    // The delegate is dropped, so delegate() stays null whatever is set here.
    void setDelegate(const std::weak_ptr<TarnwellCore::TWLCameraDiscoveryServiceDelegate>&) override {}
    QString clientName() const override { return clientNameValue; }
    QString model() const override { return modelValue; }
    QString manufacturer() const override { return QStringLiteral("Canon Inc."); }
    QString cameraId() const override { return cameraIdValue; }
    QString serialNumber() const override { return serialValue; }
    // The host is passed on unchecked, so give the constructor an IPv4 literal if callers rely on
    // this.
    std::optional<QString> ipv4Address() const override { return host_; }
    QString hostName() const override { return host_; }
    int64_t port() const override { return port_; }
    bool isEqual(const TarnwellCore::TWLCameraDiscoveryService& o) const override { return &o == this; }
    // Equality is object identity, so a constant hash is valid; it merely puts all instances in
    // one bucket.
    size_t hash() const override { return 1; }
    QString friendlyName() const override { return host_; }
    bool isLegacyPowerShot() const override { return legacyPowerShot; }
    std::shared_ptr<TarnwellCore::TWLPTPTransport> createTransport() override {
        // Each call makes a new transport, with an empty delegate and the main queue.
        return std::make_shared<TarnwellCore::TWLCanonPTPIPTransport>(
            std::weak_ptr<TarnwellCore::TWLPTPTransportDelegate>(), platform::DispatchQueue::main());
    }
    std::shared_ptr<TarnwellCore::TWLCamera> createCamera() override { return nullptr; }
    bool managesOwnVisibility() const override { return false; }

private:
    QString host_;
    quint16 port_;
};

}  // namespace testsupport
