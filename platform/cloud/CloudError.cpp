/*
 * Converts cloud error codes to plain integers and back, and wraps a code with its description in
 * a platform::Error of the cloud domain.
 */
#include "platform/cloud/CloudError.h"

namespace platform::cloud {

int rawValue(CloudErrorCode code) { return int(code); }

std::optional<CloudErrorCode> cloudErrorCodeFromRawValue(int raw) {
    // The codes have gaps, so a number such as 4 or 8 matches no case and gives nullopt. A new
    // code must be listed here too.
    switch (CloudErrorCode(raw)) {
    case CloudErrorCode::cancelled:
    case CloudErrorCode::unknown:
    case CloudErrorCode::invalidArgument:
    case CloudErrorCode::notFound:
    case CloudErrorCode::alreadyExists:
    case CloudErrorCode::permissionDenied:
    case CloudErrorCode::failedPrecondition:
    case CloudErrorCode::internal:
    case CloudErrorCode::unavailable:
    case CloudErrorCode::dataLoss:
    case CloudErrorCode::unauthenticated:
        return CloudErrorCode(raw);
    }
    return std::nullopt;
}

platform::Error makeCloudError(CloudErrorCode code, const QString& description) {
    return platform::Error(CloudErrorDomain, rawValue(code), description);
}

}  // namespace platform::cloud
