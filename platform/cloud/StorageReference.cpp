/*
 * Carries out uploads, downloads and metadata lookups for one object path, either in the storage's
 * folder or at the backend service that storage->remote() names. The transfer and lookup methods
 * return at once; a block on the global queue normalises the path, picks folder or service, does
 * the blocking work and reports through the completion. Transfers also post snapshots to a
 * StorageTask, the last being a success or failure posted before the completion is called. The
 * blocks hold copies of the shared storage and the path, so a StorageReference may go away while
 * they run.
 */
#include "platform/cloud/StorageReference.h"

#include "platform/cloud/BackendService.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StorageTask.h"
#include "platform/cloud/StoreRoutes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <unistd.h>
#include <filesystem>

namespace platform::cloud {

namespace {

// Copies in steps of `chunk` bytes, posting a progress snapshot after each.
std::optional<platform::Error> copyInChunks(QIODevice& from, QFile& to, qint64 chunk, StorageTask& task) {
    task.progress()->setTotalUnitCount(from.size());
    qint64 done = 0;
    for (;;) {
        // With the default chunk of 262144 bytes, an object of 600000 bytes goes in steps of
        // 262144, 262144 and 75712, and the snapshots show 262144, 524288 and 600000. An empty
        // object ends at the first read, without a snapshot.
        const QByteArray bytes = from.read(chunk);
        // An empty read means the end or a failure; atEnd tells them apart, so a source that stops
        // early is not taken for complete.
        if (bytes.isEmpty() && !from.atEnd())
            return storageError(StorageErrorCode::unknown, QStringLiteral("cannot read the object: %1").arg(from.errorString()));
        if (bytes.isEmpty()) break;
        if (to.write(bytes) != bytes.size())
            return storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(to.fileName(), to.errorString()));
        done += bytes.size();
        task.progress()->setCompletedUnitCount(done);
        task.post({});
    }
    // QFile buffers its writes, so a full disk may show only here, after the last write has seemed
    // to succeed.
    if (!to.flush()) return storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(to.fileName(), to.errorString()));
    return std::nullopt;
}

platform::Error invalidPath(const QString& path) {
    return storageError(StorageErrorCode::invalidArgument, QStringLiteral("not an object path: \"%1\"").arg(path));
}

platform::Error notFound(const QString& path) {
    return storageError(StorageErrorCode::objectNotFound, QStringLiteral("no object at \"%1\"").arg(path));
}

// The object's address at the service that holds the storage.
std::string objectRoute(const Storage& storage, const Storage::Remote& remote, const QString& path) {
    // The slashes of the path are escaped as well, so the object stays one segment of the route:
    // a/b.jpg becomes a%2Fb.jpg.
    return "/storage-v1/" + remote.projectID.toStdString() + "/b/" + QUrl::toPercentEncoding(storage.bucket()).toStdString() + "/o/" +
           QUrl::toPercentEncoding(path).toStdString();
}

// Maps an answer to an error, or to null for status 200. A transport error comes first, as there
// is then no status to go by. 404 and 400 become the same errors that the folder side gives, so
// callers need not know where the objects are kept.
std::optional<platform::Error> remoteFailure(const ServiceClient::Reply& reply, const QString& path) {
    if (reply.error) return storageError(StorageErrorCode::unknown, reply.error->localizedDescription());
    if (reply.status == 200) return std::nullopt;
    if (reply.status == 404) return notFound(path);
    if (reply.status == 400) return invalidPath(path);
    // A body that is not a JSON object gives an empty reason, and trimmed drops the space it would
    // leave at the end.
    const QString reason = QJsonDocument::fromJson(reply.body).object().value("reason").toString();
    return storageError(StorageErrorCode::unknown, QStringLiteral("the backend service answered %1 %2").arg(reply.status).arg(reason).trimmed());
}

