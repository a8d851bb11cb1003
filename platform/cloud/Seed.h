#pragma once
// Loads a seed file into an empty project: one operator account with a
// fresh random password, its account document and the documents the seed
// lists. Every "$UID" inside a text of the seed becomes the new uid.
//
//   {"account": {"email": "..."},
//    "user": {fields of the account document},
//    "documents": [{"path": "events-v1/seed-event", "data": {...}}, ...]}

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
                    const std::shared_ptr<Store>& store);

}  // namespace platform::cloud
