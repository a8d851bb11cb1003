// The manager's camera command runner with busy retry.

#include "dslr/TarnwellDelays.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/WLog.h"

namespace tolva {

namespace {
QString decimalSeconds(double s) {
    QString text = QString::number(s);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}
}  // namespace

bool TarnwellManager::hasConnectedCamera() const {
    const auto wrapper = tarnwellCamera();
    if (!wrapper) return false;
    return wrapper->camera ? wrapper->camera->connected() : wrapper->facts.connected;
}

void TarnwellManager::retryOnBusy(CommandOperation operation, int attempt, bool retryAllErrors, bool semaphoreHeld,
                                  CommandCompletion completion) {
    auto held = std::make_shared<std::atomic<bool>>(semaphoreHeld);
    if (attempt != 0) {
        runCommandAttempt(std::move(operation), attempt, retryAllErrors, std::move(held), std::move(completion));
        return;
    }
    std::weak_ptr<Alive> weak = alive_;
    camQueue_->async([weak, operation = std::move(operation), retryAllErrors, held, completion = std::move(completion)] {
        const auto alive = weak.lock();
        if (!alive || !alive->manager->hasConnectedCamera()) {
            completion(unknownError());
            return;
        }
        TarnwellManager* self = alive->manager;
        self->camSema_.acquire(platform::seconds(commandGateWaitSeconds), self->camQueue_,
                               [weak, operation, retryAllErrors, held, completion](bool granted) {
                                   const auto alive = weak.lock();
                                   if (!alive) return;
                                   if (!granted) {
                                       WLog(QStringLiteral("TarnwellCamera retryOnBusy: semaphore TIMED OUT"));
                                       completion(unknownError());
                                       return;
                                   }
                                   held->store(true);
                                   alive->manager->runCommandAttempt(operation, 0, retryAllErrors, held, completion);
                               });
    });
}

void TarnwellManager::runCommandAttempt(CommandOperation operation, int attempt, bool retryAllErrors,
                                        std::shared_ptr<std::atomic<bool>> held, CommandCompletion completion) {
    struct Answer {
        std::atomic<bool> given{false};
        std::atomic<platform::Clock::TimerId> timer{0};
    };
    auto answer = std::make_shared<Answer>();
    std::weak_ptr<Alive> weak = alive_;
    answer->timer = platform::Clock::shared().scheduleAfter(
        platform::seconds(commandAnswerTimeoutSeconds), [weak, answer, held, completion] {
            if (answer->given.exchange(true)) return;
            const auto alive = weak.lock();
            if (!alive) return;
            WLog(QStringLiteral("TarnwellManager: command not answered in ") + decimalSeconds(commandAnswerTimeoutSeconds) +
                 QStringLiteral(" sec, ending the chain"));
            if (held->load()) alive->manager->camSema_.release();
            completion(TarnwellCore::TWLError::errorWithTWLErrorCode(TarnwellCore::TWLErrorCode::Timeout));
        });
    operation([weak, answer, operation, attempt, retryAllErrors, held, completion](const std::optional<platform::Error>& error) {
        if (answer->given.exchange(true)) return;
        platform::Clock::shared().cancel(answer->timer.load());
        const auto alive = weak.lock();
        if (!alive) return;
        alive->manager->commandAnswered(error, operation, attempt, retryAllErrors, held, completion);
    });
}

void TarnwellManager::commandAnswered(const std::optional<platform::Error>& error, CommandOperation operation, int attempt,
                                      bool retryAllErrors, std::shared_ptr<std::atomic<bool>> held,
                                      CommandCompletion completion) {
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
    if ((code == busy || retryAllErrors) && attempt < commandMaxRetries) {
        const double delay = TarnwellDelays::shared().busyRetryDelay();
        WLog(QStringLiteral("TarnwellManager: doing RETRY %1 of %2 in ").arg(attempt + 1).arg(commandMaxRetries) +
             decimalSeconds(delay) + QStringLiteral(" sec"));
        std::weak_ptr<Alive> weak = alive_;
        platform::DispatchQueue::main()->asyncAfter(delay, [weak, operation, attempt, retryAllErrors, held, completion] {
            if (const auto alive = weak.lock())
                alive->manager->retryOnBusy(operation, attempt + 1, retryAllErrors, held->load(), completion);
        });
        return;
    }
    WLog(QStringLiteral("TarnwellManager: ") + (attempt == 0 ? QStringLiteral("ERROR") : QStringLiteral("TOO MANY BUSYS")) +
         QStringLiteral(" in retryBlock - ") + error->localizedDescription());
    if (code == TarnwellCore::rawValue(TarnwellCore::TWLErrorCode::RequiresPhysicalInteraction)) {
        platform::DispatchQueue::main()->async([] {
            platform::NotificationCenter::defaultCenter().post(requiresPhysicalInteractionNotification);
        });
    }
    if (held->load()) camSema_.release();
    completion(error);
}

}  // namespace tolva
