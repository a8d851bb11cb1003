#pragma once
// Posts JSON-RPC requests to a Sony HTTP camera's services and reads the
// answers. One per camera. Requests run on the handler's own thread; every
// callback runs on the main queue (also the immediate failures: a service
// without a URL, a request that cannot be written). Time-outs read the
// platform Clock and fail with -1001.

#include "TarnwellCore/Sony/TWLSonyServiceDirectory.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace TarnwellCore {

class TWLSonyHTTPRequestHandler {
public:
    // At most one of them is meaningful, except that a camera error keeps its response.
    using Callback = std::function<void(const std::optional<platform::Error>& error, const std::optional<QJsonObject>& response)>;
    using ResponseModifier = std::function<QByteArray(const QByteArray& body)>;
    using FetchCallback = std::function<void(const std::optional<platform::Error>& error, int statusCode, const QByteArray& body)>;

    // A longer answer fails the request.
    static constexpr qint64 maximumResponseLength = qint64(16) << 20;

    TWLSonyHTTPRequestHandler();
    ~TWLSonyHTTPRequestHandler();

    void sendRequest(const QJsonObject& request, const QString& service, const TWLSonyServiceDirectory& device, Callback callback);
    void sendRequest(const QJsonObject& request, const QString& service, double timeout, const TWLSonyServiceDirectory& device,
                     ResponseModifier responseModifier, Callback callback);
    // A plain GET (the device description); the callback runs on the main queue.
    void fetch(const QUrl& url, double timeout, FetchCallback callback);

    // Reads one answer (TWLSonyAPIAnswer).
    static std::pair<std::optional<platform::Error>, std::optional<QJsonObject>> interpretAnswer(
        int statusCode, const QByteArray& body, const std::optional<platform::Error>& transportError);

    void handleAvailableAPIsEvent(const QJsonObject& event);
    QStringList availableAPIs() const;
    void setAvailableAPIs(const QStringList& names);
    bool hasAvailableAPI(const QString& name) const;

    // Requests in flight.
    int activeTaskCount() const;

    TWLSonyHTTPRequestHandler(const TWLSonyHTTPRequestHandler&) = delete;
    TWLSonyHTTPRequestHandler& operator=(const TWLSonyHTTPRequestHandler&) = delete;

private:
    class Worker;
    std::shared_ptr<Worker> worker_;
    mutable std::mutex lock_;
    QStringList availableAPIs_;
};

}  // namespace TarnwellCore
