/*
 * Hands out one Database per app and picks where its documents come from: a local Store when the
 * options name no service address, otherwise a RemoteStore. The app keeps the Database, which is
 * built on the first request and returned on later ones. References made here carry a shared
 * pointer back to it, so it has to be owned by a shared_ptr.
 */
#include "platform/cloud/Database.h"

#include "platform/cloud/Auth.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/Snapshots.h"
#include "platform/cloud/Store.h"

namespace platform::cloud {

// The app owns its database, so app_ is weak to avoid a cycle. Here store_ and source_ are the
// same object.
Database::Database(std::shared_ptr<CloudApp> app, std::shared_ptr<Store> store) : app_(app), store_(store), source_(std::move(store)) {}

Database::Database(std::shared_ptr<CloudApp> app, std::shared_ptr<DocumentSource> remote) : app_(app), source_(std::move(remote)) {}

Database::~Database() = default;

std::shared_ptr<Database> Database::database() {
    auto app = CloudApp::instance();
    return app ? database(app) : nullptr;
}

std::shared_ptr<Database> Database::database(const std::shared_ptr<CloudApp>& app) {
    if (!app) return nullptr;
    // Held over both the check and the creation, so two threads asking at once cannot each build a
    // database.
    std::lock_guard lock(app->databaseMutex_);
    if (app->database_) return app->database_;
    const CloudOptions& options = app->options();
    if (options.serviceAddress.isEmpty()) {
        app->database_ = std::make_shared<Database>(app, Store::open(app->databaseFilePath()));
    } else {
        // The documents are the service's, read with the signed-in user's
        // token; its kept writes and local copy live beside the app's file.
        std::weak_ptr<Auth> auth = Auth::auth(app);
        QString copy = app->databaseFilePath();
        // Swaps the last 7 characters, so the path must end in ".sqlite": "app.sqlite" becomes
        // "app.remote.sqlite". sizeof counts the terminating zero, hence the - 1.
        copy.replace(copy.size() - int(sizeof(".sqlite") - 1), int(sizeof(".sqlite") - 1), QStringLiteral(".remote.sqlite"));
        // The callback asks for the token anew on each call and gives none once the Auth object is
        // gone.
        auto remote = RemoteStore::open({options.serviceAddress, options.projectID, ServiceClient::pinFileFor(options.serviceAddress), [auth] {
                                             const auto a = auth.lock();
                                             return a ? a->idTokenNow() : std::nullopt;
                                         }},
                                        copy);
        app->database_ = std::make_shared<Database>(app, std::static_pointer_cast<DocumentSource>(remote));
    }
    return app->database_;
}

CollectionReference Database::collection(const QString& collectionPath) {
    return CollectionReference(shared_from_this(), Snapshots::splitPath(collectionPath));
}

DocumentReference Database::document(const QString& documentPath) {
    return DocumentReference(shared_from_this(), Snapshots::splitPath(documentPath));
}

}  // namespace platform::cloud
