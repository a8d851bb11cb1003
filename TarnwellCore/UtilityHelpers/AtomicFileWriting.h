#pragma once
// Writes bytes to a local file URL atomically on a global queue, creating
// missing folders first; the handler gets the outcome on its queue.

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>
#include <QUrl>

namespace TarnwellCore {

void writeDataAtomically(QByteArray data, QUrl url, platform::DispatchQueuePtr completionQueue, TWLErrorCompletion handler);
// The same, on the calling thread.
std::optional<platform::Error> writeDataAtomicallyNow(const QByteArray& data, const QUrl& url);

}  // namespace TarnwellCore
