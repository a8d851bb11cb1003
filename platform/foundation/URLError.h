#pragma once
// Transport failures of HTTP clients in the URL-loading form that callers
// test by code: a time-out is -1001 and a cancellation -999, whatever the
// client. Other failures keep the client's own domain and code.

#include "platform/foundation/Error.h"

namespace platform {

inline constexpr const char* URLErrorDomain = "NSURLErrorDomain";
inline constexpr int URLErrorTimedOut = -1001;
inline constexpr int URLErrorCancelled = -999;

Error urlTimedOutError();
Error urlCancelledError();

// A QNetworkReply::NetworkError (given as its number, so that this layer
// needs no network module): TimeoutError (4) gives -1001,
// OperationCanceledError (5) gives -999, any other keeps its code in the
// "QNetworkReply" domain.
Error urlErrorForNetworkReplyError(int networkError, const QString& description);

}  // namespace platform
