#pragma once
// An HTTP session with at most one request in flight per host: requests to
// one host (host and port) run one after another, first in, first out;
// requests to other hosts do not wait for them. The connections live on the
// session's own thread; completions run on the queue handed with them.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLPerHostHTTPSession {
public:
    struct Response {
        int statusCode = 0;  // 0 when no HTTP answer came
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::optional<platform::Error> error;  // transport failure, time-out or an oversized body
    };
    using Completion = std::function<void(const Response& response)>;

    static constexpr int requestTimeoutMs = 10000;
    // A longer body ends the request with an error.
    static constexpr qint64 maximumBodyLength = qint64(256) << 20;

    TWLPerHostHTTPSession();
    ~TWLPerHostHTTPSession();

    // Queues the request behind those already sent to its host. An empty
    // verb is "GET"; a missing queue is the main queue.
    void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, Completion completion,
              platform::DispatchQueuePtr queue = {});
    void get(const QNetworkRequest& request, Completion completion, platform::DispatchQueuePtr queue = {});

    TWLPerHostHTTPSession(const TWLPerHostHTTPSession&) = delete;
    TWLPerHostHTTPSession& operator=(const TWLPerHostHTTPSession&) = delete;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace TarnwellCore
