#pragma once
// What a Sony request is sent to: the URL of each of a camera's API services.

#include <QString>
#include <QUrl>
#include <optional>

namespace TarnwellCore {

class TWLSonyServiceDirectory {
public:
    virtual ~TWLSonyServiceDirectory() = default;
    // None when the camera lists no such service.
    virtual std::optional<QUrl> urlForService(const QString& service) const = 0;
};

}  // namespace TarnwellCore
