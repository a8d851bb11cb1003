/*
 * Finds out whether a gallery accepts uploads, and with which token, from the cache or by a
 * backend request that waiting callers share. checkStatus() starts from an event and
 * fetchUploadToken() from known ids. The first caller for a gallery takes its slot through
 * enqueue(), later ones join its list, and runQueuedBlocks() frees the slot and answers them
 * together. A path that holds a slot has to end there, or the gallery's callers keep waiting.
 * queueMutex_ guards the lists and the latest status, cacheMutex_ the tokens.
 */
#include "guestsession/UploadTokenStatusChecker.h"

#include "services/Reachability.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "model/Event.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"

namespace tolva {

namespace {

QString printed(const std::optional<API::FetcherError>& error) {
    if (!error) return QStringLiteral("nil");
    return QStringLiteral("FetcherError(%1)").arg(int(error->kind));
}

}  // namespace

QString UploadTokenStatusChecker::UploadTokenStatus::description() const {
    switch (kind) {
    case Case::bad: return QStringLiteral("bad - ") + value.value_or(QStringLiteral("n/a"));
    // Tells that a token exists but does not print it, so the text can be logged without the
    // token.
    case Case::good: return value ? QStringLiteral("good(token exists)") : QStringLiteral("good(no token)");
    case Case::unknown: return QStringLiteral("unknown");
    case Case::notCheckedBecauseOffline: return QStringLiteral("notCheckedBecauseOffline");
    }
    return {};
}

UploadTokenStatusChecker& UploadTokenStatusChecker::shared() { return contextSlot<UploadTokenStatusChecker>(); }

bool UploadTokenStatusChecker::enqueue(const QString& galleryId, Completion completion) {
    std::lock_guard lock(queueMutex_);
    const auto found = queuedBlocks_.find(galleryId);
    if (found == queuedBlocks_.end()) {
        // The empty list marks the slot as taken. The first caller's completion is not stored, so
        // that caller has to keep it and pass it to runQueuedBlocks() itself.
        queuedBlocks_.insert(galleryId, {});
        return false;
    }
    found->push_back(std::move(completion));
    WLog("UploadTokenStatusChecker in-flight, queued, queue length now " + QString::number(found->size()));
    return true;
}

void UploadTokenStatusChecker::runQueuedBlocks(const QString& galleryId, const UploadTokenStatus& status, bool fromBackend,
                                               const std::optional<API::FetcherError>& error, const std::optional<UploadTokenResponse>& reply,
                                               Completion completion) {
    std::vector<Completion> blocks;
    {
        std::lock_guard lock(queueMutex_);
        // Taking the list also removes the key, which frees the slot: a caller arriving from now
        // on starts a new round instead of joining a list that is already being answered.
        blocks = queuedBlocks_.take(galleryId);
    }
    blocks.push_back(std::move(completion));
    WLog("UploadTokenStatusChecker executing " + QString::number(blocks.size()) + " blocks");
    // The completions run later and outside the lock, so one of them may call the checker again
    // without blocking on queueMutex_.
    platform::DispatchQueue::main()->async([blocks = std::move(blocks), status, fromBackend, error, reply] {
        for (const auto& block : blocks)
            if (block) block(status, fromBackend, error, reply);
    });
}

UploadTokenStatusChecker::UploadTokenStatus UploadTokenStatusChecker::uploadTokenStatus() const {
    std::lock_guard lock(queueMutex_);
    return uploadTokenStatus_;
}

// One status serves all galleries; the latest outcome replaces the one before. The function takes
// queueMutex_ itself, so it must not be called with that mutex held.
void UploadTokenStatusChecker::setUploadTokenStatus(const UploadTokenStatus& status) {
    std::lock_guard lock(queueMutex_);
    uploadTokenStatus_ = status;
}

std::optional<QString> UploadTokenStatusChecker::cachedUploadToken(const QString& galleryId) {
    std::lock_guard lock(cacheMutex_);
    const auto found = cachedUploadTokens_.find(galleryId);
    if (found == cachedUploadTokens_.end()) return std::nullopt;
    const qint64 age = found->cachedDate.secsTo(platform::Clock::shared().currentDate());
    // The absolute value also drops a token whose date lies in the future after the clock was set
    // back. An age of 120 seconds still counts as fresh, 121 does not, and neither does -600.
    if (std::abs(age) <= cacheSeconds) return found->token;
    cachedUploadTokens_.erase(found);
    return std::nullopt;
}

void UploadTokenStatusChecker::removeCachedUploadToken(const QString& galleryId) {
    std::lock_guard lock(cacheMutex_);
    cachedUploadTokens_.remove(galleryId);
}

void UploadTokenStatusChecker::clearCachedUploadTokens() {
    std::lock_guard lock(cacheMutex_);
    cachedUploadTokens_.clear();
}

void UploadTokenStatusChecker::cache(const QString& galleryId, std::optional<QString> token) {
    // This has to come before the lock below, because removeCachedUploadToken() locks the same
    // non-recursive mutex.
    if (!token) return removeCachedUploadToken(galleryId);
    std::lock_guard lock(cacheMutex_);
    cachedUploadTokens_.insert(galleryId, {*token, platform::Clock::shared().currentDate()});
}

void UploadTokenStatusChecker::fetchUploadToken(const QString& tenantId, const QString& galleryId, const QString& deviceId, bool force,
                                                Completion completion) {
    // With force the caller is already in the slot; queueing it again would make it wait for
    // itself. Otherwise enqueue() gets a copy, as the completion is still needed below when the
    // slot was free.
    if (!force && enqueue(galleryId, completion)) return;
    if (const auto token = cachedUploadToken(galleryId)) {
        const auto status = UploadTokenStatus::good(*token);
        setUploadTokenStatus(status);
        return runQueuedBlocks(galleryId, status, false, std::nullopt, std::nullopt, std::move(completion));
    }
    request(tenantId, galleryId, deviceId, std::move(completion));
}

void UploadTokenStatusChecker::request(const QString& tenantId, const QString& galleryId, const QString& deviceId, Completion completion) {
    const API::QueryItems query{{"tenantId", tenantId},
                                {"galleryId", galleryId},
                                {"deviceIdiom", QString::number(platform::ui::ScreenMetrics::isPad() ? 1 : 0)}};
    auto finish = ifAlive(this, [this, galleryId, completion](const std::optional<UploadTokenResponse>& reply,
                                                              const std::optional<API::FetcherError>& error) {
        if (error) WLog("UploadTokenStatusChecker: error fetching uploadToken - " + printed(error));
        if (!reply) {
            // A failed request tells nothing about the gallery.
            const auto status = UploadTokenStatus::unknown();
            setUploadTokenStatus(status);
            // The old token goes too, so the next call asks the backend again.
            cache(galleryId, std::nullopt);
            return runQueuedBlocks(galleryId, status, true, error, std::nullopt, completion);
        }
        // This only adds a log line; the status below depends on the token alone. A kind is found
        // only when there is an error text, so reading the text here is valid.
        if (const auto kind = UploadTokenResponse::errorKind(reply->error);
            kind == UploadTokenResponse::ErrorKind::failFinal || kind == UploadTokenResponse::ErrorKind::failRetry)
            WLog("UploadStatusChecker: fetched uploadToken gave us a known error - " + *reply->error);
        // A reply without a token is bad whatever its error says, and with no reason either it
        // prints as "bad - n/a".
        const auto status = reply->uploadToken ? UploadTokenStatus::good(reply->uploadToken) : UploadTokenStatus::bad(reply->reason);
        setUploadTokenStatus(status);
        // The token is cached before the slot is freed, so a caller that comes right after finds
        // it and sends no second request. A reply without a token clears the entry.
        cache(galleryId, reply->uploadToken);
        runQueuedBlocks(galleryId, status, true, error, reply, completion);
    });
    auto& client = APITolvaEvents::shared();
    const auto input = API::EndpointInput::make(QStringList{deviceId}, query);
    if (!input) {
        const std::optional<API::FetcherError> error = API::FetcherError::Case::badInputCouldNotMakeAPICall;
        // Going through finish frees the slot and answers the waiting callers with unknown, just
        // as a failed request does.
        return finish(std::nullopt, error);
    }
    client.fetch(APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::uploadToken, *input),
                 [&client, finish](const API::Preparation& prepared) { client.fetchDecoded<UploadTokenResponse>(prepared, requestTimeoutSeconds, finish); });
}

