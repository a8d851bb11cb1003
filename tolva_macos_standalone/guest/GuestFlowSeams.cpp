/*
 * Gives all three entries a default when the set is built, so a screen can call one through
 * shared() before the composition root has assigned its own function.
 */
#include "guest/GuestFlowSeams.h"

#include "platform/foundation/DispatchQueue.h"
#include "support/ContextSlots.h"
#include "support/UnfilledHook.h"

namespace tolva {

GuestFlowSeams& GuestFlowSeams::shared() { return contextSlot<GuestFlowSeams>(); }

GuestFlowSeams::GuestFlowSeams() {
    makeEventRehydrationScreen =
        unfilledHook<ViewController*(std::function<void()>)>(QStringLiteral("GuestFlowSeams: makeEventRehydrationScreen"));
    presentRehydrationIfNeeded = unfilledHook<void(ViewController*, QList<QPointer<LongPressRecognizer>>, std::function<void()>)>(
        QStringLiteral("GuestFlowSeams: presentRehydrationIfNeeded"));
    loadSessionPreview = unfilledHook<void(std::shared_ptr<GuestSession>, QWidget*, std::function<void(QWidget*)>)>(
        QStringLiteral("GuestFlowSeams: loadSessionPreview"),
        [](std::shared_ptr<GuestSession>, QWidget*, std::function<void(QWidget*)> completion) {
            // Still completes, with null content, so a waiting caller isn't left hanging; queuing
            // it means the completion runs after this call has returned.
            if (completion) platform::DispatchQueue::main()->async([completion] { completion(nullptr); });
        });
}

}  // namespace tolva
