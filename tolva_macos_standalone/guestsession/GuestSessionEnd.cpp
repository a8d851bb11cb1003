// The end of a guest's capture (the session finalised, its montage and
// collage made, then saved and uploaded), the end of the session and the
// waits for it.

#include "guestsession/GuestSession.h"

#include "capture/CaptureDiagnostics.h"
#include "capture/CurrentCamera.h"
#include "guestsession/GuestSessionSeams.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <atomic>

namespace tolva {

namespace {

// Decides by MIME type alone, so a collage image counts as a still here just like a photo.
bool isStill(const GuestSessionFile::Ptr& file) { return imageMimeTypes.contains(file->mimeType); }

}  // namespace

GuestSession::State GuestSession::currentState() {
    const auto held = hold();
    return state;
}

// Runs in two halves: this one fixes the file list and the file numbers under the lock, then
// finalise() does the slow work on a background queue. The group is entered before that hop, so a
// finishWhenDrained() called right afterwards has to wait for the finalisation.
void GuestSession::allMediaIsFinal(std::function<void()> sessionUrlReady, std::function<void()> completion) {
    enterGroup(QStringLiteral("3"));
    // Intake tasks may register files meanwhile: the list is counted, pruned
    // and read in one hold of the lock.
    std::vector<GuestSessionFile::Ptr> stills;
    auto held = hold();
    WLog(QStringLiteral("GuestSession allMediaIsFinal() on main, filesToUpload.count=") +
         QString::number(filesToUpload.size()));
    // A gif capture drops its stills from the upload list first, so the loop below finds none and
    // no montage number is taken.
    if (captureType == EventSettings::CaptureType::gif)
        std::erase_if(filesToUpload, [](const GuestSessionFile::Ptr& file) { return isStill(file); });
    for (const GuestSessionFile::Ptr& file : filesToUpload)
        if (isStill(file)) stills.push_back(file);
    std::optional<qint64> montageNumber;
    // Numbers are taken while the lock is held so that no other file can get the same one. With
    // the counter at 5 and three photos, the montage gets 5, the collage 6 and the counter ends at
    // 7; with one photo the collage gets 5. The collage number is used up even if no collage is
    // made later.
    if (eventSettings.autoGifFromPhotos && stills.size() >= 2 && captureType != EventSettings::CaptureType::aiPhoto)
        montageNumber = filenameCounter++;
    const qint64 collageNumber = filenameCounter++;
    held.unlock();
    CurrentCamera::remakeCameraIfPortraitEffectEnabled();

    const std::optional<Template> montageTemplate = singlePhotoTemplate();

    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, sessionUrlReady = std::move(sessionUrlReady),
                                              completion = std::move(completion), montageNumber, collageNumber,
                                              montageTemplate, stills = std::move(stills)]() mutable {
        self->finalise(std::move(sessionUrlReady), std::move(completion), montageNumber, collageNumber, montageTemplate,
                       stills);
    });
}