void UploadTokenStatusChecker::checkStatus(const QString& eventId, Completion completion) {
    const auto event = Event::cache().value(eventId);
    const auto& device = AccountSessionManager::shared().device();
    // value() gives a default event for an unknown id, hence the separate contains(). Without an
    // event, its ids or a device there is nothing to ask, so the caller gets the latest status and
    // no slot is taken.
    if (!Event::cache().contains(eventId) || !event.tenantId || !event.galleryId || !device) {
        const auto status = uploadTokenStatus();
        platform::DispatchQueue::main()->async([completion, status] { completion(status, false, std::nullopt, std::nullopt); });
        return;
    }
    const QString galleryId = *event.galleryId;
    // The slot is taken before the checks below, so each of them has to answer through
    // runQueuedBlocks().
    if (enqueue(galleryId, completion)) return;
    if (!Reachability::shared().isOnline()) {
        setUploadTokenStatus(UploadTokenStatus::notCheckedBecauseOffline());
        return runQueuedBlocks(galleryId, UploadTokenStatus::notCheckedBecauseOffline(), false, std::nullopt, std::nullopt, std::move(completion));
    }
    // With this setting off no token is needed: the answer is good with no token, and neither
    // cache nor backend is asked.
    if (!event.settings.brismereEnabled) {
        setUploadTokenStatus(UploadTokenStatus::good(std::nullopt));
        return runQueuedBlocks(galleryId, UploadTokenStatus::good(std::nullopt), false, std::nullopt, std::nullopt, std::move(completion));
    }
    fetchUploadToken(*event.tenantId, galleryId, device->id, true, std::move(completion));
}

}  // namespace tolva
