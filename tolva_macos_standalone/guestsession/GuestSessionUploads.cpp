// Uploads and sends of a guest session, its camera-roll copies and its
// share-sheet items.
#include "guestsession/GuestSessionUploads.h"

#include "guestsession/GuestSession.h"

#include "Actions/Core/ActionProcessor.h"
#include "capture/CaptureDiagnostics.h"
#include "guestsession/GuestSessionActions.h"
#include "platform/devices/PhotoLibrary.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/Current.h"
#include "support/ContactMasking.h"
#include "support/WLog.h"

#include <QMap>
#include <QUuid>
#include <atomic>

namespace tolva {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString assetText(const GuestSessionFile& file) { return file.assetId.value_or(QStringLiteral("NONE")); }

// The first answer of a question type that has a value.
std::optional<QString> firstAnswer(const std::optional<DataCollectionResponse>& response, DataCollectionType type) {
    // Null entries are passed over, and the search ends at the first entry of the wanted type.
    if (!response) return std::nullopt;
    for (const auto& answer : response->responses) {
        if (answer && answer->question.type == type) return answer->answer;
    }
    return std::nullopt;
}

}  // namespace

// Photo and AI photo sessions offer originals only if uploadOriginals is set, but collages in any
// case; other capture types offer everything. With uploadOriginals off, a photo and its collage
// yield just the collage. uploadFile() applies the same test, so the two must change together.
bool GuestSessionUploads::offersFile(const GuestSessionFile& file) const {
    using CT = EventSettings::CaptureType;
    if (session_.captureType != CT::photo && session_.captureType != CT::aiPhoto) return true;
    return session_.eventSettings.uploadOriginals || file.isCollage;
}

// Runs in stages: prepare all files in parallel, save them to the camera roll, create the uploads,
// then release the waiting sends. Every stage works on the list copied here, so files added to the
// session later are not part of this run.
void GuestSessionUploads::saveAndUpload() {
    auto held = session_.hold();
    const std::vector<GuestSessionFile::Ptr> files = session_.filesToUpload;
    held.unlock();

    platform::DispatchGroup prepared;
    for (const GuestSessionFile::Ptr& file : files) {
        // Entered before the block is queued; entering inside it could let the group look finished
        // before any preparation had begun.
        prepared.enter();
        platform::DispatchQueue::global()->async([file, prepared]() mutable {
            file->prepareDataForUpload([prepared]() mutable { prepared.leave(); });
        });
    }
    // Held by the later stages, so the session and its uploads member outlive this call.
    auto self = session_.shared_from_this();
    prepared.notify(platform::DispatchQueue::global(), [self, files] {
        WLog("GuestSession saveAndUpload: done preparing, saving and initializing " + QString::number(files.size()) +
             " uploads");
        // Saving comes before uploading because it fills in assetId, which uploadFile() needs for
        // the photo record and for passing on the answer.
        saveFilesToCameraRoll(files, self, [self, files] {
            for (const GuestSessionFile::Ptr& file : files) {
                // The lock covers just this read, since uploadFile() takes it itself. Files that
                // already have an upload are not uploaded twice.
                auto held = self->hold();
                const bool created = file->uploadCreated;
                held.unlock();
                if (!created) self->uploads.uploadFile(file);
            }
            self->uploads.releaseAfterUploads();
        });
    });
}

// Ends the finalisation by leaving group "3". The swap empties pendingSends under the lock, so a
// send is taken by one call only, and one queued again by sendToGuest() lands in the fresh list.
void GuestSessionUploads::releaseAfterUploads() {
    auto held = session_.hold();
    const bool aborted = session_.state == GuestSession::State::done;
    std::vector<GuestSession::PendingSend> sends;
    if (!aborted) sends.swap(session_.pendingSends);
    held.unlock();

    // The finalisation's span ends on every path, also for a session aborted
    // meanwhile, so that waits on the group still finish; after the released
    // sends are queued, so that the session is not done between its uploads
    // and its sends (a send released then would stay pending for good).
    if (aborted) return session_.leaveGroup(QStringLiteral("3"), QStringLiteral("saveAndUpload "));

    // Called without the lock, which sendToGuest() takes for itself.
    for (const GuestSession::PendingSend& send : sends) sendToGuest(send.email, send.phoneNumber, send.showAlertBlock);
    session_.leaveGroup(QStringLiteral("3"), QStringLiteral("saveAndUpload "));
    held.lock();
    // One action is recorded per send, email before phone: a send to a@x and b@x records b@x, one
    // with just a number records an sms, and one with neither records an empty email.
    for (const GuestSession::PendingSend& send : sends) {
        if (!send.email.isEmpty()) session_.completedActions.push_back(GuestActionCompleted::email(send.email.last()));
        else if (send.phoneNumber) session_.completedActions.push_back(GuestActionCompleted::sms(*send.phoneNumber));
        else session_.completedActions.push_back(GuestActionCompleted::email(QString()));
    }
    held.unlock();
    // Posted after unlocking, so that an observer can take the session lock.
    platform::NotificationCenter::defaultCenter().post(GuestSession::fileUploadsCreatedNotification);
}

