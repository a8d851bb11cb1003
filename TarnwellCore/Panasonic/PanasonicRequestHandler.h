#pragma once
// Sends "cam.cgi" commands to a Panasonic camera: builds the address from the
// service's host, sends a GET through the handler's own session (one request
// at a time, in order, first in first out) and hands back error, header fields
// and body on the caller's queue. Also reads the "result" word of an answer.

#include "TarnwellCore/TransportHelpers/TWLPerHostHTTPSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace TarnwellCore {

class PanasonicService;

class PanasonicRequestHandler {
public:
    using HeaderFields = QMap<QString, QString>;
    using Completion = std::function<void(const std::optional<platform::Error>& error,
                                          const std::optional<HeaderFields>& headerFields,
                                          const std::optional<QByteArray>& body)>;
    // Query items in the order they are sent.
    using Query = QList<QPair<QString, QString>>;

    static constexpr double defaultTimeout = 10.0;

    PanasonicRequestHandler() = default;

    // None when there is no host. A host may carry a port ("127.0.0.5:8080").
    static std::optional<QUrl> url(const QString& path, const std::optional<QString>& hostName,
                                   const std::optional<Query>& query);
    static std::optional<QUrl> url(const QString& path, const PanasonicService& service, const std::optional<Query>& query);

    // The completion runs once, later, on `queue`.
    void performRequest(const QString& path, const PanasonicService& service, const std::optional<Query>& query,
                        double timeout, const platform::DispatchQueuePtr& queue, Completion completion);
    void performRequest(const QString& path, const std::optional<QString>& hostName, const std::optional<Query>& query,
                        double timeout, const platform::DispatchQueuePtr& queue, Completion completion);

    // Any request (a SUBSCRIBE, say), answered as a command is.
    void performRawRequest(const QNetworkRequest& request, const QByteArray& verb, const platform::DispatchQueuePtr& queue,
                           Completion completion) {
        performRawRequest(request, verb, QByteArray(), queue, std::move(completion));
    }
    // With a body (a SOAP action, say).
    void performRawRequest(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                           const platform::DispatchQueuePtr& queue, Completion completion);

    // True for no body, an empty body, or an XML answer whose root's first
    // "result" child begins with "err_". The result text is written when an
    // XML answer carries one.
    static bool responseIndicatesFailure(const std::optional<QByteArray>& body, std::optional<QString>& resultText);

    PanasonicRequestHandler(const PanasonicRequestHandler&) = delete;
    PanasonicRequestHandler& operator=(const PanasonicRequestHandler&) = delete;

private:
    TWLPerHostHTTPSession urlSession_;
};

}  // namespace TarnwellCore
