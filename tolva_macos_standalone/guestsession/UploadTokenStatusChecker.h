#pragma once
// The one place that asks the event backend for gallery upload tokens: for
// each upload, and for the launch checks that want to know whether uploads
// to an event's gallery will be accepted. Fresh tokens are kept for two
// minutes per gallery. Each gallery has its own in-flight request and its
// own list of callers waiting for it, so a caller only ever receives the
// outcome of a request for its own gallery. A failed request gives
// `unknown`, never `good`. Completions run on the main queue.

#include "backend/API.h"
#include "guestsession/UploadTokenResponse.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolva {

// Held by its context's slot; a reply after the context has gone finds no one.
class UploadTokenStatusChecker : public std::enable_shared_from_this<UploadTokenStatusChecker> {
public:
    struct UploadTokenStatus {
        enum class Case { bad, good, unknown, notCheckedBecauseOffline };
        Case kind = Case::unknown;
        std::optional<QString> value;  // bad: the reason; good: the token

        static UploadTokenStatus bad(std::optional<QString> reason) { return {Case::bad, std::move(reason)}; }
        static UploadTokenStatus good(std::optional<QString> token) { return {Case::good, std::move(token)}; }
        static UploadTokenStatus unknown() { return {Case::unknown, std::nullopt}; }
        static UploadTokenStatus notCheckedBecauseOffline() { return {Case::notCheckedBecauseOffline, std::nullopt}; }
        // "bad - <reason>", "good(token exists)", "unknown", ...
        QString description() const;
        bool operator==(const UploadTokenStatus&) const = default;
    };

    struct CachedUploadToken {
        QString token;
        QDateTime cachedDate;
    };

    // Status, whether it comes from the backend's answer (or failure), the
    // request's error and the reply.
    using Completion = std::function<void(const UploadTokenStatus& status, bool fromBackend, const std::optional<API::FetcherError>& error,
                                          const std::optional<UploadTokenResponse>& reply)>;

    static constexpr qint64 cacheSeconds = 120;
    static constexpr double requestTimeoutSeconds = 10.0;

    // The current context's checker.
    static UploadTokenStatusChecker& shared();

    void checkStatus(const QString& eventId, Completion completion);
    // force: the caller already holds the gallery's in-flight slot.
    void fetchUploadToken(const QString& tenantId, const QString& galleryId, const QString& deviceId, bool force, Completion completion);

    // True: a request for the gallery is in flight and the completion waits
    // for it. False: the caller now holds the slot and must release it with
    // runQueuedBlocks().
    bool enqueue(const QString& galleryId, Completion completion);
    void runQueuedBlocks(const QString& galleryId, const UploadTokenStatus& status, bool fromBackend,
                         const std::optional<API::FetcherError>& error, const std::optional<UploadTokenResponse>& reply, Completion completion);

    UploadTokenStatus uploadTokenStatus() const;
    void setUploadTokenStatus(const UploadTokenStatus& status);

    // The gallery's token while it is fresh (cached at most 120 s from now).
    std::optional<QString> cachedUploadToken(const QString& galleryId);
    // The current-event coordinator drops the gallery it leaves; sign-out
    // and every change of the signed-in user drop all.
    void removeCachedUploadToken(const QString& galleryId);
    void clearCachedUploadTokens();

private:
    void request(const QString& tenantId, const QString& galleryId, const QString& deviceId, Completion completion);
    void cache(const QString& galleryId, std::optional<QString> token);

    mutable std::mutex queueMutex_;
    QHash<QString, std::vector<Completion>> queuedBlocks_;  // by gallery; present: in flight
    UploadTokenStatus uploadTokenStatus_;
    std::mutex cacheMutex_;
    QHash<QString, CachedUploadToken> cachedUploadTokens_;
};

}  // namespace tolva