// The lock is taken for short stretches only and released around the processor, the montage and
// the collage work, so intake tasks are not held up meanwhile.
void GuestSession::finalise(std::function<void()> sessionUrlReady, std::function<void()> completion,
                            std::optional<qint64> montageNumber, qint64 collageNumber,
                            const std::optional<Template>& montageTemplate,
                            const std::vector<GuestSessionFile::Ptr>& stills) {
    auto held = hold();
    WLog(QStringLiteral("GuestSession allMediaIsFinal() off main, filesToUpload.count=") +
         QString::number(filesToUpload.size()));
    const std::shared_ptr<VivrelProcessor> vivrel = vivrelProcessor;
    held.unlock();
    if (vivrel) GuestSessionSeams::shared().vivrelAllMediaIsFinal(vivrel);

    held.lock();
    sessionUrlReadyBlock = std::move(sessionUrlReady);
    // Only the first finalisation finds readyForMedia. The check and the change to
    // allMediaFinalized share one hold of the lock, so two racing calls cannot both pass.
    if (state != State::readyForMedia) {
        const State seen = state;
        WLog(QStringLiteral("GuestSession allMediaIsFinal() not expected while in state of ") + rawValue(seen) +
             QStringLiteral(", no-op"));
        held.unlock();
        // Balances the entry made in allMediaIsFinal(). Without it the group would never drain and
        // the session would never reach done.
        leaveGroup(QStringLiteral("3b"));
        if (completion) completion();
        return;
    }
    state = State::allMediaFinalized;
    GuestSessionFile::Ptr montage;
    if (montageNumber) {
        const QString name = guestSessionUuid + QLatin1Char('_') + QString::number(*montageNumber);
        const std::optional<DudidEzorurScene> scene = singleScene() ? singleScene() : selectedScene;
        // The size is zero because the movie has not been rendered yet. With number 5 the file is
        // named by the session's uuid followed by "_5", plus ".mp4" on disk.
        montage = GuestSessionFile::make(folderUrl().resolved(QUrl(name + QStringLiteral(".mp4"))), name, false,
                                         QSizeF(0, 0), MimeType::mp4, std::nullopt,
                                         montageTemplate ? montageTemplate->id : std::nullopt, scene, imageFilter);
        // make() stamps the current time; this replaces it with one second after the last listed
        // file, so 12:00:07 gives 12:00:08 and the montage sorts directly behind that file.
        if (!filesToUpload.empty() && filesToUpload.back()->shutterDate)
            montage->shutterDate = filesToUpload.back()->shutterDate->addSecs(1);
    }
    held.unlock();

    const bool preview = Current::isPreviewMode();
    if (!preview) analyticsEvent(QStringLiteral("contentFinal contentType=") + rawValue(captureType));
    if (montage) {
        GuestSessionSeams::MontageMedia media;
        for (const GuestSessionFile::Ptr& still : stills) media.emplace_back(still, montageStillSeconds);
        std::optional<UploadRequest> upload;
        const auto& deviceLookup = GuestSessionActions::deviceIdCount();
        // The montage gets an upload request only outside preview mode, with the event setting on
        // and a device id known. In the other cases it is still made, with an empty request.
        if (!preview && eventSettings.brismereEnabled)
            if (const std::optional<qint64> device = deviceLookup ? deviceLookup() : std::nullopt)
                upload = uploads.uploadRequest(*montage, *device);
        GuestSessionSeams::shared().makeMontage(shared_from_this(), montage, montageTemplate, media, upload);
    }

    held.lock();
    // Template and file count are copied in one hold, so the decision below uses values that
    // belong together.
    const std::optional<Template> collageTemplate = sessionTemplate;
    const size_t fileCount = filesToUpload.size();
    held.unlock();
    // Without a template, or for an AI photo capture with fewer than two files, there is nothing
    // to compose, and the session goes straight to saving and uploading.
    if (!collageTemplate || (captureType == EventSettings::CaptureType::aiPhoto && fileCount < 2)) {
        if (completion) completion();
        uploads.saveAndUpload();
        return;
    }
    auto self = shared_from_this();
    collage.generateCollageAsync(*collageTemplate, {}, false,
                         [self, completion = std::move(completion), collageNumber,
                          templateId = collageTemplate->id](std::optional<QImage> image) {
                             // The collage must be listed before saveAndUpload() starts, or the
                             // upload would run without it. A failed render arrives here as an
                             // empty image and the remaining steps still run.
                             self->collage.addCollageFile(image, collageNumber, templateId);
                             if (completion) completion();
                             self->uploads.saveAndUpload();
                         });
}


// Records the print count, then picks the way to the end by the state seen on the background
// queue. It returns before the session is done; callers use one of the waits below.
void GuestSession::done() {
    WLog(QStringLiteral("GuestSession done() called..."));
    crashLog(QStringLiteral("guestSession done(), state=") + rawValue(currentState()));
    {
        std::optional<QString> collageAsset;
        auto held = hold();
        for (const GuestSessionFile::Ptr& file : filesToUpload) {
            // The first collage in the list stands for the session. If it has no asset id, no
            // print count is recorded.
            if (file->isCollage) {
                collageAsset = file->assetId;
                break;
            }
        }
        const qint64 prints = printCount;
        held.unlock();
        if (collageAsset) GuestSessionSeams::shared().recordPrintCount(*collageAsset, prints);
    }
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] {
        self->video.cancelPortraitVideoPreparation();
        const State state = self->currentState();

        switch (state) {
        case State::virginal:
        case State::allMediaFinalized:
            self->finishWhenDrained();
            break;
        case State::readyForMedia:
            // Entered by the finalisation before the finish waits for the
            // group, in one main-queue block.
            platform::DispatchQueue::main()->async([self] {
                self->allMediaIsFinal();
                self->finishWhenDrained();
            });
            break;
        // Already finished: opening the lock again lets a waiter through without another finish.
        case State::done:
            self->doneLock.open();
            break;
        }
    });
}

