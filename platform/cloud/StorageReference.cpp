#include "platform/cloud/StorageReference.h"

#include "platform/cloud/Storage.h"
#include "platform/cloud/StorageTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <filesystem>

namespace platform::cloud {

namespace {

// Copies in steps of `chunk` bytes, posting a progress snapshot after each.
std::optional<platform::Error> copyInChunks(QFile& from, QFile& to, qint64 chunk, StorageTask& task) {
    task.progress()->setTotalUnitCount(from.size());
    qint64 done = 0;
    for (;;) {
        const QByteArray bytes = from.read(chunk);
        if (from.error() != QFileDevice::NoError)
            return storageError(StorageErrorCode::unknown, QStringLiteral("cannot read %1: %2").arg(from.fileName(), from.errorString()));
        if (bytes.isEmpty()) break;
        if (to.write(bytes) != bytes.size())
            return storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(to.fileName(), to.errorString()));
        done += bytes.size();
        task.progress()->setCompletedUnitCount(done);
        task.post({});
    }
    if (!to.flush()) return storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(to.fileName(), to.errorString()));
    return std::nullopt;
}

platform::Error invalidPath(const QString& path) {
    return storageError(StorageErrorCode::invalidArgument, QStringLiteral("not an object path: \"%1\"").arg(path));
}

platform::Error notFound(const QString& path) {
    return storageError(StorageErrorCode::objectNotFound, QStringLiteral("no object at \"%1\"").arg(path));
}

template <class Value>
void fail(const std::shared_ptr<StorageTask>& task, const platform::Completion<std::optional<Value>, std::optional<platform::Error>>& completion,
          const platform::Error& error) {
    task->post({StorageTask::Status::failure, nullptr, std::nullopt, error});
    completion(std::nullopt, error);
}

}  // namespace

StorageReference::StorageReference(std::shared_ptr<Storage> storage, QString path) : storage_(std::move(storage)), path_(std::move(path)) {}

QString StorageReference::name() const { return path_.split('/', Qt::SkipEmptyParts).value(-1); }

QString StorageReference::bucket() const { return storage_->bucket(); }

StorageReference StorageReference::child(const QString& path) const {
    if (path_.isEmpty()) return StorageReference(storage_, path);
    return StorageReference(storage_, path_ + '/' + path);
}

std::shared_ptr<StorageTask> StorageReference::putFile(const QString& localFile, const StorageMetadata& metadata,
                                                       StorageMetadataCompletion completion) const {
    auto task = std::make_shared<StorageTask>(StorageTask::Kind::upload, path_);
    DispatchQueue::global()->async([storage = storage_, path = path_, localFile, stored = metadata, completion, task]() mutable {
        const auto normalized = Storage::normalizedPath(path);
        if (!normalized) return fail(task, completion, invalidPath(path));
        QFile source(localFile);
        if (!source.open(QIODevice::ReadOnly))
            return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("cannot read %1: %2").arg(localFile, source.errorString())));
        const QString partial = storage->newPartialFile();
        QFile target(partial);
        if (!target.open(QIODevice::WriteOnly))
            return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(partial, target.errorString())));
        auto error = copyInChunks(source, target, storage->chunkBytes(), *task);
        target.close();
        if (!error) error = storage->storeObject(*normalized, partial, stored);
        if (error) {
            QFile::remove(partial);
            return fail(task, completion, *error);
        }
        task->post({StorageTask::Status::success, nullptr, stored, std::nullopt});
        completion(stored, std::nullopt);
    });
    return task;
}

void StorageReference::getMetadata(StorageMetadataCompletion completion) const {
    DispatchQueue::global()->async([storage = storage_, path = path_, completion] {
        const auto normalized = Storage::normalizedPath(path);
        if (!normalized) return completion(std::nullopt, invalidPath(path));
        auto metadata = storage->readMetadata(*normalized);
        if (!metadata) return completion(std::nullopt, notFound(path));
        completion(metadata, std::nullopt);
    });
}

std::shared_ptr<StorageTask> StorageReference::write(const QString& localFile, StorageFileCompletion completion) const {
    auto task = std::make_shared<StorageTask>(StorageTask::Kind::download, path_);
    DispatchQueue::global()->async([storage = storage_, path = path_, localFile, completion, task] {
        const auto normalized = Storage::normalizedPath(path);
        if (!normalized) return fail(task, completion, invalidPath(path));
        const auto metadata = storage->readMetadata(*normalized);
        const auto source = storage->openData(*normalized);
        if (!metadata || !source) return fail(task, completion, notFound(path));
        QDir().mkpath(QFileInfo(localFile).absolutePath());
        // Written beside the destination, then moved over it whole.
        const QString partial = localFile + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
        QFile target(partial);
        if (!target.open(QIODevice::WriteOnly))
            return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(localFile, target.errorString())));
        auto error = copyInChunks(*source, target, storage->chunkBytes(), *task);
        target.close();
        if (!error) {
            std::error_code renameError;
            std::filesystem::rename(partial.toStdString(), localFile.toStdString(), renameError);
            if (renameError)
                error = storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(localFile, QString::fromStdString(renameError.message())));
        }
        if (error) {
            QFile::remove(partial);
            return fail(task, completion, *error);
        }
        task->post({StorageTask::Status::success, nullptr, metadata, std::nullopt});
        completion(localFile, std::nullopt);
    });
    return task;
}

void StorageReference::downloadURL(StorageURLCompletion completion) const {
    DispatchQueue::global()->async([storage = storage_, path = path_, completion] {
        const auto normalized = Storage::normalizedPath(path);
        if (!normalized) return completion(std::nullopt, invalidPath(path));
        const auto metadata = storage->readMetadata(*normalized);
        if (!metadata) return completion(std::nullopt, notFound(path));
        if (storage->downloadBaseAddress().isEmpty())
            return completion(std::nullopt, storageError(StorageErrorCode::unknown, QStringLiteral("no service serves the storage")));
        completion(QUrl(storage->downloadAddress(*metadata)), std::nullopt);
    });
}

}  // namespace platform::cloud
