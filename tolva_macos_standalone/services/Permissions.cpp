#include "services/Permissions.h"

#include "services/ServiceSeams.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"

#include <memory>

namespace tolva {

Permissions& Permissions::shared() { return contextSlot<Permissions>(); }

Permissions::Permissions() = default;

void Permissions::setAnswerer(Answerer answerer) {
    platform::assertOnMain();
    answerer_ = std::move(answerer);
}

std::optional<Permissions::MissingSet> Permissions::missingPermissions() const {
    platform::assertOnMain();
    return missing_;
}

void Permissions::requestAll(Completion completion) {
    platform::assertOnMain();
    ServiceSeams::shared().bluetoothStartScanning();
    if (!answerer_) {
        // Nobody is asked here: every request is granted at once, so the set
        // is known now and a check made after it need not wait; the blocks
        // still run on a later main-queue turn.
        missing_ = MissingSet{};
        asyncIfAlive(platform::DispatchQueue::main(), weak_from_this(),
                     [completion](Permissions& self) { self.finish({}, completion); });
        return;
    }
    // One request after another, answered off the main thread.
    platform::DispatchQueue::global()->async([weak = weak_from_this(), answer = answerer_, completion] {
        MissingSet set;
        if (answer(PermissionType::camera) != Answer::granted) set.insert(PermissionType::camera);
        if (answer(PermissionType::photoLibrary) != Answer::granted) set.insert(PermissionType::photoLibrary);
        if (answer(PermissionType::mic) != Answer::granted) set.insert(PermissionType::mic);
        answer(PermissionType::notificationAlert);  // a refusal is not recorded
        asyncIfAlive(platform::DispatchQueue::main(), weak,
                     [set, completion](Permissions& self) { self.finish(set, completion); });
    });
}

void Permissions::finish(MissingSet set, Completion completion) {
    missing_ = set;
    const QList<Completion> taken = std::exchange(waiters_, {});
    if (completion) completion(set);
    for (const auto& waiter : taken) waiter(set);
}

void Permissions::check(std::function<void(bool)> waiting, Completion completion) {
    platform::assertOnMain();
    // Answers come on a later main-queue turn, never on the caller's stack.
    asyncIfAlive(platform::DispatchQueue::main(), this, [this, waiting, completion] {
        if (missing_) {
            if (waiting) waiting(false);
            if (completion) completion(*missing_);
            return;
        }
        waiters_.append(completion);
        if (waiting) waiting(true);
    });
}

QString localizedName(Permissions::PermissionType type) {
    switch (type) {
    case Permissions::PermissionType::camera: return QStringLiteral("Camera");
    case Permissions::PermissionType::speech: return QStringLiteral("Speech recognition");
    case Permissions::PermissionType::mic: return QStringLiteral("Microphone");
    case Permissions::PermissionType::photoLibrary: return QStringLiteral("Photo library");
    case Permissions::PermissionType::notificationAlert: return QStringLiteral("Notification alerts");
    }
    return {};
}

}  // namespace tolva