// The stored object's metadata at the service.
std::pair<std::optional<StorageMetadata>, std::optional<platform::Error>> remoteMetadata(const Storage& storage, const Storage::Remote& remote,
                                                                                         const QString& path) {
    ServiceClient client({remote.address, remote.pinFile, remote.timeoutSeconds});
    // The token is asked for anew with each request; having none is passed on as an empty string.
    const auto reply = client.request("GET", objectRoute(storage, remote, path), {}, remote.token ? remote.token().value_or(QString()) : QString());
    if (auto error = remoteFailure(reply, path)) return {std::nullopt, error};
    auto metadata = StorageMetadata::fromJson(QJsonDocument::fromJson(reply.body).object());
    if (!metadata) return {std::nullopt, storageError(StorageErrorCode::unknown, QStringLiteral("malformed answer"))};
    return {metadata, std::nullopt};
}

// Ends a transfer that failed: observers and completion get the same error. The callers return
// right after it, since a task ends with one such snapshot.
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

// The pieces are only joined. Extra slashes and refused pieces are dealt with when a method
// normalises the path, so a bad path shows up there and not here.
StorageReference StorageReference::child(const QString& path) const {
    if (path_.isEmpty()) return StorageReference(storage_, path);
    return StorageReference(storage_, path_ + '/' + path);
}

