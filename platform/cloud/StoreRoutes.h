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
//   POST /auth-v1/<project>/signInWithCustomToken  {"token"}
//        each: {"uid", "email", "idToken", "refreshToken", "expiresIn"}
//   POST /auth-v1/<project>/signUp  {"email", "password"}  {"accepted": true}, alike
//        whether the address was free (the account is made) or taken (nothing
//        changes): the client then signs in
//   POST /auth-v1/<project>/token   {"refreshToken"}  {"idToken", "expiresIn"}
//   POST /auth-v1/<project>/accountExists  {"email"}  {"exists": null}: the
//        service tells nobody which addresses have accounts
//
// Store routes take the project's identity token. What a caller may read,
// query, listen to, write and delete, documents and objects, is judged by
// AccessRules: a refused read, write or object answers 403, a query or a
// change stream leaves out what the caller may not read (a query with a
// limit that would lose documents to it answers 403). A batch id sent again
// with other writes answers 422 and writes nothing. A store failure
// answers 400 (invalid argument), 404, 409 or 500 with {"error", "code",
// "reason"}. Sign-in is throttled per client address: past
// freeFailuresPerAddress failures an address waits, doubling up to
// maxAddressWaitMs, and is answered 429 meanwhile. It is throttled per
// account when more than freeGuessersPerAccount addresses failed on it: the
// account then waits likewise, except for addresses that signed in to it
// before, so that one guesser never keeps the owner out. Sign-ups are
// limited per client address and in all (429), and refused (403 "signUpOff")
// when the service takes none. Accounts that cannot be read answer 503
// "accountsUnavailable" with the reason, and nothing is written.

#include "platform/cloud/BackendRoutes.h"

#include <functional>
#include <memory>

namespace platform::cloud {

class StoreRoutes {
public:
    static constexpr int freeFailuresPerAddress = 10;
    static constexpr qint64 firstAddressWaitMs = 1000;
    static constexpr qint64 maxAddressWaitMs = 15 * 60 * 1000;
    // Addresses (and accounts) remembered at most (the oldest forgotten first).
    static constexpr int maxAddresses = 10000;
    static constexpr int freeGuessersPerAccount = 5;
    // Sign-ups within signUpWindowMs per client address and in all, coming
    // back evenly over the window.
    static constexpr int signUpsPerAddress = 5;
    static constexpr int signUpsInAll = 30;
    static constexpr qint64 signUpWindowMs = 3600 * 1000;
    static constexpr qint64 refreshTokenLifetimeSeconds = 30 * 24 * 3600;
    // Unread bytes a change stream holds for a client before dropping it.
    static constexpr size_t defaultStreamCapBytes = 4 * 1024 * 1024;
    static constexpr const char* objectMetadataHeader = "Object-Metadata";
    // A query answer stops at the first document past this.
    static constexpr size_t maxQueryPageBytes = 4 * 1024 * 1024;

    StoreRoutes(BackendRoutes& routes, const BackendService::Options& options);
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
