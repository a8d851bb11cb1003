/*
 * Presents a live guest session as a media producer, so that printing and sharing can work on it
 * without knowing the session type. Fields such as the address, the counters and the completed
 * actions are read and written through locked, which holds the session lock for that one access
 * and hands back a copy. Longer work is passed on: print data to the collage, sending to the
 * uploads, finishing to the capture controller and previews to the loader. Their results come back
 * through the completions given to them.
 */
#include "guest/GuestSessionProducer.h"

#include "guest/PreviewLoader.h"
#include "guestsession/CaptureController.h"
#include "guestsession/GuestSession.h"

#include <algorithm>

namespace tolva {

namespace {

// Reads or changes session fields under the session lock.
template <class F>
auto locked(GuestSession& session, F&& f) {
    // The lock is held until f has returned. The plain auto return type yields a value and not a
    // reference, so what the caller gets can be used after the lock is released.
    const auto held = session.hold();
    return f(session);
}

}  // namespace

// Returns null for a null session, because the methods below use the session without checking it.
std::shared_ptr<GuestSessionProducer> GuestSessionProducer::make(std::shared_ptr<GuestSession> session) {
    if (!session) return nullptr;
    return std::make_shared<GuestSessionProducer>(std::move(session));
}

std::optional<Template> GuestSessionProducer::producerTemplate() const {
    return locked(*session_, [](GuestSession& s) { return s.sessionTemplate; });
}

std::optional<QString> GuestSessionProducer::sessionUrl() const {
    return locked(*session_, [](GuestSession& s) { return s.sessionUrl; });
}

qint64 GuestSessionProducer::printCount() const {
    return locked(*session_, [](GuestSession& s) { return s.printCount; });
}

void GuestSessionProducer::setPrintCount(qint64 count) {
    locked(*session_, [count](GuestSession& s) { s.printCount = count; });
}

// Looks for a print among the completed actions, so it turns true with the first addCompletedPrint
// and doesn't depend on the print count.
bool GuestSessionProducer::hasCompletedPrint() const {
    return locked(*session_, [](GuestSession& s) {
        return std::ranges::any_of(s.completedActions,
                                   [](const GuestActionCompleted& a) { return a.kind == GuestActionCompleted::Kind::print; });
    });
}

void GuestSessionProducer::addCompletedPrint() {
    locked(*session_, [](GuestSession& s) { s.completedActions.push_back(GuestActionCompleted::of(GuestActionCompleted::Kind::print)); });
}

// Just the two still photo types count as printable; for other capture types the automatic print
// is skipped.
bool GuestSessionProducer::mediaIsPrintable() const {
    return session_->captureType == EventSettings::CaptureType::photo ||
           session_->captureType == EventSettings::CaptureType::aiPhoto;
}

void GuestSessionProducer::generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                                             std::optional<platform::Image> qrCode, PrintDataCompletion completion) {
    session_->collage.generatePrintData(insets, std::move(printer), std::move(qrCode), std::move(completion));
}

// Returns a copy, which lets a waiting print keep the block already installed and call it from its
// own.
std::function<void()> GuestSessionProducer::sessionUrlReadyBlock() const {
    return locked(*session_, [](GuestSession& s) { return s.sessionUrlReadyBlock; });
}

void GuestSessionProducer::setSessionUrlReadyBlock(std::function<void()> block) {
    locked(*session_, [&block](GuestSession& s) { s.sessionUrlReadyBlock = std::move(block); });
}

bool GuestSessionProducer::showTakeMore() const { return session_->showTakeMore; }

std::vector<GuestActionCompleted> GuestSessionProducer::completedActions() const {
    return locked(*session_, [](GuestSession& s) { return s.completedActions; });
}

void GuestSessionProducer::appendCompletedAction(const GuestActionCompleted& action) {
    locked(*session_, [&action](GuestSession& s) { s.completedActions.push_back(action); });
}

// A session without take-more data gives an empty list, the same as one whose data holds no
// actions.
std::vector<GuestActionCompleted> GuestSessionProducer::takeMoreCompletedActions() const {
    return locked(*session_, [](GuestSession& s) {
        return s.takeMoreData ? s.takeMoreData->completedActions : std::vector<GuestActionCompleted>{};
    });
}

bool GuestSessionProducer::mustWaitForFileUploadCreation() const { return session_->mustWaitForFileUploadCreation; }

// Gives the addresses and phone number of the newest pending send, or nothing when none is
// pending. The return type is spelled out because the two returns have different types.
std::optional<std::pair<QStringList, std::optional<QString>>> GuestSessionProducer::lastPendingSend() const {
    return locked(*session_, [](GuestSession& s) -> std::optional<std::pair<QStringList, std::optional<QString>>> {
        if (s.pendingSends.empty()) return std::nullopt;
        return std::make_pair(s.pendingSends.back().email, s.pendingSends.back().phoneNumber);
    });
}

void GuestSessionProducer::sendToGuest(QStringList emails, std::optional<QString> phoneNumber,
                                       std::function<void(SMSFailureReason, QString)> showAlertBlock) {
    session_->uploads.sendToGuest(std::move(emails), std::move(phoneNumber), std::move(showAlertBlock));
}

void GuestSessionProducer::makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) {
    session_->uploads.shareItems(std::move(completion));
}

// The session marks a missing gallery id with an empty string, which becomes an empty optional
// here, so callers needn't test for both.
std::optional<QString> GuestSessionProducer::galleryId() const {
    if (session_->galleryId.isEmpty()) return std::nullopt;
    return session_->galleryId;
}

void GuestSessionProducer::allMediaIsFinal(std::function<void()> sessionUrlReady, std::function<void()> completion) {
    CaptureController::shared().finalise(session_, std::move(sessionUrlReady), std::move(completion));
}

void GuestSessionProducer::loadPreview(QWidget* into, bool includeTakeMore, std::function<void(QWidget* content)> done) {
    // Looping, with the template's collage; the earlier take-more rounds'
    // movies and collages too when asked. The player lives with its view.
    PreviewLoader::loadPreview(session_, into, includeTakeMore, true, true,
                               [done = std::move(done)](QWidget* content, PreviewLoader::Player player,
                                                        PreviewLoader::Looper looper) {
                                   // The player and looper are tied to the content before done
                                   // runs, so they are already kept when the caller starts using
                                   // or moving the view.
                                   PreviewLoader::keepWithView(content, std::move(player), std::move(looper));
                                   if (done) done(content);
                               });
}

}  // namespace tolva