// The notification holds the session alive until the group is empty.
void GuestSession::finishWhenDrained() {
    auto self = shared_from_this();
    guestSessionDispatchGroup.notify(platform::DispatchQueue::global(), [self] {
        WLog(QStringLiteral("GuestSession done() ... finished"));
        crashLog(QStringLiteral("guestSession done(), finish"));
        // The CPU filter pipeline and image contexts hold nothing to reclaim.
        auto held = self->hold();
        // The state changes before the lock opens, because woken waiters check the state at once
        // and would otherwise log an error.
        self->state = State::done;
        held.unlock();
        self->doneLock.open();
    });
}

// Blocks the calling thread for at most blockingWaitSeconds and returns in either case, so a
// return alone does not prove that the session is done.
void GuestSession::waitUntilDoneBlocking() {
    WLog(QStringLiteral("GuestSession waitUntilDoneBlocking()"));
    if (currentState() == State::done) return;
    WLog(QStringLiteral("GuestSession waitUntilDoneBlocking(): waiting..."));
    doneLock.wait(platform::seconds(blockingWaitSeconds));
    if (currentState() != State::done) WLog(QStringLiteral("GuestSession waitUntilDoneBlocking() - ERROR, gave up waiting!"));
    WLog(QStringLiteral("GuestSession waitUntilDoneBlocking(): ...done"));
}

// Completes on the calling thread if the session is done; otherwise whenWaiting runs once and
// waitNow() polls from there.
void GuestSession::waitUntilDone(std::function<void()> whenWaiting, std::function<void()> completion) {
    WLog(QStringLiteral("GuestSession waitUntilDone()"));
    if (currentState() == State::done) {
        if (completion) completion();
        return;
    }
    WLog(QStringLiteral("GuestSession waitUntilDone(): waiting..."));
    if (whenWaiting) whenWaiting();
    waitNow(0, std::move(completion));
}

void GuestSession::whenDone(std::function<void()> whenWaiting, std::function<void()> completion) {
    if (doneLock.isOpen()) {
        if (completion) completion();
        return;
    }
    if (whenWaiting) whenWaiting();
    // The timeout and the opening lock can both call finish, even at the same moment. exchange()
    // returns the previous value, so the first caller sees false and proceeds while the second
    // sees true and stops.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto finish = [once, completion = std::move(completion)] {
        if (once->exchange(true)) return;
        if (completion) platform::DispatchQueue::main()->async(completion);
    };
    // The poll limit of waitNow() serves here as a number of seconds, which matches its steps of
    // one second.
    const auto giveUp = platform::Clock::shared().scheduleAfter(platform::seconds(maxWaitNowCount), [finish] {
        WLog(QStringLiteral("GuestSession whenDone() - ERROR, gave up waiting!"));
        finish();
    });
    doneLock.notify([finish, giveUp] {
        platform::Clock::shared().cancel(giveUp);
        finish();
    });
}

// Checks once a second on the main queue without blocking it. With a limit of 3 the checks fall at
// about 0, 1, 2 and 3 seconds, and the last one gives up. The lock is tested before the limit, so
// an opening during the final second still counts. Completion runs in both cases.
void GuestSession::waitNow(int count, std::function<void()> completion) {
    const QString prefix = QStringLiteral("GuestSession waitNow(count=") + QString::number(count);
    if (doneLock.isOpen()) {
        if (currentState() == State::done)
            WLog(prefix + QStringLiteral("): ...done"));
        else
            WLog(prefix + QStringLiteral(") - ERROR, state != .done"));
        if (completion) completion();
        return;
    }
    if (count >= maxWaitNowCount) {
        WLog(prefix + QStringLiteral(") - ERROR, gave up at max count!"));
        if (completion) completion();
        return;
    }
    auto self = shared_from_this();
    platform::DispatchQueue::main()->asyncAfter(1.0, [self, count, completion = std::move(completion)]() mutable {
        self->waitNow(count + 1, std::move(completion));
    });
}

}  // namespace tolva
