#pragma once
// Writing one record back to its document. The record type provides
// `typeName`, `static database()`, `encode()`, an optional `id`, optional
// `createdDate` and `modifiedDate` timestamps, and `pathToCollection` and
// `mergeFields` (each a stored field or a computed member function).

#include "platform/cloud/Database.h"
#include "platform/cloud/SetOptions.h"
#include "platform/cloud/Snapshots.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/WLog.h"

#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace tolva {

using PersistCompletion = std::function<void(const std::optional<QString>& id)>;

// The collection at `path` in `database`. Without a database (its backend
// app not configured) every read of the reference reports that error.
inline platform::cloud::CollectionReference collectionIn(const std::shared_ptr<platform::cloud::Database>& database,
                                                         const QString& path) {
    if (database) return database->collection(path);
    return platform::cloud::CollectionReference(nullptr, platform::cloud::Snapshots::splitPath(path));
}

namespace detail {
template <class T>
std::optional<QString> pathToCollectionOf(const T& record) {
    if constexpr (requires { record.pathToCollection(); }) return record.pathToCollection();
    else return record.pathToCollection;
}

template <class T>
std::optional<QStringList> mergeFieldsOf(const T& record) {
    if constexpr (requires { record.mergeFields(); }) return record.mergeFields();
    else return record.mergeFields;
}

inline void completeLater(const PersistCompletion& completion, const std::optional<QString>& id) {
    if (completion) platform::DispatchQueue::main()->async([completion, id] { completion(id); });
}
}  // namespace detail

// Merges the record into its document (only `mergeFields` when set). The
// written copy's modifiedDate is now; its createdDate is the record's own when
// keepCreatedDate is set, else none. The completion runs on the main queue
// with the id once the write has been handed to the database (none when
// nothing was written: no id, path or database); a later write failure is
// logged and handed to `written`, which runs on the main queue once the
// write has ended (never when nothing was written). The cache is not changed.
template <class T>
void persistChanges(const T& record, bool keepCreatedDate, PersistCompletion completion = {},
                    platform::cloud::WriteCompletion written = {}) {
    const QString prefix = QStringLiteral("FirebaseBackedObject<") + QLatin1String(T::typeName);
    const std::optional<QString> path = detail::pathToCollectionOf(record);
    if (!record.id || !path) {
        WLog(prefix + "> persistChanges() - error, missing id or path");
        detail::completeLater(completion, std::nullopt);
        return;
    }
    const std::shared_ptr<platform::cloud::Database> database = T::database();
    if (!database) {
        WLog(prefix + "> persistChanges() - error, no database");
        detail::completeLater(completion, std::nullopt);
        return;
    }
    WLog(prefix + "> persistChanges()");

    T copy = record;
    if (!keepCreatedDate) copy.createdDate = std::nullopt;
    const QDateTime now = platform::Clock::shared().currentDate().toUTC();
    copy.modifiedDate = QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch(), Qt::UTC);

    QVariantMap data;
    try {
        data = copy.encode();
    } catch (const std::exception& e) {
        WLog(prefix + "> persistChanges: ERROR encoding object - " + QString::fromUtf8(e.what()));
        detail::completeLater(completion, std::nullopt);
        return;
    }

    platform::cloud::SetOptions options = platform::cloud::SetOptions::merge();
    if (const std::optional<QStringList> fields = detail::mergeFieldsOf(record)) {
        QList<platform::cloud::FieldPath> paths;
        for (const QString& f : *fields) paths.append(platform::cloud::FieldPath(QStringList{f}));
        options = platform::cloud::SetOptions::mergeFields(paths);
    }
    // A record that follows its document is told of its own writes.
    if constexpr (requires { T::localWriteStarted(); }) T::localWriteStarted();
    database->collection(*path).document(*record.id).setData(data, options, [prefix, written](const auto& error) {
        if (error) WLog(prefix + "> persistChanges: ERROR on setData - " + error->localizedDescription());
        if constexpr (requires { T::localWriteEnded(); }) T::localWriteEnded();
        if (written) written(error);
    });
    detail::completeLater(completion, record.id);
}

}  // namespace tolva
