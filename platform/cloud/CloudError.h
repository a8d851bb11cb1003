#pragma once
// Error codes of the cloud store, carried by platform::Error in the domain
// CloudErrorDomain.

#include "platform/foundation/Error.h"

#include <optional>

namespace platform::cloud {

inline constexpr const char* CloudErrorDomain = "platform.cloud";

enum class CloudErrorCode {
    cancelled = 1,
    unknown = 2,
    invalidArgument = 3,
    notFound = 5,
    alreadyExists = 6,
    permissionDenied = 7,
    failedPrecondition = 9,
    internal = 13,
    unavailable = 14,
    dataLoss = 15,
    unauthenticated = 16,
};

int rawValue(CloudErrorCode code);
std::optional<CloudErrorCode> cloudErrorCodeFromRawValue(int raw);

// A platform::Error of the cloud domain with the given description.
platform::Error makeCloudError(CloudErrorCode code, const QString& description);

}  // namespace platform::cloud
