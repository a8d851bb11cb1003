#pragma once
// The backend service's document store and sign-in, for programs on other
// machines (or processes) whose store is the service's. Per project (the
// event project, and the gallery project when there is one):
//
//   GET  /store-v1/<project>/documents/<path>   {"document": {...} | null, "at": position}
//   POST /store-v1/<project>/query  {"query"}   {"documents": [...], "at": position, "more": true?}
//                                               a page at most (queryPageDocuments, about
//                                               maxQueryPageBytes); "more": the rest follows
//                                               the page's last document
//   POST /store-v1/<project>/write  {"writes", "batch"}  {} once all are applied, in
//                                               order; a batch id seen before is not applied again
//   POST /storage-v1/<project>/b/<bucket>/o/<path>  the object's bytes, its metadata
//        ({"contentType", "customMetadata": [[key, value], ...]}) in "Object-Metadata"
//        (base64url JSON)                           the stored object's metadata
//   GET  /storage-v1/<project>/b/<bucket>/o/<path>  the object's metadata
//   GET  /store-v1/<project>/changes            server-sent events (ChangeFeed.h), from
//                                               "Last-Event-ID" or ?after=
//   POST /auth-v1/<project>/signIn  {"email", "password"}
//   POST /auth-v1/<project>/signUp  {"email", "password"}
//   POST /auth-v1/<project>/signInWithCustomToken  {"token"}
//        each: {"uid", "email", "idToken", "refreshToken", "expiresIn"}
//   POST /auth-v1/<project>/token   {"refreshToken"}  {"idToken", "expiresIn"}
//   POST /auth-v1/<project>/accountExists  {"email"}  {"exists"}
//
// Store routes take the project's identity token. A caller reads and writes
// "users-v1/<its uid>/..." only and "tenants-v1/<tenant>/..." only for its
// own tenants; the service's own records are not served. Object storage:
// the event project's callers write its storages, the gallery project's
// callers the gallery storage under their own tenants only. A store failure
// answers 400 (invalid argument), 404, 409 or 500 with {"error", "code",
// "reason"}. Sign-in is throttled per account (AuthAccounts) and per client
// address: past freeFailuresPerAddress failures an address waits, doubling
// up to maxAddressWaitMs, and is answered 429 meanwhile.

#include "platform/cloud/BackendRoutes.h"

#include <functional>
#include <memory>

namespace platform::cloud {

class StoreRoutes {
public:
    static constexpr int freeFailuresPerAddress = 10;
    static constexpr qint64 firstAddressWaitMs = 1000;
    static constexpr qint64 maxAddressWaitMs = 15 * 60 * 1000;
    // Addresses remembered at most (the oldest forgotten first).
    static constexpr int maxAddresses = 10000;
    static constexpr qint64 refreshTokenLifetimeSeconds = 30 * 24 * 3600;
    // Unread bytes a change stream holds for a client before dropping it.
    static constexpr size_t defaultStreamCapBytes = 4 * 1024 * 1024;
    static constexpr const char* objectMetadataHeader = "Object-Metadata";
    // A query answer stops at the first document past this.
    static constexpr size_t maxQueryPageBytes = 4 * 1024 * 1024;

    // The gallery tenants the user owns.
    using TenantsOf = std::function<QStringList(const QString& uid, const QString& email)>;
    StoreRoutes(BackendRoutes& routes, const BackendService::Options& options, TenantsOf tenantsOf);
    ~StoreRoutes();

    // Whether the request carries a password (it goes over TLS only, as tokens).
    static bool carriesPassword(const BackendRoutes::Request& head);

    void setStreamCap(size_t bytes);
    size_t openStreams() const;
    // Ends every change stream (the service stops).
    void endStreams();

    StoreRoutes(const StoreRoutes&) = delete;
    StoreRoutes& operator=(const StoreRoutes&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform::cloud
