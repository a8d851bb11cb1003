/*
 * Gives other code a narrow view of one guest session, mainly for printing and for the session
 * URL. The small getters and setters go through locked(), which holds the session's semaphore for
 * one read or write and hands back a copy. Nothing stays locked between two calls, so reading the
 * print count and then setting it is not one atomic step. Print data, finalising and preview
 * loading are passed on without taking the lock here.
 */
#include "guestsession/GuestSessionProducer.h"

#include "guest/SessionPreviewLoader.h"
#include "guestsession/GuestSession.h"

#include <algorithm>

namespace tolva {

namespace {

// Reads or changes session fields under the session lock.
template <class F>
auto locked(GuestSession& session, F&& f) {
    // The function passed in must not take the session lock again, as a semaphore does not
    // recognise its holder and the thread would wait on itself.
    session.semaphore.wait();
    // The destructor signals after the return value has been built, and also when the function
    // throws.
    struct Release {
        GuestSession& s;
        ~Release() { s.semaphore.signal(); }
    } release{session};
    return f(session);
}

}  // namespace

// A null session gives a null producer, because the methods dereference session_ unchecked.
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

bool GuestSessionProducer::hasCompletedPrint() const {
    return locked(*session_, [](GuestSession& s) {
        return std::ranges::any_of(s.completedActions,
                                   [](const GuestActionCompleted& a) { return a.kind == GuestActionCompleted::Kind::print; });
    });
}

void GuestSessionProducer::addCompletedPrint() {
    locked(*session_, [](GuestSession& s) { s.completedActions.push_back(GuestActionCompleted::of(GuestActionCompleted::Kind::print)); });
}

bool GuestSessionProducer::mediaIsPrintable() const {
    return session_->captureType == EventSettings::CaptureType::photo ||
           session_->captureType == EventSettings::CaptureType::aiPhoto;
}

void GuestSessionProducer::generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                                             std::optional<platform::Image> qrCode, PrintDataCompletion completion) {
    session_->generatePrintData(insets, std::move(printer), std::move(qrCode), std::move(completion));
}

// The caller gets a copy and can run it after the lock is released.
std::function<void()> GuestSessionProducer::sessionUrlReadyBlock() const {
    return locked(*session_, [](GuestSession& s) { return s.sessionUrlReadyBlock; });
}

// Replaces an earlier block. GuestSessionUploads::uploadFile() takes the block out when an upload
// is answered, so that path runs it once.
void GuestSessionProducer::setSessionUrlReadyBlock(std::function<void()> block) {
    locked(*session_, [&block](GuestSession& s) { s.sessionUrlReadyBlock = std::move(block); });
}

void GuestSessionProducer::allMediaIsFinal(std::function<void()> sessionUrlReady, std::function<void()> completion) {
    session_->allMediaIsFinal(std::move(sessionUrlReady), std::move(completion));
}

void GuestSessionProducer::loadPreview(QWidget* into, bool includeTakeMore, std::function<void(QWidget* content)> done) {
    (void)includeTakeMore;  // the earlier rounds' media are not kept with the session
    loadSessionPreview(session_, into, true, std::move(done));
}

}  // namespace tolva
