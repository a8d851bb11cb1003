/*
 * Builds the errors for time-outs and cancellations and maps network reply codes onto them.
 */
#include "platform/foundation/URLError.h"

namespace platform {

namespace {
constexpr int kNetworkReplyTimeoutError = 4;
constexpr int kNetworkReplyOperationCanceledError = 5;
}  // namespace

Error urlTimedOutError() {
    return Error(QString::fromLatin1(URLErrorDomain), URLErrorTimedOut, QStringLiteral("The request timed out."));
}

Error urlCancelledError() {
    return Error(QString::fromLatin1(URLErrorDomain), URLErrorCancelled, QStringLiteral("cancelled"));
}

Error urlErrorForNetworkReplyError(int networkError, const QString& description) {
    // The two mapped codes get fixed texts and drop the caller's description; any other code, such
    // as 3, keeps its number and description.
    if (networkError == kNetworkReplyTimeoutError) return urlTimedOutError();
    if (networkError == kNetworkReplyOperationCanceledError) return urlCancelledError();
    return Error(QStringLiteral("QNetworkReply"), networkError, description);
}

}  // namespace platform
