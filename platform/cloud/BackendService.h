#pragma once
// The event backend's HTTP service on loopback: answers the endpoints the
// program's event backend client calls, from and into the embedded store
// that the program's listeners watch. Every request must carry a valid
// identity token of the event project, bare, in "Authorization"; success is
// always 200 with a JSON body, so that clients never see 201 or 204. It also
// serves the dashboard's small pages (sign-up finishing, event creation,
// account deletion) for a web token, and "/online.txt" ("1") without a
// token for the program's online check. It serves the download addresses
// of the given object storages ("/v0/b/<bucket>/o/<path>?alt=media&token=")
// to whoever holds the object's download token. The gallery endpoints take
// the gallery project's identity token and an "Idempotency-Key" header: a
// repeated key of the same caller and operation is applied once, and answered
// with the first success's answer, also after a restart (the answers are
// kept in the gallery store); the key with another operation answers 422. It also answers a gallery's document with its web
// address, and counts the requests to process a gallery's media. Runs on threads of its own.
//
// Served by libmicrohttpd: connections are handled by a few polling threads
// without a thread per connection, so slow clients hold no worker. A
// request is refused before its body is read when it lacks the endpoint's
// token, packs its body (Content-Encoding) or declares a body over the
// endpoint's cap; chunked bodies are counted as they arrive. Heads are
// capped in size and header count, must be complete within a deadline of
// the platform clock, and each client address has a connection cap; a body
// must keep coming (bodyDeadlineSeconds). Two lengths, a length beside a
// transfer coding and any coding but chunked are refused (400) and the
// connection closed. TLS is 1.2 or 1.3 with forward-secret AEAD suites only.
// Stored files are served with "nosniff", a closed content security policy
// and, unless an image or a video, as an attachment.
//
// Memory: apart from the stores' own, what callers can make the service
// hold is bounded by these options: change streams by
// changeStreamBudgetBytes (plus a fair share each), bodies in memory by
// maxBodyBytes per request on each of workerThreads (objects go to disk),
// query answers by a page (StoreRoutes.h) per worker thread, and each
// connection's buffers by 64 KiB: at the defaults about 450 MiB over idle
// at worst (bench/backend/ServiceLoadBench.cpp measures the loads).

#include "platform/cloud/AiPortraitJobs.h"
#include "platform/cloud/MailRelay.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::cloud {

class Storage;
class Store;

class BackendService {
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        int port = 0;  // 0: any free port
        QString eventProjectID;
        // The gallery backend whose custom and upload tokens the service
        // hands out; empty: none handed out.
        QString galleryProjectID;
        std::shared_ptr<Store> store;  // the event project's store
        // Object storages whose download addresses are served.
        std::vector<std::shared_ptr<Storage>> storages;
        // The gallery backend's store and object storage, for the gallery
        // endpoints (announced uploads, failed-upload reports, sends);
        // without them those endpoints answer 503.
        std::shared_ptr<Store> galleryStore;
        std::shared_ptr<Storage> galleryStorage;
        // The text-message service's refusal for a number ("notAMobileNumber",
        // ...); none: the message is sent.
        std::function<std::optional<QString>(const QString& phoneNumber)> smsFailureReason;
        // The SMTP relay that e-mail sends go out through; none: they are only kept.
        std::optional<MailRelaySettings> mailRelay;
        // How each AI portrait job goes; none: short wait, success.
        AiPortraitJobs::Scripter aiJobScript;
        // Request bodies above this are refused (413); no more is held in
        // memory for one request.
        size_t maxBodyBytes = 4 * 1024 * 1024;
        // An uploaded object's bytes at most (a guest's movie is more than a
        // request body); written to a partial file of its storage as they
        // come, never held in memory.
        size_t maxObjectBytes = 64 * 1024 * 1024;
        // A request's head (request line and headers) must be in within this.
        double headDeadlineSeconds = 10;
        // A body must grow by minBodyBytesPerDeadline within each
        // bodyDeadlineSeconds, or be complete, or its connection ends (a slow
        // link passes, a dripped body does not).
        double bodyDeadlineSeconds = 20;
        size_t minBodyBytesPerDeadline = 16 * 1024;
        // Connections from one client address; more are closed at accept.
        // Kiosks and guests' phones behind one NAT address share it: 200
        // clients with two connections each fit.
        unsigned maxConnectionsPerAddress = 512;
        // Threads that poll the connections and run the handlers.
        unsigned workerThreads = 8;
        // HTTPS with this certificate and key (PEM); empty: plain HTTP,
        // where tokens and passwords are refused off loopback.
        QByteArray tlsCertificatePem;
        QByteArray tlsKeyPem;
        // Unread bytes a change stream may hold before its client is dropped
        // (a resume whose replay is larger starts with a reset).
        size_t changeStreamCapBytes = 4 * 1024 * 1024;
        // Unread bytes over all change streams: past it, a stream holding
        // more than a fair share is dropped.
        size_t changeStreamBudgetBytes = 64 * 1024 * 1024;
        // Change streams held per user (of a project) and in all; a new one
        // over either closes the oldest (in all: of the user holding the
        // most), whose client is told (ChangeFeed.h). A kiosk holds one per
        // project: 32 kiosks may share an operator's account.
        size_t maxStreamsPerUser = 32;
        size_t maxStreams = 1024;
        // Documents in one page of a query's answer.
        int queryPageDocuments = 500;
        // Sessions in one page of a gallery's session list.
        int sessionListPageSize = 50;
        // Whether anyone may make an account (sign-up); without it only the
        // accounts already there (seeded) sign in.
        bool signUpOpen = true;
    };

    // Collection of the operators' account documents ("users-v1/<uid>").
    static constexpr const char* usersCollection = "users-v1";
    // The guest session uuid of a send that names its session id instead.
    static constexpr const char* remoteSessionUuid = "remoteSessionDontUseThisValue";
    // The page's message that finishes a sign-up.
    static constexpr const char* signupFinishedValue = "signup-finish-2023-10";
    static constexpr int webTokenLifetimeSeconds = 600;
    // How long an "Idempotency-Key" is kept. A kiosk retries an action while
    // its queue runs, after at most a day or two offline; a week covers that
    // with room and bounds the records. A retry after it is applied again,
    // which the ids derived from the operation keep from duplicating anything.
    static constexpr qint64 idempotencyRecordAgeSeconds = 7 * 24 * 3600;

    explicit BackendService(Options options);
    ~BackendService();

    // Binds and starts serving; false when the address cannot be bound.
    bool start();
    void stop();
    int port() const;
    // "http://host:port", or "https://" when serving TLS.
    QString baseAddress() const;
    // The address guests on the network reach the service at (the address
    // of its session pages); none when it listens on loopback only.
    std::optional<QString> networkAddress() const;
    // Change streams open now.
    size_t openStreams() const;

    BackendService(const BackendService&) = delete;
    BackendService& operator=(const BackendService&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform::cloud
