/*
 * Replaces a local file's content in one step, so a reader sees the old bytes or all of the new
 * ones. The asynchronous form runs the synchronous one on a global queue and posts its result to
 * the completion queue.
 */
#include "TarnwellCore/UtilityHelpers/AtomicFileWriting.h"

#include "TarnwellCore/Core/TWLError.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace TarnwellCore {

std::optional<platform::Error> writeDataAtomicallyNow(const QByteArray& data, const QUrl& url) {
    const QString path = url.toLocalFile();
    if (!url.isLocalFile() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return TWLError::errorWithTWLErrorCode(TWLErrorCode::StorageError);
    QSaveFile file(path);
    // The target stays untouched until commit; a short write counts as a failure, and the
    // temporary file is then discarded with the QSaveFile object.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return platform::Error(QStringLiteral("QSaveFile"), int(file.error()), file.errorString());
    return std::nullopt;
}

void writeDataAtomically(QByteArray data, QUrl url, platform::DispatchQueuePtr completionQueue, TWLErrorCompletion handler) {
    // A null queue means the main queue.
    if (!completionQueue) completionQueue = platform::DispatchQueue::main();
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)
        ->async([data = std::move(data), url = std::move(url), completionQueue, handler] {
            const auto error = writeDataAtomicallyNow(data, url);
            completionQueue->async([handler, error] {
                if (handler) handler(error);
            });
        });
}

}  // namespace TarnwellCore
