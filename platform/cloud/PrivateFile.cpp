/*
 * Writes and reads small files through POSIX calls, so that mode bits and replacement are in its
 * own hands. A write makes the folder, fills a temporary file beside the target, syncs it and
 * renames it into place; a read opens without following a link and is bounded in size. The two
 * tighten functions narrow what already exists and report nothing to the caller.
 */
#include "platform/cloud/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::cloud {

bool makePrivateFolder(const QString& path) {
    // Each missing folder is made 0700 whatever the umask.
    QString made;
    for (const QString& piece : QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split('/', Qt::SkipEmptyParts)) {
        made += '/' + piece;
        const QByteArray name = QFile::encodeName(made);
        // mkdir's mode is cut down by the umask, so a new folder gets its mode again by chmod.
        // Parents that existed keep theirs.
        if (::mkdir(name.constData(), 0700) == 0) ::chmod(name.constData(), 0700);
        else if (errno != EEXIST) return false;
    }
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

void tightenPrivateFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the path itself: a link is left alone, since chmod would change the file it
    // points to.
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600) ::chmod(name.constData(), 0600);
}

void tightenPrivateTree(const QString& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(QFile::encodeName(path).toStdString());
    if (!fs::is_directory(fs::symlink_status(root, error))) return;
    fs::permissions(root, fs::perms::owner_all, error);
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (fs::is_directory(status)) {
            // Done before increment descends, so that the walk can enter a folder that lacked the
            // owner's rights.
            fs::permissions(it->path(), fs::perms::owner_all, error);
        } else if (fs::is_regular_file(status)) {
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, error);
        }
        // An entry whose mode cannot be changed does not end the walk; an error of increment does.
        error.clear();
    }
}

bool writePrivateFile(const QString& path, const QByteArray& bytes) {
    makePrivateFolder(QFileInfo(path).absolutePath());
    const QByteArray target = QFile::encodeName(path);
    // Beside the target, so the rename stays within one filesystem; the random suffix keeps two
    // writers apart.
    const QByteArray temporary = target + ".tmp-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    // Synced before the rename, so that the target's name does not come to stand for unwritten
    // data after a crash.
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

std::optional<QByteArray> readPrivateFile(const QString& path, qint64 maxBytes) {
    // A link in place of the file is not followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // A file of exactly maxBytes is still read.
    if (file.size() > maxBytes) return std::nullopt;
    return file.read(maxBytes);
}

}  // namespace platform::cloud
