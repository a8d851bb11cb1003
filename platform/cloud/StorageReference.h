#pragma once
// A place in an object storage: the object at a path. Uploads and downloads
// run off the caller's thread; their completion and the task's snapshots
// come on the main queue.

#include "platform/cloud/StorageMetadata.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

#include <QUrl>
#include <memory>
#include <optional>

namespace platform::cloud {

class Storage;
class StorageTask;

using StorageMetadataCompletion = platform::Completion<std::optional<StorageMetadata>, std::optional<platform::Error>>;
using StorageFileCompletion = platform::Completion<std::optional<QString>, std::optional<platform::Error>>;
using StorageURLCompletion = platform::Completion<std::optional<QUrl>, std::optional<platform::Error>>;

class StorageReference {
public:
    StorageReference(std::shared_ptr<Storage> storage, QString path);

    const std::shared_ptr<Storage>& storage() const { return storage_; }
    // The path as given, joined with children.
    const QString& fullPath() const { return path_; }
    // The last piece of the path.
    QString name() const;
    QString bucket() const;
    StorageReference child(const QString& path) const;

    // Stores the file's bytes at this path with the metadata's content type
    // and custom metadata; answers with the stored object's metadata.
    std::shared_ptr<StorageTask> putFile(const QString& localFile, const StorageMetadata& metadata,
                                         StorageMetadataCompletion completion = {}) const;
    void getMetadata(StorageMetadataCompletion completion) const;
    // Writes the object to the local file (missing folders are made);
    // answers with that file.
    std::shared_ptr<StorageTask> write(const QString& localFile, StorageFileCompletion completion = {}) const;
    void downloadURL(StorageURLCompletion completion) const;

private:
    std::shared_ptr<Storage> storage_;
    QString path_;
};

}  // namespace platform::cloud
