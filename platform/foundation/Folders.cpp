/*
 * Builds the program's folder paths from Qt's generic standard locations and makes each folder
 * when it is asked for. The nested folders ask for their parent first, so the parent is made by
 * its own ensure() call and gets its own permissions.
 */
#include "platform/foundation/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform::Folders {

namespace {
QString programName() {
    const QString n = QCoreApplication::applicationName();
    return n.isEmpty() ? QStringLiteral("tolva") : n;
}

// A folder the program makes is its own: 0700, whatever the umask.
QString ensure(const QString& path) {
    // Only a folder made just now gets the mode; one that already exists keeps what it has.
    if (!QFileInfo::exists(path) && QDir().mkpath(path)) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString base(QStandardPaths::StandardLocation loc) {
    return QStandardPaths::writableLocation(loc) + QLatin1Char('/') + programName();
}
}  // namespace

QString applicationSupport() { return ensure(base(QStandardPaths::GenericDataLocation)); }
QString documents() { return ensure(applicationSupport() + QStringLiteral("/Documents")); }
QString caches() { return ensure(base(QStandardPaths::GenericCacheLocation)); }
QString config() { return ensure(base(QStandardPaths::GenericConfigLocation)); }
QString temporary() { return ensure(caches() + QStringLiteral("/tmp")); }

void clearTemporary() {
    QDir dir(temporary());
    for (const QFileInfo& fi : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // A link to a folder is removed as a link, since recursing would empty its target.
        if (fi.isDir() && !fi.isSymLink()) {
            QDir(fi.absoluteFilePath()).removeRecursively();
        } else {
            QFile::remove(fi.absoluteFilePath());
        }
    }
}

}  // namespace platform::Folders
