#pragma once
// Keeps actions on disk: one JSON file per stored action in the archive
// folder (named prefix + uuid text), an optional payload file per action in
// the data folder (named by the uuid text). Stored files that cannot be read
// or rebuilt are moved, with their data file, into the quarantine folder.
// At creation, payload files that no stored action names and that are older
// than the process are removed.

#include "Actions/Core/Action.h"
#include "Actions/Core/ActionDeserializer.h"
#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Actions {

class ArchiveIndex;

// Queued work keeps a shared serializer alive until it has run.
class ActionSerializer : public std::enable_shared_from_this<ActionSerializer> {
public:
    struct Entry {
        QString archiveURL;  // the stored file
        ActionPtr action;
        std::optional<QString> prefix;
    };

    // The process-wide instance, over the user's application-support folder.
    static std::shared_ptr<ActionSerializer> shared();
    // An instance over <baseFolder>/actions (tests, tools).
    explicit ActionSerializer(const QString& baseFolder);
    ~ActionSerializer();

    // One character; the uuid of a stored file is read after its first
    // occurrence in the file name. Set once at start-up.
    static std::optional<QChar> prefixTerminator();
    static void setPrefixTerminator(std::optional<QChar> terminator);

    std::shared_ptr<ActionDeserializer> delegate() const;
    void setDelegate(std::shared_ptr<ActionDeserializer> delegate);

    // Runs every asynchronous operation below, one at a time.
    const platform::DispatchQueuePtr& queue() const { return queue_; }
    const QString& actionDataURL() const { return dataDir_; }
    const QString& actionArchiveURL() const { return archiveDir_; }
    // <base>/actions/quarantine with "archive" and "data" inside.
    const QString& quarantineURL() const { return quarantineDir_; }

    // prefix + uuid text.
    static QString archiveName(const Action& action);
    QString archiveURL(const Action& action) const;
    QString dataURL(const Action& action) const;

    // Synchronous, on the caller's thread.
    std::optional<QString> saveActionData(const QByteArray& data, const QUuid& uuid);
    std::optional<QString> copyExistingAsActionData(const QString& path, const QUuid& uuid);
    std::optional<QByteArray> actionData(const Action& action) const;
    std::optional<QString> actionDataURL(const Action& action) const;
    int countOfActionsOnDisk() const;
    ActionPtr deserializeAction(const QByteArray& data, const QUuid& uuid) const;

    // Asynchronous: each is one task on queue(); completions run on queue().
    void serializeAction(const ActionPtr& action, bool writeToDisk,
                         std::function<void(std::optional<QByteArray>)> completionBlock);
    void removeFromDisk(const ActionPtr& action, std::function<void()> completionBlock);
    void destroyAllActionDataOnDisk(std::function<void()> completionBlock = {});
    void deserializeActionsFromDisk(std::optional<int> max, const QStringList& excludingURLs,
                                    const QStringList& lowPriorityURLs,
                                    std::function<void(std::vector<Entry>)> completionBlock);

    ActionSerializer(const ActionSerializer&) = delete;
    ActionSerializer& operator=(const ActionSerializer&) = delete;

private:
    // Payload files that no stored action names, left by an earlier process.
    void removeUnclaimedData();
    std::vector<Entry> loadBatch(std::optional<int> max, const QStringList& excludingURLs,
                                 const QStringList& lowPriorityURLs);
    void quarantine(const QString& name, const std::optional<QUuid>& uuid, const QString& why);

    mutable std::mutex mutex_;
    std::shared_ptr<ActionDeserializer> delegate_;
    platform::DispatchQueuePtr queue_;
    QString dataDir_;
    QString archiveDir_;
    QString quarantineDir_;
    // The archive folder's names: counted and read in order without listing.
    std::unique_ptr<ArchiveIndex> index_;
};

using ActionSerializerPtr = std::shared_ptr<ActionSerializer>;

}  // namespace Actions
