#pragma once
// The abstract base of every PTP camera device: it owns a transport, runs the
// connection as ordered asynchronous steps, sends commands on the camera
// queue (the transport's queue), polls the camera's events on a fixed
// interval while no command group is open, and tears the connection down.
// All poll state lives on the camera queue.

#include "TarnwellCore/TransportHelpers/TWLPTPDeviceDelegate.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransport.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransportDelegate.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <atomic>
#include <memory>

namespace TarnwellCore {

class TWLPTPDeviceInfo;

class TWLPTPDevice : public TWLPTPTransportDelegate, public std::enable_shared_from_this<TWLPTPDevice> {
public:
    using ConnectionStep = TWLPTPTransport::ConnectionStep;
    using ErrorCompletion = TWLPTPTransport::ErrorCompletion;
    using AuthenticationRequestBlock = TWLPTPTransport::AuthenticationRequestBlock;
    using AuthenticationResolvedBlock = TWLPTPTransport::AuthenticationResolvedBlock;
    using Preflight = TWLPTPTransport::Preflight;
    // Error first, response second.
    using CommandCallback =
        std::function<void(const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response)>;

    // pollSuspendCount while polling is disallowed (not connected).
    static constexpr quint64 pollingDisallowed = ~quint64(0);
    // Restarts of the connection steps a camera may ask for (code 8000) in one connection attempt.
    static constexpr int maximumConnectionRestarts = 3;
    static constexpr quint16 closeSessionOperation = 0x1003;

    explicit TWLPTPDevice(TWLPTPTransportPtr transport);
    ~TWLPTPDevice() override;

    // ---- Abstract: every subclass overrides these; the base throws TWLCoreException.
    virtual QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                            AuthenticationRequestBlock authenticationRequestBlock,
                                                            AuthenticationResolvedBlock authenticationResolvedBlock);
    virtual quint32 sessionId() const;
    virtual QString deviceHostName() const;
    virtual std::shared_ptr<TWLPTPDeviceInfo> deviceInfo() const;
    virtual std::shared_ptr<TWLCameraDiscoveryService> service() const;
    virtual bool eventPollingAllowed() const;
    // Fetches pending events, hands them to the delegate, then calls the completion on `queue`.
    virtual void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue);

    // ---- Properties
    const TWLPTPTransportPtr& transport() const { return transport_; }
    const platform::DispatchQueuePtr& cameraDispatchQueue() const { return cameraDispatchQueue_; }
    std::weak_ptr<TWLPTPDeviceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TWLPTPDeviceDelegate> delegate);
    bool connected() const { return connected_.load(); }
    bool connectionStarted() const { return connectionStarted_.load(); }
    // Camera queue only.
    quint64 pollSuspendCount() const { return pollSuspendCount_; }
    bool hasQueuedEventUpdate() const { return hasQueuedEventUpdate_; }
    virtual double eventPollInterval() const { return 0.25; }

    // ---- Connection
    // Resolves the service and its metadata, then runs the connection steps.
    // The completion runs on the main queue.
    void connectToDevice(ErrorCompletion completion, AuthenticationRequestBlock authenticationRequestBlock,
                         AuthenticationResolvedBlock authenticationResolvedBlock);
    void performConnectionToService(const std::shared_ptr<TWLCameraDiscoveryService>& service, ErrorCompletion completion,
                                    AuthenticationRequestBlock authenticationRequestBlock,
                                    AuthenticationResolvedBlock authenticationResolvedBlock);
    // Runs the steps in order; the first error ends the run.
    static void executeConnectionSteps(const QList<ConnectionStep>& steps, ErrorCompletion then);

    // ---- Disconnection and failure
    // Custom steps, CloseSession, then the transport's disconnection; the
    // completion gets no error even when CloseSession fails.
    virtual void disconnectFromDevice(ErrorCompletion completion, platform::DispatchQueuePtr callbackQueue);
    // The base calls `done` at once; subclasses put their own teardown first.
    virtual void performCustomDisconnectionStepsOnQueue(platform::DispatchQueuePtr queue, std::function<void()> done);
    virtual void resetNetworkState(bool asynchronously);
    void transportDidEncounterTransportFailure(TWLPTPTransport& transport, const platform::Error& error) override;
    void transportDidReceiveEventMessage(TWLPTPTransport& transport, const TWLPTPMessage& message) override;

    // ---- Commands (parameters: packed u32 little-endian values)
    void sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters, CommandCallback callback);
    void sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters,
                        platform::DispatchQueuePtr callbackQueue, CommandCallback callback);
    void sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters, Preflight preflight,
                        platform::DispatchQueuePtr callbackQueue, CommandCallback callback);
    void sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters,
                        const std::optional<QByteArray>& dataPayload, Preflight preflight,
                        platform::DispatchQueuePtr callbackQueue, CommandCallback callback);
    virtual void sendPTPMessage(const TWLPTPMessage& message, Preflight preflight,
                                platform::DispatchQueuePtr callbackQueue, CommandCallback callback);

    // ---- Grouping and polling
    // On the camera queue: opens a group, then runs `block` on the main queue.
    void beginCommandGroup(std::function<void()> block = nullptr);
    // On the camera queue: closes a group.
    void endCommandGroup();
    // Camera queue only.
    void performBlockSuspendingEvents(const std::function<void()>& block);
    void beginOperationGrouping();
    void endOperationGrouping();
    // Fetches events now and keeps the poll loop going (camera queue only).
    void updateEventsAndPollIfAllowed();

private:
    void runConnection(const std::shared_ptr<TWLCameraDiscoveryService>& service, ErrorCompletion completion,
                       AuthenticationRequestBlock authenticationRequestBlock,
                       AuthenticationResolvedBlock authenticationResolvedBlock, int restarts);
    void onCameraQueue(const std::function<void()>& block);

    TWLPTPTransportPtr transport_;
    platform::DispatchQueuePtr cameraDispatchQueue_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<TWLPTPDeviceDelegate> delegate_;
    std::atomic<bool> connected_{false};
    // Requests go out only between a finished connection and the start of a
    // reset; `connected` follows later, on the main queue.
    std::atomic<bool> acceptingRequests_{false};
    std::atomic<bool> connectionStarted_{false};
    quint64 pollSuspendCount_ = pollingDisallowed;  // camera queue only
    bool hasQueuedEventUpdate_ = false;              // camera queue only
    platform::Clock::TimerId pollTimer_ = 0;          // camera queue only
    // Polling stops: the waiting poll goes (camera queue).
    void stopPolling();
};

using TWLPTPDevicePtr = std::shared_ptr<TWLPTPDevice>;

}  // namespace TarnwellCore
