#pragma once
// A running upload to or download from the object storage. Observers see
// progress snapshots (bytes) while it runs and one success or failure
// snapshot at the end, on the main queue, in that order. The storage holds
// the task while it runs and lets it go afterwards.

#include "platform/cloud/StorageMetadata.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Progress.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::cloud {

class StorageTask : public std::enable_shared_from_this<StorageTask> {
public:
    enum class Kind { upload, download };
    enum class Status { progress, success, failure };

    struct Snapshot {
        Status status = Status::progress;
        std::shared_ptr<platform::Progress> progress;  // the counts when it was taken
        std::optional<StorageMetadata> metadata;
        std::optional<platform::Error> error;
    };
    using Observer = std::function<void(const Snapshot& snapshot)>;

    StorageTask(Kind kind, QString path);

    Kind kind() const { return kind_; }
    // The object's path in its storage.
    const QString& path() const { return path_; }
    // Bytes: total and completed; observable.
    const std::shared_ptr<platform::Progress>& progress() const { return progress_; }

    // The observer runs on the main queue for each snapshot of that status.
    quint64 observe(Status status, Observer observer);
    void removeObserver(quint64 handle);
    void removeAllObservers();

    // Posts a snapshot to the observers (the storage's side).
    void post(Snapshot snapshot);

private:
    void deliver(const Snapshot& snapshot);

    Kind kind_;
    QString path_;
    std::shared_ptr<platform::Progress> progress_;
    std::mutex mutex_;
    std::map<quint64, std::pair<Status, Observer>> observers_;
    quint64 nextHandle_ = 1;
};

}  // namespace platform::cloud
