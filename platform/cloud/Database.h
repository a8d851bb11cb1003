#pragma once
// The document database of one app. Every database over the same file
// shares one store: one SQLite connection on one serial queue. Completions
// and listeners run on the main queue (the Qt application must exist).

#include "platform/cloud/CollectionReference.h"
#include "platform/cloud/DocumentReference.h"

#include <memory>

namespace platform::cloud {

class CloudApp;
class DocumentSource;
class Store;

class Database : public std::enable_shared_from_this<Database> {
public:
    // The database of the default app (null when it is not configured).
    static std::shared_ptr<Database> database();
    // The database of the given app, one per app, made on first use.
    static std::shared_ptr<Database> database(const std::shared_ptr<CloudApp>& app);

    CollectionReference collection(const QString& collectionPath);
    DocumentReference document(const QString& documentPath);

    // The app, while it is configured or held elsewhere.
    std::shared_ptr<CloudApp> app() const { return app_.lock(); }
    // The store behind this database (for this folder's implementation);
    // null when the documents come from a backend service.
    const std::shared_ptr<Store>& store() const { return store_; }
    // Where the documents come from: the store, or the app's service.
    const std::shared_ptr<DocumentSource>& source() const { return source_; }

    Database(std::shared_ptr<CloudApp> app, std::shared_ptr<Store> store);
    Database(std::shared_ptr<CloudApp> app, std::shared_ptr<DocumentSource> remote);
    ~Database();

private:
    std::weak_ptr<CloudApp> app_;
    std::shared_ptr<Store> store_;
    std::shared_ptr<DocumentSource> source_;
};

}  // namespace platform::cloud
