/*
 * Connects the program to the action queue. install() only fills function slots; the queue's
 * settings are applied later, when the start-up slot runs and calls start(). From then on the
 * library can ask this delegate for an operation queue and for actions rebuilt from stored bytes,
 * where the type picks the rebuilder. The same install() gives the guest session its makers for
 * upload and send actions, so new ones are of the same classes as restored ones.
 */
#include "guestsession/ActionDelegate.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionQueues.h"
#include "Actions/Core/ActionSerializer.h"
#include "Actions/Core/TestAction.h"
#include "services/Reachability.h"
#include "assets/PhotoMediaStore.h"
#include "services/ServiceSeams.h"
#include "backend/AccountSessionSeams.h"
#include "backend/APIBrismere.h"
#include "guestsession/BrismereSendV2.h"
#include "guestsession/BrismereUploadV2.h"
#include "guestsession/GuestSessionActions.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "support/ContactMasking.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tolva {

namespace {

// One delegate per context slot, made along with the slot and held by a shared_ptr, which start()
// relies on.
struct Slot {
    std::shared_ptr<ActionDelegate> delegate = std::make_shared<ActionDelegate>();
};

QString jsonError(const QJsonParseError& error) { return error.errorString(); }

// Stored upload data is an object with an "input" and an "output" part. Without a usable input
// there is no action; a missing or unreadable output is only logged, and the upload is rebuilt
// without it.
Actions::ActionPtr rebuildUpload(const QByteArray& data, const QUuid& uuid) {
    using Input = BrismereUploadV2::Input;
    using Output = BrismereUploadV2::Output;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        WLog("ActionDelegate ERROR: serialization of upload data failed with error - " + jsonError(error));
        return nullptr;
    }
    const QJsonObject stored = doc.object();
    const QJsonValue inputJSON = stored.value("input");
    // An array passes this test but not the decode below, so it is logged as a failed decode
    // rather than as missing input.
    if (stored.isEmpty() || !(inputJSON.isObject() || inputJSON.isArray())) {
        WLog("ActionDelegate ERROR: inputJSON failed, uuid=" + Actions::uuidText(uuid));
        return nullptr;
    }
    const auto input = inputJSON.isObject() ? Input::fromJson(inputJSON.toObject()) : std::nullopt;
    if (!input) {
        WLog("ActionDelegate ERROR: json decode of input failed with error - the input is not an upload input");
        return nullptr;
    }
    std::optional<Output> output;
    const QJsonValue outputJSON = stored.value("output");
    // A missing key reads as an undefined value, which is neither object nor array, so it lands
    // here.
    if (!outputJSON.isObject() && !outputJSON.isArray()) {
        WLog("ActionDelegate ERROR: outputJSON failed, uuid=" + Actions::uuidText(uuid) + ", *IGNORING");
    } else if (!(output = outputJSON.isObject() ? Output::fromJson(outputJSON.toObject()) : std::nullopt)) {
        WLog("ActionDelegate ERROR: json decode of outputJSONData failed with error - the output is not an upload output, *IGNORING*");
    }
    WLog("ActionDelegate deserialize: BrismereUploadV2, g=" + input->galleryId + ", filenameNoExt=" + input->filenameNoPathNoExtension +
         ", contentType=" + rawValue(input->contentType) + ", guestSessionUuid=" + input->guestSessionUuid);
    return std::make_shared<BrismereUploadV2>(*input, output, uuid);
}

// Send data is the input object itself, with no "input" wrapper and no stored output, unlike an
// upload.
Actions::ActionPtr rebuildSend(const QByteArray& data, const QUuid& uuid) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Data that does not parse gives a null document, so this one test covers both broken JSON and
    // JSON of the wrong shape; the parse error only picks the log text.
    const auto input = doc.isObject() ? BrismereSendV2::Input::fromJson(doc.object()) : std::nullopt;
    if (!input) {
        WLog("ActionDelegate ERROR: json decode of send action data failed with error - " +
             (error.error != QJsonParseError::NoError ? jsonError(error) : QStringLiteral("the data is not a send input")));
        return nullptr;
    }
    // Guests' contacts reach the log masked.
    WLog("ActionDelegate deserialize: BrismereSendV2, g=" + input->galleryId + ", s=" + input->sessionId.value_or("none") +
         ", guestSessionUuid=" + input->guestSessionUuid + ", emails=" + maskedEmails(input->email.value_or(QStringList{})) +
         ", phone=" + (input->phoneNumber ? maskedPhoneNumber(*input->phoneNumber) : QStringLiteral("none")));
    return std::make_shared<BrismereSendV2>(*input, uuid);
}

}  // namespace

std::shared_ptr<ActionDelegate> ActionDelegate::shared() { return contextSlot<Slot>().delegate; }

ActionDelegate::ActionDelegate()
    : defaultQueue_(std::make_shared<platform::OperationQueue>(QStringLiteral("defaultQueue"))),
      throttler_(platform::DispatchQueue::global(), dataChangeThrottleSeconds, Throttler::IntervalBehavior::waitUntilEnd) {}