UploadRequest GuestSessionUploads::uploadRequest(const GuestSessionFile& file, qint64 deviceIdCount) const {
    UploadRequest request;
    request.tenantId = session_.tenantId;
    request.galleryId = session_.galleryId;
    request.filenameNoPathNoExtension = file.filename;
    request.contentType = file.mimeType;
    request.isCollage = file.isCollage;
    request.width = file.width;
    request.height = file.height;
    request.guestSessionUuid = session_.guestSessionUuid;
    request.deviceIdCount = deviceIdCount;
    request.eventName = session_.eventName;
    request.dataCollectionResponse = session_.dataCollectionResponse;
    request.shutterDate = file.shutterDate;
    request.eventId = session_.eventId;
    request.eventIdUser = session_.eventIdUser;
    // Without a session template the field keeps its default, unlike the photo record in
    // uploadFile(), which falls back to the blank one-shot id.
    if (session_.sessionTemplate) request.templateId = session_.sessionTemplate->id;
    request.createdDate = session_.createdDate;
    request.captureType = session_.captureType;
    return request;
}

// Passes a row of checks, records the photo, builds the upload action, notes it on the file and
// runs it. Any early return leaves uploadCreated unset, so sendToGuest() does not count the file
// as uploaded. Must be called without the session lock.
void GuestSessionUploads::uploadFile(const GuestSessionFile::Ptr& file) {
    using CT = EventSettings::CaptureType;
    if (!file) return;
    if (Current::isPreviewMode() || !session_.eventSettings.brismereEnabled) {
        WLog("GuestSession uploadFile(): not uploading file.assetId=" + assetText(*file) +
             " because preview-mode or brismere not enabled");
        return;
    }
    if ((session_.captureType == CT::photo || session_.captureType == CT::aiPhoto) && !session_.eventSettings.uploadOriginals && !file->isCollage) {
        WLog("GuestSession uploadFile(): not uploading file.assetId=" + assetText(*file) +
             " because this photo isn't a collage and uploadOriginals is false");
        return;
    }
    const auto& deviceLookup = GuestSessionActions::deviceIdCount();
    // Asked for only after the checks above, so skipped files request no count. No lookup, or no
    // value from it, ends the upload here.
    const std::optional<qint64> deviceIdCount = deviceLookup ? deviceLookup() : std::nullopt;
    if (!deviceIdCount) {
        WLog("GuestSession uploadFile(), ERROR for file.assetId=" + assetText(*file) +
             " no file.url / deviceIdCount, no-op");
        return;
    }
    WLog("GuestSession uploadFile(), mimeType=" + description(file->mimeType) + " assetId=" +
         file->assetId.value_or(QStringLiteral("NONE, will not call PhotoMediaStore.addObject()")));

    // Only files that were saved to the photo library have an asset id. The record is captured by
    // value because it is added later, on the main queue.
    if (file->assetId) {
        PhotoMediaRecord record;
        record.assetId = *file->assetId;
        record.tenantId = session_.tenantId;
        record.galleryId = session_.galleryId;
        record.templateId = session_.sessionTemplate && session_.sessionTemplate->id ? *session_.sessionTemplate->id
                                                                   : QString::fromLatin1(Template::blankOneShotId);
        record.guestSessionUuid = session_.guestSessionUuid;
        record.isCollage = file->isCollage;
        record.mimeType = file->mimeType;
        platform::DispatchQueue::main()->async([record] {
            if (const auto& add = GuestSessionActions::addPhotoMedia()) add(record);
        });
    }

    const UploadRequest request = uploadRequest(*file, *deviceIdCount);

    // The answer callback must not keep the session alive. If the session has gone when the answer
    // comes, the photo record is not updated either.
    std::weak_ptr<GuestSession> weak = session_.weak_from_this();
    const std::optional<QString> assetId = file->assetId;
    auto sessionUrlReady = [weak, assetId](const UploadAnswer& answer) {
        auto session = weak.lock();
        if (!session) return;
        // The photo record is updated only when the asset id and all three parts of the answer are
        // present.
        if (assetId && answer.sessionId && answer.sessionUrl && answer.mediaId) {
            if (const auto& update = GuestSessionActions::updatePhotoMedia())
                update(*assetId, *answer.sessionId, *answer.sessionUrl, *answer.mediaId);
        }
        auto held = session->hold();
        session->sessionId = answer.sessionId;
        session->sessionUrl = answer.sessionUrl;
        // Taking the block out under the lock makes it run once: with three files uploading, the
        // first answer runs it and the other two find it empty. It runs after unlocking, so it may
        // use the session.
        std::function<void()> ready = std::exchange(session->sessionUrlReadyBlock, nullptr);
        held.unlock();
        if (ready) ready();
    };

    std::shared_ptr<Actions::Action> action;
    const auto& maker = GuestSessionActions::uploadMaker();
    // A file without an upload URL, or an unset maker, leaves the action null and ends in the
    // error below.
    if (file->uploadUrl() && maker) action = maker(request, *file->uploadUrl(), QUuid::createUuid(), sessionUrlReady);
    const auto processor = Actions::ActionProcessor::shared();
    if (!action || !processor) {
        WLog(QStringLiteral("GuestSession mediaProduced: ERROR, Could not init BrismereUploadV2"));
        return;
    }
    // Both fields are set under one lock and before the action runs, so that sendToGuest() never
    // sees a created upload without its action having been stored.
    auto held = session_.hold();
    file->upload = action;
    file->uploadCreated = true;
    held.unlock();
    runKept(processor, action);
}

