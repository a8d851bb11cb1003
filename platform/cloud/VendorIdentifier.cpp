/*
 * Reads the stored identifier back, or makes a random one and writes it, under one process-wide
 * lock so that two threads on a first call cannot each make their own.
 */
#include "platform/cloud/VendorIdentifier.h"

#include "platform/cloud/PrivateFile.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QUuid>
#include <mutex>

namespace platform::cloud {

QString identifierForVendor() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QString path = QDir(Folders::applicationSupport()).filePath(QStringLiteral("device-id"));
    if (const auto stored = readPrivateFile(path, 256)) {
        // Text that does not parse gives a null id and is replaced below.
        const QUuid id = QUuid::fromString(QString::fromLatin1(stored->trimmed()));
        if (!id.isNull()) return id.toString(QUuid::WithoutBraces).toUpper();
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    writePrivateFile(path, made.toLatin1());
    return made;
}

}  // namespace platform::cloud
