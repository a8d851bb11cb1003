#pragma once
// A video's metadata from a file, or from its bytes through a temporary
// file in the program's temporary folder (gone when the handler runs).
// The handler runs once, on the queue, never on the caller's stack.

#include "TarnwellCore/Core/TWLVideoMetadata.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class VideoHelpers {
public:
    using Handler = std::function<void(const std::shared_ptr<TWLVideoMetadata>& metadata,
                                       const std::optional<platform::Error>& error)>;

    // 1012 for a URL that is not a file; 1016 without a video track; 1017
    // when none of the four values can be had.
    static void loadMetadata(const QUrl& url, const platform::DispatchQueuePtr& completionQueue, Handler handler);
    // The name gives only the temporary file's extension; 1017 when the bytes cannot be written.
    static void loadMetadata(const QByteArray& bytes, const QString& name,
                             const platform::DispatchQueuePtr& completionQueue, Handler handler);
};

}  // namespace TarnwellCore
