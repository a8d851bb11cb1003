#include "guest/GuestFlowSeams.h"

#include "platform/foundation/DispatchQueue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

GuestFlowSeams& GuestFlowSeams::shared() { return contextSlot<GuestFlowSeams>(); }

GuestFlowSeams::GuestFlowSeams() {
    makeEventRehydrationScreen = [](std::function<void()>) -> ViewController* {
        WLog(QStringLiteral("GuestFlowSeams: EventRehydrationViewController not available yet"));
        return nullptr;
    };
    loadSessionPreview = [](std::shared_ptr<GuestSession>, QWidget*, std::function<void(QWidget*)> completion) {
        WLog(QStringLiteral("GuestFlowSeams: GuestSession loadPreview not available yet"));
        if (completion) platform::DispatchQueue::main()->async([completion] { completion(nullptr); });
    };
}

}  // namespace tolva