std::shared_ptr<StorageTask> StorageReference::putFile(const QString& localFile, const StorageMetadata& metadata,
                                                       StorageMetadataCompletion completion) const {
    auto task = std::make_shared<StorageTask>(StorageTask::Kind::upload, path_);
    // The block is mutable because storeObject completes stored in place, and that completed copy
    // is what the observers and the completion receive.
    DispatchQueue::global()->async([storage = storage_, path = path_, localFile, stored = metadata, completion, task]() mutable {
        const auto normalized = Storage::normalizedPath(path);
        if (!normalized) return fail(task, completion, invalidPath(path));
        QFile source(localFile);
        if (!source.open(QIODevice::ReadOnly))
            return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("cannot read %1: %2").arg(localFile, source.errorString())));
        if (const auto remote = storage->remote()) {
            // Checked before reading, because this way holds the whole object in memory. The limit
            // is the default of BackendService::Options.
            if (source.size() > qint64(BackendService::Options().maxObjectBytes))
                return fail(task, completion, storageError(StorageErrorCode::invalidArgument, QStringLiteral("%1 is too large to upload").arg(localFile)));
            const QByteArray bytes = source.readAll();
            // readAll returns what it got before a failure, so without this check a file cut short
            // could be uploaded as whole.
            if (source.error() != QFileDevice::NoError)
                return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("cannot read %1: %2").arg(localFile, source.errorString())));
            task->progress()->setTotalUnitCount(bytes.size());
            QJsonArray custom;
            for (const auto& [key, value] : stored.customMetadata) custom.append(QJsonArray{key, value});
            // Type and custom metadata travel in a request header, which cannot carry arbitrary
            // text; compact JSON in URL-safe Base64 leaves plain ASCII without line breaks. The
            // pairs keep the list form that StorageMetadata::toJson uses.
            const QByteArray described = QJsonDocument(QJsonObject{{"contentType", stored.contentType}, {"customMetadata", custom}})
                                             .toJson(QJsonDocument::Compact)
                                             .toBase64(QByteArray::Base64UrlEncoding);
            ServiceClient client({remote->address, remote->pinFile, remote->timeoutSeconds});
            const auto reply = client.request("POST", objectRoute(*storage, *remote, *normalized), bytes, remote->token ? remote->token().value_or(QString()) : QString(),
                                              {{StoreRoutes::objectMetadataHeader, described.toStdString()}});
            if (auto error = remoteFailure(reply, path)) return fail(task, completion, *error);
            const auto answer = StorageMetadata::fromJson(QJsonDocument::fromJson(reply.body).object());
            if (!answer) return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("malformed answer")));
            // The body goes out in one request, so there is a single progress snapshot, at the
            // full size, after the service has accepted the object.
            task->progress()->setCompletedUnitCount(bytes.size());
            task->post({});
            task->post({StorageTask::Status::success, nullptr, answer, std::nullopt});
            return completion(answer, std::nullopt);
        }
        const QString partial = storage->newPartialFile();
        // Held (locked) until it is stored, so that a cleaning service leaves it.
        QFile target;
        const int fd = Storage::createPartialFile(partial);
        // A successful open hands the descriptor to target, which closes it; after a failed one it
        // is still ours to close.
        if (fd < 0 || !target.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0) ::close(fd);
            return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1").arg(partial)));
        }
        auto error = copyInChunks(source, target, storage->chunkBytes(), *task);
        if (!error && !target.flush()) error = storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1").arg(partial));
        if (!error) error = storage->storeObject(*normalized, partial, stored);
        // Closed only after storeObject, because the lock lasts as long as the descriptor is open.
        target.close();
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
        if (const auto remote = storage->remote()) {
            const auto [metadata, error] = remoteMetadata(*storage, *remote, *normalized);
            return completion(metadata, error);
        }
        // Absent and unreadable metadata look alike here: readMetadata gives null for both, and
        // both are answered as not found.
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
        std::optional<StorageMetadata> metadata;
        std::unique_ptr<QIODevice> source;
        if (const auto remote = storage->remote()) {
            // The object's bytes from the service, by its download address.
            auto [found, error] = remoteMetadata(*storage, *remote, *normalized);
            if (error) return fail(task, completion, *error);
            ServiceClient client({remote->address, remote->pinFile, remote->timeoutSeconds});
            const QUrl address(storage->downloadAddress(*found));
            // The download address carries the object's own token, so remote->token is not used.
            // FullyEncoded keeps escapes as they are: decoded, an escaped slash would split the
            // path.
            const auto reply = client.request("GET", (address.path(QUrl::FullyEncoded) + '?' + address.query(QUrl::FullyEncoded)).toStdString(), {}, {});
            if (auto failure = remoteFailure(reply, path)) return fail(task, completion, *failure);
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(reply.body);
            buffer->open(QIODevice::ReadOnly);
            metadata = found;
            source = std::move(buffer);
        } else {
            metadata = storage->readMetadata(*normalized);
            source = storage->openData(*normalized);
        }
        // A null gets this far on the folder side only; metadata whose data file cannot be opened
        // counts as not found too.
        if (!metadata || !source) return fail(task, completion, notFound(path));
        QDir().mkpath(QFileInfo(localFile).absolutePath());
        // Written beside the destination, then moved over it whole.
        const QString partial = localFile + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
        QFile target(partial);
        if (!target.open(QIODevice::WriteOnly))
            return fail(task, completion, storageError(StorageErrorCode::unknown, QStringLiteral("cannot write %1: %2").arg(localFile, target.errorString())));
        auto error = copyInChunks(*source, target, storage->chunkBytes(), *task);
        // Closed before the rename, so that the file is complete when it appears under its final
        // name.
        target.close();
        if (!error) {
            std::error_code renameError;
            // The partial file lies in the destination's folder, so the rename stays on one file
            // system and replaces an existing file in one step. The error_code form reports a
            // failure without throwing out of the block.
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
        std::optional<StorageMetadata> metadata;
        if (const auto remote = storage->remote()) {
            auto [found, error] = remoteMetadata(*storage, *remote, *normalized);
            if (error) return completion(std::nullopt, error);
            metadata = found;
        } else {
            metadata = storage->readMetadata(*normalized);
        }
        if (!metadata) return completion(std::nullopt, notFound(path));
        // An address needs a serving host; until one is set, even a stored object gets an error
        // here instead of an unusable address.
        if (storage->downloadBaseAddress().isEmpty())
            return completion(std::nullopt, storageError(StorageErrorCode::unknown, QStringLiteral("no service serves the storage")));
        completion(QUrl(storage->downloadAddress(*metadata)), std::nullopt);
    });
}

}  // namespace platform::cloud
