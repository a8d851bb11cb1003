#pragma once
// The resolution shared by the SSDP-based manual searches: a synthesised
// SSDP announcement counts when its description address answers 200 with a
// body within 2.0 s (platform clock); then an adapter makes the camera service.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QPointer>
#include <functional>
#include <memory>

class QNetworkReply;

namespace TarnwellCore {

class TWLSSDPService;

class TWLSSDPManualSearching : public std::enable_shared_from_this<TWLSSDPManualSearching> {
public:
    using Adapter = std::function<TWLCameraDiscoveryServicePtr(const std::shared_ptr<TWLSSDPService>&)>;
    using ServiceCompletion = std::function<void(const TWLCameraDiscoveryServicePtr&)>;

    virtual ~TWLSSDPManualSearching();

    // The handler runs on the queue, never on the caller's stack. Runs on the main queue.
    void attemptToResolveSSDPService(const std::shared_ptr<TWLSSDPService>& service, Adapter adapter,
                                     const platform::DispatchQueuePtr& completionQueue, ServiceCompletion completionHandler);
    // Cancels the description request that runs; its handler is not called.
    void cancelDescriptionRequest();

    // A synthesised NOTIFY: the lines joined by CR LF, an empty line after them.
    static QByteArray notifyMessage(const QStringList& lines);

    static constexpr double descriptionTimeout = 2.0;

private:
    // The searcher's own HTTP client (main thread), made on first use and
    // ended with it: its network thread does not outlive the searcher.
    std::unique_ptr<QNetworkAccessManager> session_;
    QPointer<QNetworkReply> ssdpTask_;
    platform::Clock::TimerId ssdpTaskTimer_ = 0;  // the description fetch's time-out
};

}  // namespace TarnwellCore