// The session is done once the action queue has kept the action on disk.
void GuestSessionUploads::runKept(const std::shared_ptr<Actions::ActionProcessor>& processor, const Actions::ActionPtr& action) {
    // Entered before run() and left when the processor answers, with the callback keeping the
    // session alive until then. sendToGuest() calls this while holding the session lock, so
    // nothing added here should take that lock.
    session_.enterGroup(QStringLiteral("5"));
    processor->run(action, [session = session_.shared_from_this()](Actions::ActionProcessor::ActionWillExecuteResult) { session->leaveGroup(QStringLiteral("5")); });
}

// Either builds a send action now or stores the request in pendingSends, which
// releaseAfterUploads() tries again.
void GuestSessionUploads::sendToGuest(QStringList email, std::optional<QString> phoneNumber,
                               std::function<void(SMSFailureReason, QString)> showAlertBlock) {
    WLog("GuestSession sendToGuest(): email=" + maskedEmails(email) +
         ", phoneNumber=" + (phoneNumber ? maskedPhoneNumber(*phoneNumber) : QStringLiteral("none")));
    // Group "4" spans the decision, and runKept() enters "5" before "4" is left, so there is no
    // gap in which the session could count as done.
    session_.enterGroup(QStringLiteral("4"));
    auto held = session_.hold();
    std::vector<GuestSessionFile::Ptr> created;
    for (const GuestSessionFile::Ptr& file : session_.filesToUpload)
        if (file && file->uploadCreated) created.push_back(file);

    // Sending now needs finalised media, uploads enabled and at least one created upload. A
    // finalised session whose uploads are not yet created therefore still stores the send.
    if (session_.state == GuestSession::State::allMediaFinalized && session_.eventSettings.brismereEnabled && !created.empty()) {
        const auto& serverProcess = GuestSessionActions::vivrelServerProcessInitiated();
        const auto processor = Actions::ActionProcessor::shared();
        // Here the request is neither sent nor kept for later, since the server process is already
        // under way.
        if (session_.vivrelProcessor && serverProcess && serverProcess(*session_.vivrelProcessor)) {
            WLog(QStringLiteral("GuestSession sendToGuest(): NOT sending as vivrelProcessor says serverProcessInitiated"));
        } else if (const auto& maker = GuestSessionActions::sendMaker(); maker && processor) {
            SendRequest request;
            request.eventId = session_.eventId;
            request.tenantId = session_.tenantId;
            request.galleryId = session_.galleryId;
            request.sessionId = session_.sessionId;
            request.guestSessionUuid = session_.guestSessionUuid;
            request.email = email;
            request.phoneNumber = phoneNumber;
            if (auto action = maker(request, QUuid::createUuid(), showAlertBlock)) {
                // The send depends on the uploads so that it comes after them. The file refers to
                // its upload weakly, and one that no longer exists adds no dependency.
                for (const GuestSessionFile::Ptr& file : created)
                    if (auto upload = file->upload.lock()) action->addDependency(upload);
                runKept(processor, action);
            }
        }
    } else {
        WLog(QStringLiteral("GuestSession sendToGuest(): will try again later after files are uploaded"));
        session_.pendingSends.push_back(GuestSession::PendingSend{email, phoneNumber, showAlertBlock});
    }
    held.unlock();
    session_.leaveGroup(QStringLiteral("4"));
}

