/*
 * Turns a path, host and query into a URL, sends it through the handler's session and maps the
 * answer to error, header fields and body. The performRequest overloads end in performRawRequest,
 * so commands and raw requests share one way of judging an answer. A null queue is replaced by the
 * main queue.
 */
#include "TarnwellCore/Panasonic/PanasonicRequestHandler.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"

#include <QNetworkRequest>

namespace TarnwellCore {

// Only the query values are encoded, so "a b" is sent as "a%20b"; path and keys must arrive ready
// for a URL. The path is given without a leading slash, which is added here.
std::optional<QUrl> PanasonicRequestHandler::url(const QString& path, const std::optional<QString>& hostName,
                                                 const std::optional<Query>& query) {
    if (!hostName || hostName->isEmpty()) return std::nullopt;
    QByteArray text = "http://" + hostName->toUtf8() + '/' + path.toUtf8();
    QList<QByteArray> items;
    if (query)
        for (const auto& [key, value] : *query) {
            // URL-query characters stay; everything else is percent-encoded.
            QByteArray encoded = value.toUtf8().toPercentEncoding("!$&'()*+,;=:@/?");
            items.append(key.toUtf8() + '=' + encoded);
        }
    // A missing or empty query leaves out the question mark too.
    if (!items.isEmpty()) text += '?' + items.join('&');
    const QUrl result = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!result.isValid()) return std::nullopt;
    return result;
}

std::optional<QUrl> PanasonicRequestHandler::url(const QString& path, const PanasonicService& service,
                                                 const std::optional<Query>& query) {
    return url(path, service.optionalHostName(), query);
}

void PanasonicRequestHandler::performRequest(const QString& path, const PanasonicService& service,
                                             const std::optional<Query>& query, double timeout,
                                             const platform::DispatchQueuePtr& queue, Completion completion) {
    performRequest(path, service.optionalHostName(), query, timeout, queue, std::move(completion));
}

void PanasonicRequestHandler::performRequest(const QString& path, const std::optional<QString>& hostName,
                                             const std::optional<Query>& query, double timeout,
                                             const platform::DispatchQueuePtr& queue, Completion completion) {
    const auto target = queue ? queue : platform::DispatchQueue::main();
    const auto address = url(path, hostName, query);
    if (!address) {
        // Queued and not called directly, so the completion comes asynchronously here as well.
        target->async([completion] {
            if (completion) completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput), std::nullopt, std::nullopt);
        });
        return;
    }
    QNetworkRequest request(*address);
    // Seconds become milliseconds: 10.0 gives 10000. The lower bound of 1 matters because Qt takes
    // 0 as no timeout at all.
    request.setTransferTimeout(std::max(1, int(timeout * 1000)));
    performRawRequest(request, QByteArray(), target, std::move(completion));
}

void PanasonicRequestHandler::performRawRequest(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                                                const platform::DispatchQueuePtr& queue, Completion completion) {
    const auto target = queue ? queue : platform::DispatchQueue::main();
    urlSession_.send(
        request, verb, body,
        [completion](const TWLPerHostHTTPSession::Response& response) {
            if (!completion) return;
            // Status 0 marks an exchange without an HTTP answer, so only the session's error is
            // passed on.
            if (response.statusCode == 0) return completion(response.error, std::nullopt, std::nullopt);
            HeaderFields fields;
            for (const auto& [key, value] : response.headers) fields.insert(QString::fromUtf8(key), QString::fromUtf8(value));
            std::optional<platform::Error> error = response.error;
            // An error from the session takes precedence over the status. A 404 without one
            // becomes an HTTP-domain error, and its header fields and body are still delivered.
            if (!error && response.statusCode >= 300)
                error = TWLError::errorWithCameraResponseCode(uint32_t(response.statusCode), TWLErrorCameraDomain::HTTP);
            completion(error, fields, response.body);
        },
        target);
}

}  // namespace TarnwellCore
