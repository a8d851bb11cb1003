// The manager's camera command runner with busy retry.

#include "dslr/TarnwellDelays.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"

namespace tolva {

namespace {
// Keeps a decimal point in whole numbers for the log: 5 becomes "5.0", while 0.25 stays as it is.
QString decimalSeconds(double s) {
    QString text = QString::number(s);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}
}  // namespace

// A live camera object decides by its own state; the recorded facts count only when the wrapper
// has none.
bool TarnwellManager::hasConnectedCamera() const {
    const auto wrapper = tarnwellCamera();
    if (!wrapper) return false;
    return wrapper->camera ? wrapper->camera->connected() : wrapper->facts.connected;
}

// Entry point of a chain and of each retry in it. Attempt 0 goes through the camera queue and must
// win the gate first; a later attempt skips both, because its chain still holds the gate, and
// carries that over in semaphoreHeld.
void TarnwellManager::retryOnBusy(CommandOperation operation, int attempt, bool retryAllErrors, bool semaphoreHeld,
                                  CommandCompletion completion) {
    auto held = std::make_shared<std::atomic<bool>>(semaphoreHeld);
    if (attempt != 0) {
        runCommandAttempt(std::move(operation), attempt, retryAllErrors, std::move(held), std::move(completion));
        return;
    }
    // A chain of a manager that is gone ends with "unknown", as without a camera.
    camQueue_->async([weak = weak_from_this(), operation = std::move(operation), retryAllErrors, held,
                      completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self || !self->hasConnectedCamera()) {
            completion(unknownError());
            return;
        }
        self->camSema_.acquire(platform::seconds(commandGateWaitSeconds), self->camQueue_,
                               ifAlive(weak, [operation, retryAllErrors, held, completion](TarnwellManager& manager, bool granted) {
                                   if (!granted) {
                                       WLog(QStringLiteral("TarnwellCamera retryOnBusy: semaphore TIMED OUT"));
                                       completion(unknownError());
                                       return;
                                   }
                                   // Set before the command runs, so whichever path ends the chain
                                   // knows it has a gate to release.
                                   held->store(true);
                                   manager.runCommandAttempt(operation, 0, retryAllErrors, held, completion);
                               }));
    });
}

// Runs the command once against a timer of its own. The command's answer and the timer both
// exchange the given flag, and only the first to do so continues; an answer arriving after the
// time-out is dropped, so the gate is not released twice. A time-out ends the chain with Timeout
// and is not retried, even with retryAllErrors.
void TarnwellManager::runCommandAttempt(CommandOperation operation, int attempt, bool retryAllErrors,
                                        std::shared_ptr<std::atomic<bool>> held, CommandCompletion completion) {
    struct Answer {
        std::atomic<bool> given{false};
        std::atomic<platform::Clock::TimerId> timer{0};
    };
    auto answer = std::make_shared<Answer>();
    const auto weak = weak_from_this();
    answer->timer = platform::Clock::shared().scheduleAfter(
        platform::seconds(commandAnswerTimeoutSeconds), [weak, answer, held, completion] {
            if (answer->given.exchange(true)) return;
            const auto self = weak.lock();
            if (!self) return;
            WLog(QStringLiteral("TarnwellManager: command not answered in ") + decimalSeconds(commandAnswerTimeoutSeconds) +
                 QStringLiteral(" sec, ending the chain"));
            if (held->load()) self->camSema_.release();
            completion(TarnwellCore::TWLError::errorWithTWLErrorCode(TarnwellCore::TWLErrorCode::Timeout));
        });
    operation([weak, answer, operation, attempt, retryAllErrors, held, completion](const std::optional<platform::Error>& error) {
        if (answer->given.exchange(true)) return;
        platform::Clock::shared().cancel(answer->timer.load());
        if (const auto self = weak.lock()) self->commandAnswered(error, operation, attempt, retryAllErrors, held, completion);
    });
}

// Decides what one answer means: success, another attempt or a final error. Each ending releases a
// held gate before calling completion, while a retry keeps it, so no other gated chain can slip in
// during the delay.
void TarnwellManager::commandAnswered(const std::optional<platform::Error>& error, CommandOperation operation, int attempt,
                                      bool retryAllErrors, std::shared_ptr<std::atomic<bool>> held,
                                      CommandCompletion completion) {
    // Checked before the error, so a camera lost meanwhile yields "unknown" even if the command
    // succeeded, and nothing is retried.
    if (!hasConnectedCamera()) {
        if (held->load()) camSema_.release();
        completion(unknownError());
        return;
    }
    if (!error) {
        if (held->load()) camSema_.release();
        completion(std::nullopt);
        return;
    }
    const int code = error->code;
    const int busy = TarnwellCore::rawValue(TarnwellCore::TWLErrorCode::DeviceBusy);
    // Attempts count from 0, so the first run is not a retry: with a limit of 3, attempts 0, 1 and
    // 2 may be followed by another and attempt 3 is the last, four runs in all.
    if ((code == busy || retryAllErrors) && attempt < commandMaxRetries) {
        const double delay = TarnwellDelays::shared().busyRetryDelay();
        WLog(QStringLiteral("TarnwellManager: doing RETRY %1 of %2 in ").arg(attempt + 1).arg(commandMaxRetries) +
             decimalSeconds(delay) + QStringLiteral(" sec"));
        asyncAfterIfAlive(platform::DispatchQueue::main(), delay, this,
                          [operation, attempt, retryAllErrors, held, completion](TarnwellManager& self) {
                              self.retryOnBusy(operation, attempt + 1, retryAllErrors, held->load(), completion);
                          });
        return;
    }
    WLog(QStringLiteral("TarnwellManager: ") + (attempt == 0 ? QStringLiteral("ERROR") : QStringLiteral("TOO MANY BUSYS")) +
         QStringLiteral(" in retryBlock - ") + error->localizedDescription());
    // Posted in addition to the completion, which still gets the error.
    if (code == TarnwellCore::rawValue(TarnwellCore::TWLErrorCode::RequiresPhysicalInteraction)) {
        platform::DispatchQueue::main()->async([] {
            platform::NotificationCenter::defaultCenter().post(requiresPhysicalInteractionNotification);
        });
    }
    if (held->load()) camSema_.release();
    completion(error);
}

}  // namespace tolva
