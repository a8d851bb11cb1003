/*
 * Finds out whether uploads for an event are allowed and hands the result to everyone waiting.
 * checkStatus() queues the completion, settles what it can locally and otherwise sends one
 * request. Every path ends in finish(), which empties the queue onto the main queue. `inFlight_`
 * keeps a second request from starting, and the latest result stays in uploadTokenStatus.
 */
#include "session/UploadTokenStatusChecker.h"

#include "app/Reachability.h"
#include "backend/APITolvaEvents.h"
#include "model/DeviceSettingsOwner.h"
#include "model/Event.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tolva {

UploadTokenStatusChecker& UploadTokenStatusChecker::shared() { return contextSlot<UploadTokenStatusChecker>(); }

void UploadTokenStatusChecker::checkStatus(const QString& eventId, Completion completion) {
    // Queued before the in-flight test, so a caller arriving during a request is answered along
    // with the first one. An empty completion is allowed and just triggers the check.
    if (completion) waiting_.push_back(std::move(completion));
    if (inFlight_) return;

    const auto it = Event::cache().constFind(eventId);
    const std::optional<QString> deviceId = DeviceSettingsOwner::deviceId();
    if (it == Event::cache().constEnd() || !it->tenantId || !it->galleryId || !deviceId) {
        WLog(QStringLiteral("UploadTokenStatusChecker: missing event, tenant, gallery or device"));
        finish(uploadTokenStatus, false);
        return;
    }
    const std::optional<bool> online = onlineState ? onlineState() : Reachability::shared().state();
    // An online state that is not known yet counts as offline, so no request is sent.
    if (!online.value_or(false)) {
        uploadTokenStatus = UploadTokenStatus::notCheckedBecauseOffline();
        finish(uploadTokenStatus, false);
        return;
    }
    if (!it->settings.brismereEnabled) {
        uploadTokenStatus = UploadTokenStatus::good(std::nullopt);
        finish(uploadTokenStatus, false);
        return;
    }

    // Set only once a request is certain; the early returns above leave it false, so the next call
    // checks afresh.
    inFlight_ = true;
    APITolvaEvents& api = client ? client() : APITolvaEvents::shared();
    const auto input = API::EndpointInput::make(QStringList{*deviceId},
                                                API::QueryItems{{QStringLiteral("tenantId"), *it->tenantId},
                                                                {QStringLiteral("galleryId"), *it->galleryId}});
    // A pointer is copied into the callback, which may run after this method has returned.
    APITolvaEvents* apiPtr = &api;
    api.fetch(APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::uploadToken, *input),
              [this, apiPtr](const API::Preparation& prepared) {
                  apiPtr->performFetch(prepared, [this](const std::optional<QByteArray>& body,
                                                        const std::optional<API::FetcherError>& error) {
                      // Cleared before finish(), so a completion that calls checkStatus() can
                      // start a new request.
                      inFlight_ = false;
                      using Case = API::FetcherError::Case;
                      if (!error) {
                          // A body that is absent or not a JSON object yields an empty string
                          // here, and the status is then good with no token.
                          const QString token = QJsonDocument::fromJson(body.value_or(QByteArray())).object().value("uploadToken").toString();
                          uploadTokenStatus = UploadTokenStatus::good(token.isEmpty() ? std::nullopt : std::optional(token));
                          finish(uploadTokenStatus, true);
                          return;
                      }
                      switch (error->kind) {
                      // These kinds count as a refusal and carry the reason along. Any kind not
                      // listed falls to the default and is reported as unknown, so a new kind of
                      // refusal must be added here.
                      case Case::accessDenied403:
                      case Case::badInputError400:
                      case Case::notFoundError404:
                      case Case::serverConflict409:
                      case Case::methodNotAllowed405:
                          uploadTokenStatus = UploadTokenStatus::bad(error->reason);
                          finish(uploadTokenStatus, true);
                          return;
                      default:
                          WLog(QStringLiteral("UploadTokenStatusChecker: check failed, status unknown"));
                          uploadTokenStatus = UploadTokenStatus::unknown();
                          finish(uploadTokenStatus, false);
                          return;
                      }
                  });
              });
}

void UploadTokenStatusChecker::finish(const UploadTokenStatus& status, bool fromBackend) {
    std::vector<Completion> completions;
    // Swapping empties the member first, so each completion runs once and one added later waits
    // for the next result.
    completions.swap(waiting_);
    // Running later on the main queue means completions never run inside checkStatus(), even on
    // the early returns. The status is copied because the member may change before the block runs.
    platform::DispatchQueue::main()->async([completions, status, fromBackend] {
        for (const Completion& c : completions) c(status, fromBackend);
    });
}

}  // namespace tolva
