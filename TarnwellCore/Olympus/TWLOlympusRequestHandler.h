#pragma once
// Sends one CGI command to an Olympus camera: a GET with the parameters in
// the query, or a POST when there is a body, through the handler's own
// session (one request at a time per host, first in, first out). Answers of
// status 300 or more become error 1011 with the status; error, header fields
// and body are handed back on the caller's queue.

#include "TarnwellCore/TransportHelpers/TWLPerHostHTTPSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace TarnwellCore {

class TWLOlympusService;

class TWLOlympusRequestHandler {
public:
    using HeaderFields = QMap<QString, QString>;
    using Callback = std::function<void(const std::optional<platform::Error>& error,
                                        const std::optional<HeaderFields>& headerFields,
                                        const std::optional<QByteArray>& body)>;
    // Parameters in the order they are sent.
    using Parameters = QList<QPair<QString, QString>>;

    static constexpr double defaultTimeout = 10.0;

    TWLOlympusRequestHandler() = default;

    // The service's address of the endpoint, with the query when there are parameters.
    static QUrl urlForEndpoint(const QString& endpoint, const TWLOlympusService& service, const Parameters& parameters);
    // "key=value&...": keys as they are, values percent-encoded except for
    // the characters a URL fragment allows ("+" is encoded).
    static QByteArray getParamsStringFromParameters(const Parameters& parameters);

    // 10 s, answer on the main queue.
    void performRequest(const QString& endpoint, const TWLOlympusService& service, const Parameters& parameters,
                        Callback callback, const QByteArray& postBody = {});
    void performRequest(const QString& endpoint, const TWLOlympusService& service, const Parameters& parameters,
                        double timeout, const QByteArray& postBody, const platform::DispatchQueuePtr& callbackQueue,
                        Callback callback);

    TWLOlympusRequestHandler(const TWLOlympusRequestHandler&) = delete;
    TWLOlympusRequestHandler& operator=(const TWLOlympusRequestHandler&) = delete;

private:
    TWLPerHostHTTPSession urlSession_;
};

}  // namespace TarnwellCore