// Sends at most once per session, to the address if there is one and email is enabled, otherwise
// to the phone number if sms is enabled.
void GuestSessionUploads::dataCollectionAutoSend(const Event& event) {
    auto held = session_.hold();
    // Set and read in one step under the lock, so of two concurrent calls only one goes on. A call
    // without a response sets the flag too.
    const bool already = std::exchange(session_.didAutoSend, true);
    const std::optional<DataCollectionResponse> response = session_.dataCollectionResponse;
    held.unlock();
    if (already || !response) return;

    const std::set<QString>& actions = event.settings.actions;
    // Both an answer and the matching event action are needed: with an address given but only
    // "sms" enabled, the phone number is tried next.
    if (auto address = firstAnswer(response, DataCollectionType::email); address && actions.count("email")) {
        WLog(QStringLiteral("GuestSession: data collection auto-send email case"));
        sendToGuest({*address}, std::nullopt, nullptr);
        // Locked again only now, because sendToGuest() takes the lock itself.
        held.lock();
        session_.completedActions.push_back(GuestActionCompleted::email(*address));
        held.unlock();
        return;
    }
    if (auto number = firstAnswer(response, DataCollectionType::phoneNumber); number && actions.count("sms")) {
        WLog(QStringLiteral("GuestSession: data collection auto-send sms case"));
        sendToGuest({}, *number, nullptr);
        held.lock();
        session_.completedActions.push_back(GuestActionCompleted::sms(*number));
    }
}

// Copies what it needs under the lock, then looks in falling order of priority: waiting sends,
// completed sends, collected answers. A waiting sms thus wins over a completed email.
std::optional<QString> GuestSessionUploads::currentSendTarget() {
    const std::shared_ptr<GuestSession> s = Current::guestSession();
    if (!s) return std::nullopt;
    auto held = s->hold();
    const std::vector<GuestSession::PendingSend> pending = s->pendingSends;
    // The earlier round's actions come first, so its email is found before one from the current
    // round.
    std::vector<GuestActionCompleted> done = s->takeMoreData ? s->takeMoreData->completedActions
                                                             : std::vector<GuestActionCompleted>{};
    done.insert(done.end(), s->completedActions.begin(), s->completedActions.end());
    const std::optional<DataCollectionResponse> response = s->dataCollectionResponse;
    held.unlock();

    for (const GuestSession::PendingSend& send : pending)
        if (!send.email.isEmpty()) return send.email.first();
    for (const GuestSession::PendingSend& send : pending)
        if (send.phoneNumber) return send.phoneNumber;
    for (const auto& action : done)
        if (action.kind == GuestActionCompleted::Kind::email) return action.value;
    for (const auto& action : done)
        if (action.kind == GuestActionCompleted::Kind::sms) return action.value;
    // Among the collected answers the phone number comes before the email, the reverse of the
    // order used for sends.
    if (auto number = firstAnswer(response, DataCollectionType::phoneNumber)) return number;
    return firstAnswer(response, DataCollectionType::email);
}

