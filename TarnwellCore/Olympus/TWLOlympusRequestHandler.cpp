/*
 * Builds the address and query of a camera command, sends it through the session and sorts the
 * outcome into error, header fields and body. The short performRequest fills in the defaults and
 * passes on to the long one, which does the work. The callback sees one of two shapes: without an
 * HTTP status it gets the error alone, with one it gets fields and body too, even when the status
 * counts as an error.
 */
#include "TarnwellCore/Olympus/TWLOlympusRequestHandler.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"

#include <QNetworkRequest>

namespace TarnwellCore {

QByteArray TWLOlympusRequestHandler::getParamsStringFromParameters(const Parameters& parameters) {
    QList<QByteArray> pairs;
    // For example, the value "a+b" is sent as "a%2Bb", since the plus is not among the exempt
    // characters.
    for (const auto& [key, value] : parameters)
        pairs.append(key.toUtf8() + '=' + value.toUtf8().toPercentEncoding("!$&'()*,;=:@/?"));
    return pairs.join('&');
}

QUrl TWLOlympusRequestHandler::urlForEndpoint(const QString& endpoint, const TWLOlympusService& service,
                                              const Parameters& parameters) {
    const QUrl base = service.urlForEndpoint(endpoint);
    if (parameters.isEmpty()) return base;
    // The query is already percent-encoded; fromEncoded keeps it from being encoded a second time.
    return QUrl::fromEncoded(base.toEncoded() + '?' + getParamsStringFromParameters(parameters));
}

void TWLOlympusRequestHandler::performRequest(const QString& endpoint, const TWLOlympusService& service,
                                              const Parameters& parameters, Callback callback, const QByteArray& postBody) {
    performRequest(endpoint, service, parameters, defaultTimeout, postBody, platform::DispatchQueue::main(),
                   std::move(callback));
}

void TWLOlympusRequestHandler::performRequest(const QString& endpoint, const TWLOlympusService& service,
                                              const Parameters& parameters, double timeout, const QByteArray& postBody,
                                              const platform::DispatchQueuePtr& callbackQueue, Callback callback) {
    QNetworkRequest request(urlForEndpoint(endpoint, service, parameters));
    // Seconds become whole milliseconds: 3.0 gives 3000. The floor of 1 matters because Qt takes 0
    // as no time-out at all.
    request.setTransferTimeout(std::max(1, int(timeout * 1000)));
    // The cache is neither read nor written, so repeating a command asks the camera again.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    const bool post = !postBody.isEmpty();
    urlSession_.send(
        request, post ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), post ? postBody : QByteArray(),
        [callback](const TWLPerHostHTTPSession::Response& response) {
            if (!callback) return;
            if (response.statusCode == 0) return callback(response.error, std::nullopt, std::nullopt);
            HeaderFields fields;
            // insert replaces, so of two headers with the same name the later one stays.
            for (const auto& [key, value] : response.headers) fields.insert(QString::fromUtf8(key), QString::fromUtf8(value));
            std::optional<platform::Error> error = response.error;
            // An error from the session takes precedence; otherwise a status such as 404 becomes
            // an error carrying 404.
            if (!error && response.statusCode >= 300)
                error = TWLError::errorWithCameraResponseCode(uint32_t(response.statusCode), TWLErrorCameraDomain::Olympus);
            callback(error, fields, response.body);
        },
        callbackQueue ? callbackQueue : platform::DispatchQueue::main());
}

}  // namespace TarnwellCore
