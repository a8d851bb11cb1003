#pragma once
// Loads a seed file into an empty project: one operator account with a
// fresh random password, its account document and the documents the seed
// lists, the gallery backend's documents it lists (when a gallery store is
// given) and its files, copied into the project's object storage. Every
// "$UID" inside a text of the seed becomes the new uid.
//
//   {"account": {"email": "..."},
//    "user": {fields of the account document; its "brismereTenants" go into
//             the service's membership record "memberships-v1/<uid>"},
//    "documents": [{"path": "events-v1/seed-event", "data": {...}}, ...],
//    "galleryDocuments": [{"path": "tenants-v1/t/galleries/g", "data": {...}}, ...],
//    "files": [{"path": "object/path.png", "file": "beside-the-seed.png", "contentType": "image/png"}, ...]}

#include <QString>
#include <memory>

namespace platform::cloud {

class Store;

struct SeedResult {
    bool ok = false;
    // On success the account's e-mail address and password, for the
    // operator to read; else why nothing was loaded.
    QString message;
    QString uid;
    QString email;
    QString password;
};

SeedResult loadSeed(const QString& seedFile, const QString& projectID, const QString& galleryProjectID,
                    const std::shared_ptr<Store>& store, const std::shared_ptr<Store>& galleryStore = {});

}  // namespace platform::cloud
