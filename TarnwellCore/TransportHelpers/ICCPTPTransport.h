#pragma once
// PTP over a USB camera device's pass-through: one request with the camera
// at a time, the rest waiting first in, first out on the transport's
// serial queue; each request sent has timeoutInterval to be answered.
// Events and removal come through the device's delegate fan-out.

#include "TarnwellCore/GenericWired/ICCameraDeviceExtension.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransport.h"

#include <deque>
#include <memory>

namespace TarnwellCore {

class ICCPTPTransport : public TWLPTPTransport,
                        public ICCameraDeviceDelegate,
                        public std::enable_shared_from_this<ICCPTPTransport> {
public:
    // The transaction id of every command container.
    static constexpr quint32 transactionId = 1000;

    static std::shared_ptr<ICCPTPTransport> create(ICCameraDevicePtr device);
    ~ICCPTPTransport() override;

    const ICCameraDevicePtr& device() const { return device_; }
    double timeoutInterval() const { return timeoutInterval_; }

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    void disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void resetState() override;
    void setDelegate(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr queue) override;
    void writeRequest(const TWLPTPMessage& request, Preflight preflight, ResponseCompletion completion,
                      platform::DispatchQueuePtr queue) override;
    platform::DispatchQueuePtr transportQueue() const override { return transportQueue_; }

    // Device callbacks.
    void cameraDeviceDidReceivePTPEvent(ICCameraDevice& device, const QByteArray& event) override;
    void deviceDidCloseSession(ICCameraDevice& device, const std::optional<platform::Error>& error) override;
    void didRemoveDevice(ICCameraDevice& device) override;

private:
    struct Queued {
        TWLPTPMessage message;
        Preflight preflight;
        ResponseCompletion completion;
        platform::DispatchQueuePtr queue;
    };
    explicit ICCPTPTransport(ICCameraDevicePtr device);
    void sendNextQueuedRequestIfAble();
    void transportQueueWriteRequest(Queued request);
    std::pair<std::shared_ptr<TWLPTPTransportDelegate>, platform::DispatchQueuePtr> currentDelegate() const;

    ICCameraDevicePtr device_;
    platform::DispatchQueuePtr transportQueue_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<TWLPTPTransportDelegate> delegate_;
    platform::DispatchQueuePtr delegateQueue_;
    double timeoutInterval_ = 5.0;
    // On transportQueue_ only.
    bool isSendingRequest_ = false;
    std::deque<Queued> queuedMessages_;
};

}  // namespace TarnwellCore