// Cannot be part of the constructor: shared_from_this() works only once a shared_ptr owns the
// object.
void ActionDelegate::start() {
    Actions::ActionSerializer::setPrefixTerminator(QChar('|'));
    Actions::ActionSerializer::shared()->setDelegate(shared_from_this());
    Actions::ActionQueues::shared()->setDelegate(shared_from_this());
    // With no processor the retry interval is not set, while the two delegates above are still
    // registered.
    if (const auto processor = Actions::ActionProcessor::shared()) processor->setRetryIntervalPerAction(retryIntervalSeconds);
}

platform::OperationQueuePtr ActionDelegate::operationQueue(const Actions::ActionPtr&) { return defaultQueue_; }

// Gets the type, bytes and uuid of a stored action. The uuid is passed on unchanged, so the
// rebuilt action keeps its identity; null tells the caller that nothing could be made.
Actions::ActionPtr ActionDelegate::deserialize(Actions::Action::Types type, const QByteArray& data, const QUuid& uuid) {
    if (type == BrismereUploadV2::Input::kind) return rebuildUpload(data, uuid);
    if (type == BrismereSendV2::Input::kind) return rebuildSend(data, uuid);
    if (type == Actions::ActionInput::TestAction::testKind) {
        const auto doc = QJsonDocument::fromJson(data);
        const auto input = doc.isObject() ? Actions::ActionInput::TestAction::fromJson(doc.object()) : std::nullopt;
        if (!input) return nullptr;
        return std::make_shared<Actions::TestAction>(*input, uuid);
    }
    WLog("ActionDelegate: error unknown action type = " + QString::number(Actions::rawValue(type)));
    return nullptr;
}

// Carries no detail of the change: a burst of calls ends in one reachabilityChanged(), and the
// processor is looked up only when that runs.
void ActionDelegate::firebaseDataDidChange() {
    throttler_.throttle([] {
        WLog("ActionDelegate firebaseDataDidChange - calling reachabilityChanged");
        if (const auto processor = Actions::ActionProcessor::shared()) processor->reachabilityChanged();
    });
}

void ActionDelegate::install() {
    // The reachability check and the log function are in place before start() registers the
    // delegate, so both are ready when the queue first turns to it.
    ServiceSeams::shared().actionDelegateInstall = [] {
        if (const auto processor = Actions::ActionProcessor::shared())
            processor->setReachability([](Actions::ActionProcessor::ReachabilityReply reply) {
                // The check is posted to the main queue, so the processor's call returns at once
                // and the answer arrives later through reply.
                platform::DispatchQueue::main()->async([reply] { Reachability::shared().checkOnlineForActionQueue(reply); });
            });
        Actions::Action::setLogFunction([](const QString& line) { WLog(line); });
        shared()->start();
    };
    auto& account = AccountSessionSeams::shared();
    account.setBrismereToken = [](const std::optional<QString>& token) { APIBrismere::shared().setBrismereToken(token); };
    account.brismereSignIn = [] { APIBrismere::shared().signIn(); };
    account.clearUploadTokenCache = [] { UploadTokenStatusChecker::shared().clearCachedUploadTokens(); };

    // Photo-library copies of guest media are remembered with their gallery session.
    GuestSessionActions::addPhotoMedia() = [](const PhotoMediaRecord& r) {
        PhotoMediaStore::shared().addObject(r.assetId, r.tenantId, r.galleryId, r.templateId, r.guestSessionUuid,
                                            r.isCollage, r.mimeType);
    };
    GuestSessionActions::updatePhotoMedia() = [](const QString& assetId, const QString& sessionId,
                                                 const QString& sessionUrl, const QString& mediaId) {
        PhotoMediaStore::shared().updatePhotoMedia(assetId, sessionId, sessionUrl, mediaId);
    };
    GuestSessionActions::uploadMaker() = [](const UploadRequest& r, const QUrl& fileUrl, const QUuid& uuid,
                                            std::function<void(const UploadAnswer&)> sessionUrlReady) -> Actions::ActionPtr {
        const BrismereUploadV2::Input input(r);
        auto action = BrismereUploadV2::make(input, fileUrl.toLocalFile(), uuid);
        // The callback is optional, and make() may give null; the block is attached only when both
        // are there, and a null action is returned as it is.
        if (action && sessionUrlReady)
            action->setSessionUrlReadyBlock([sessionUrlReady](const BrismereUploadV2::Output& out) {
                sessionUrlReady({out.sessionId, out.sessionUrl, out.mediaId});
            });
        return action;
    };
    GuestSessionActions::sendMaker() = [](const SendRequest& r, const QUuid& uuid, GuestSessionActions::AlertBlock alert) -> Actions::ActionPtr {
        BrismereSendV2::Input input;
        input.eventId = r.eventId;
        input.tenantId = r.tenantId;
        input.galleryId = r.galleryId;
        input.sessionId = r.sessionId;
        input.guestSessionUuid = r.guestSessionUuid;
        // An empty list leaves email unset, so toJson() writes no "email" key.
        if (!r.email.isEmpty()) input.email = r.email;
        input.phoneNumber = r.phoneNumber;
        auto action = std::make_shared<BrismereSendV2>(input, uuid);
        if (alert) action->setShowAlertBlock([alert](SMSFailureReason reason, const QString& phone) { alert(reason, phone); });
        return action;
    };
}

}  // namespace tolva
