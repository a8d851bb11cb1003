// The end of a guest session and the waits for it.

#include "guestsession/GuestSession.h"

#include "capture/CaptureDiagnostics.h"
#include "guestsession/GuestSessionSeams.h"
#include "support/WLog.h"

namespace tolva {

void GuestSession::done() {
    WLog(QStringLiteral("GuestSession done() called..."));
    crashLog(QStringLiteral("guestSession done(), state=") + rawValue(currentState()));
    {
        std::optional<QString> collageAsset;
        auto held = hold();
        for (const GuestSessionFile::Ptr& file : filesToUpload) {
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
        self->cancelPortraitVideoPreparation();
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
        case State::done:
            self->doneLock.open();
            break;
        }
    });
}

void GuestSession::finishWhenDrained() {
    auto self = shared_from_this();
    guestSessionDispatchGroup.notify(platform::DispatchQueue::global(), [self] {
        WLog(QStringLiteral("GuestSession done() ... finished"));
        crashLog(QStringLiteral("guestSession done(), finish"));
        // The CPU filter pipeline and image contexts hold nothing to reclaim.
        auto held = self->hold();
        self->state = State::done;
        held.unlock();
        self->doneLock.open();
    });
}

void GuestSession::waitUntilDoneBlocking() {
    WLog(QStringLiteral("GuestSession waitUntilDoneBlocking()"));
    if (currentState() == State::done) return;
    WLog(QStringLiteral("GuestSession waitUntilDoneBlocking(): waiting..."));
    doneLock.wait(platform::seconds(blockingWaitSeconds));
    if (currentState() != State::done) WLog(QStringLiteral("GuestSession waitUntilDoneBlocking() - ERROR, gave up waiting!"));
    WLog(QStringLiteral("GuestSession waitUntilDoneBlocking(): ...done"));
}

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
