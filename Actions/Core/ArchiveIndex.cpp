/*
 * Keeps a sorted in-memory set of a folder's entry names in step with the folder through inotify.
 * Each reading method takes mutex_ and calls sync(), which applies the queued events and lists the
 * folder again only while stale_ is set. Lost events, or a folder that is deleted or moved, set
 * stale_ and so lead to a fresh listing. added() and removed() change the set at once; as it is a
 * set, the later event for the same change finds it already made.
 */
#include "Actions/Core/ArchiveIndex.h"

#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Actions {

namespace {
constexpr uint32_t entryEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t folderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }
}  // namespace

ArchiveIndex::ArchiveIndex(QString folder) : folder_(std::move(folder)) {
    // Non-blocking, so that applyEvents() can read until the queue is empty without waiting. If
    // this fails, notifyFd_ stays negative, no watch is ever set and each read lists the folder.
    notifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::lock_guard lock(mutex_);
    sync();
}

ArchiveIndex::~ArchiveIndex() {
    if (notifyFd_ >= 0) ::close(notifyFd_);
}

void ArchiveIndex::watch() {
    if (notifyFd_ < 0 || watchId_ >= 0) return;
    watchId_ = ::inotify_add_watch(notifyFd_, QFile::encodeName(folder_).constData(), entryEvents | folderEvents);
}

// Under mutex_. Brings the names up to the folder's state; false when the
// folder cannot be listed.
bool ArchiveIndex::sync() {
    applyEvents();
    if (!stale_) return listable_;
    // Watch first, then list: no change falls between the two.
    watch();
    // The listing replaces the set, so names that vanished while events were lost do not linger.
    names_.clear();
    DIR* d = ::opendir(QFile::encodeName(folder_).constData());
    listable_ = d != nullptr;
    if (d) {
        while (dirent* e = ::readdir(d))
            if (!isDotEntry(e->d_name)) names_.insert(QFile::decodeName(e->d_name));
        ::closedir(d);
    }
    // Without a watch every read lists the folder again.
    stale_ = watchId_ < 0;
    if (!stale_) applyEvents();  // those of the listing's own time are already in it
    return listable_;
}

void ArchiveIndex::applyEvents() {
    if (notifyFd_ < 0 || watchId_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(notifyFd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: e->len counts the name with its padding, and is 0 for events
            // on the folder itself.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                stale_ = true;
            } else if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The folder is gone or elsewhere: watch the path again on the next read.
                if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(notifyFd_, e->wd);
                // With watchId_ at -1, watch() adds a new watch on the next sync(); otherwise it
                // returns early.
                if (e->wd == watchId_) watchId_ = -1;
                stale_ = true;
            } else if (e->len > 0 && e->wd == watchId_ && !stale_) {
                // Reached only while the set is current; when stale_ is set, the coming listing
                // replaces it anyway.
                const QString name = QFile::decodeName(e->name);
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    names_.insert(name);
                } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    names_.erase(name);
                }
            }
        }
    }
}

std::optional<int> ArchiveIndex::count() {
    std::lock_guard lock(mutex_);
    if (!sync()) return std::nullopt;
    return static_cast<int>(names_.size());
}

std::optional<std::vector<QString>> ArchiveIndex::names() {
    std::lock_guard lock(mutex_);
    if (!sync()) return std::nullopt;
    return std::vector<QString>(names_.begin(), names_.end());
}

std::optional<ArchiveIndex::Selection> ArchiveIndex::select(const QSet<QString>& excluded, const QSet<QString>& lowPriority) {
    std::lock_guard lock(mutex_);
    if (!sync()) return std::nullopt;
    Selection s;
    s.listed = static_cast<int>(names_.size());
    // Only excluded names that are present count: with 5 entries and 2 exclusions, one of them
    // absent, 4 remain.
    s.afterExclusions = s.listed;
    for (const auto& n : excluded)
        if (names_.contains(n)) --s.afterExclusions;
    for (const auto& n : lowPriority)
        if (!excluded.contains(n) && names_.contains(n)) ++s.lowPriority;
    return s;
}

std::optional<QString> ArchiveIndex::next(const std::optional<QString>& after,
                                          const std::function<bool(const QString&)>& accept) {
    std::lock_guard lock(mutex_);
    if (!sync()) return std::nullopt;
    // upper_bound finds the first name greater than `after`, so a walk goes on correctly even if
    // that entry has been removed since. `accept` runs under mutex_ and must not call back into
    // this index, as the mutex is not recursive.
    for (auto it = after ? names_.upper_bound(*after) : names_.begin(); it != names_.end(); ++it)
        if (accept(*it)) return *it;
    return std::nullopt;
}

void ArchiveIndex::added(const QString& name) {
    std::lock_guard lock(mutex_);
    names_.insert(name);
}

void ArchiveIndex::removed(const QString& name) {
    std::lock_guard lock(mutex_);
    names_.erase(name);
}

void ArchiveIndex::reload() {
    std::lock_guard lock(mutex_);
    applyEvents();
    // Forces a listing even though the watch is intact and no event was lost.
    stale_ = true;
    sync();
}

}  // namespace Actions