// Adds the files to the photo library and writes the resulting asset ids back to them. The
// completion runs on the caller's thread when saving is disabled, otherwise on a global queue, and
// also after an error. The owner may be null; it is used only for its lock.
void GuestSessionUploads::saveFilesToCameraRoll(std::vector<GuestSessionFile::Ptr> files,
                                         std::shared_ptr<GuestSession> owner,
                                         std::function<void()> completion) {
    const auto device = Current::deviceSettings();
    const auto global = Current::deviceSettingsGlobal();
    bool disabled = false;
    // The device's own setting wins whenever it is set, even to false: device false with global
    // true still saves.
    if (device && device->cameraRollDisabled) disabled = *device->cameraRollDisabled;
    else if (global && global->cameraRollDisabled) disabled = *global->cameraRollDisabled;
    crashLog("GuestSession saveFilesToCameraRoll(), isDisabled=" + boolText(disabled));
    if (disabled) {
        if (completion) completion();
        return;
    }
    std::vector<GuestSessionFile::Ptr> kept;
    for (const GuestSessionFile::Ptr& file : files)
        if (file && !file->doNotSaveToCameraRoll.value_or(false)) kept.push_back(file);
    const std::optional<QString> eventAlbum = Current::eventAlbum();
    const std::optional<QString> templatesAlbum = Current::templatesOnlyAlbum();

    // The change block runs on the library's queue (kept for the process),
    // the answer off it.
    platform::processQueue(QStringLiteral("PhotoLibrary.changes"))->async([kept, owner, completion, eventAlbum, templatesAlbum]() mutable {
        platform::PhotoLibrary& library = platform::PhotoLibrary::shared();
        // Keyed by raw pointer, which stays valid because both blocks hold the files through kept.
        QMap<GuestSessionFile*, QString> placeholders;
        std::optional<QString> error;
        for (const GuestSessionFile::Ptr& file : kept) {
            const std::optional<QUrl> source = file->uploadUrl();
            if (!source) continue;
            // Albums are used only if both names exist; with just one, files are added with an
            // empty album name.
            const bool albums = eventAlbum && templatesAlbum;
            QString why;
            const std::optional<QString> asset =
                library.addAsset(source->toLocalFile(), albums ? *eventAlbum : QString(), &why);
            // The first failure ends the loop, and ids are written back only if there was none. If
            // the second of three files fails, the third is not tried and even the first gets no
            // assetId.
            if (!asset) {
                error = why;
                break;
            }
            placeholders.insert(file.get(), *asset);
            // A collage is added a second time for the templates album. That second id is not
            // kept; the file's assetId comes from the first addition.
            if (albums && file->isCollage && !library.addAsset(source->toLocalFile(), *templatesAlbum, &why)) {
                error = why;
                break;
            }
        }
        platform::DispatchQueue::global()->async([kept, owner, completion, placeholders, error]() mutable {
            crashLog(QStringLiteral("GuestSession saveFilesToCameraRoll completionBlock, calledCompletion=false"));
            if (!error) {
                // Optional because there may be no owner to lock. Its scope closes before the
                // completion runs, as saveAndUpload()'s completion takes the lock itself.
                std::optional<GuestSession::Lock> held;
                if (owner) held.emplace(owner->hold());
                for (const GuestSessionFile::Ptr& file : kept) {
                    auto it = placeholders.find(file.get());
                    if (it != placeholders.end()) file->assetId = it.value();
                }
            } else {
                WLog("GuestSession mediaProduced: ERROR could not save media to Camera Roll - " + *error);
                crashLog(QStringLiteral("error saving media to camera roll:"));
                crashRecordError(platform::Error(QStringLiteral("PhotoLibrary"), -1, *error));
            }
            if (completion) completion();
        });
    });
}

// Gathers the files off the caller's thread and delivers the items on the main queue. The
// completion must be set, as it is called unchecked.
void GuestSessionUploads::shareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) {
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global()->async([self, completion = std::move(completion)] {
        auto held = self->hold();
        // Files from the earlier round come before the current ones, and offersFile() then filters
        // both by this session's settings.
        std::vector<GuestSessionFile::Ptr> files =
            self->takeMoreData ? self->takeMoreData->filesToUpload : std::vector<GuestSessionFile::Ptr>{};
        files.insert(files.end(), self->filesToUpload.begin(), self->filesToUpload.end());
        held.unlock();
        std::vector<std::shared_ptr<DataItemSource>> items;
        for (const GuestSessionFile::Ptr& file : files) {
            if (!file || !self->uploads.offersFile(*file)) continue;
            items.push_back(std::make_shared<DataItemSource>(std::nullopt, file->url, typeIdentifier(file->mimeType)));
        }
        platform::DispatchQueue::main()->async([completion, items] { completion(items); });
    });
}

}  // namespace tolva
