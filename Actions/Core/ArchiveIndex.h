#pragma once
// The entry names of the archive folder, kept in memory in name order. Read
// from the folder once; then changed by the library's own writes and
// removals at once, and by inotify for entries that others add or remove,
// so counting and batch selection never list the folder again.

#include <QSet>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Actions {

class ArchiveIndex {
public:
    explicit ArchiveIndex(QString folder);
    ~ArchiveIndex();

    // The number of entries; absent when the folder cannot be listed.
    std::optional<int> count();
    // All names in order; absent when the folder cannot be listed.
    std::optional<std::vector<QString>> names();

    struct Selection {
        int listed = 0;
        int afterExclusions = 0;
        int lowPriority = 0;  // of the entries left after the exclusions
    };
    // Counts for a batch; absent when the folder cannot be listed.
    std::optional<Selection> select(const QSet<QString>& excluded, const QSet<QString>& lowPriority);
    // The first name after `after` (from the start when absent) that `accept`
    // takes.
    std::optional<QString> next(const std::optional<QString>& after, const std::function<bool(const QString&)>& accept);

    // The library's own changes.
    void added(const QString& name);
    void removed(const QString& name);
    // Reads the folder again (after a wholesale change).
    void reload();

    ArchiveIndex(const ArchiveIndex&) = delete;
    ArchiveIndex& operator=(const ArchiveIndex&) = delete;

private:
    bool sync();
    void watch();
    void applyEvents();

    std::mutex mutex_;
    QString folder_;
    std::set<QString> names_;
    int notifyFd_ = -1;
    int watchId_ = -1;
    bool listable_ = false;
    bool stale_ = true;  // the folder must be read again
};

}  // namespace Actions
