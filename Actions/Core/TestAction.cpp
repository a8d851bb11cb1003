/*
 * Turns the test action's input and output records into JSON and back, and runs the action by
 * setting its result after the requested delay. run() returns at once; a block on a global queue
 * later copies desiredResult into output_ and then calls finishOperation(). Until then result()
 * gives none. mutex_ guards output_ alone, since input_ is const.
 */
#include "Actions/Core/TestAction.h"

#include "platform/foundation/DispatchQueue.h"

namespace Actions {

QJsonObject ActionInput::TestAction::toJson() const {
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("type"), Actions::toJson(type)},
                       {QStringLiteral("desiredResult"), rawValue(desiredResult)},
                       {QStringLiteral("shouldRequireInternet"), rawValue(shouldRequireInternet)},
                       {QStringLiteral("canStart"), canStart},
                       {QStringLiteral("delay"), delay}};
}

std::optional<ActionInput::TestAction> ActionInput::TestAction::fromJson(const QJsonObject& o) {
    const auto type = actionTypesFromJson(o.value(QStringLiteral("type")));
    const QJsonValue result = o.value(QStringLiteral("desiredResult"));
    // A value that is not a string becomes absent here and is refused with the other checks below.
    const auto desired = result.isString() ? platform::fromRawValue<Action::ActionResult>(result.toString()) : std::nullopt;
    const auto needValue = jsonInteger(o.value(QStringLiteral("shouldRequireInternet")));
    const auto need = needValue ? platform::fromRawValue<Action::InternetRequirement>(*needValue) : std::nullopt;
    const QJsonValue canStart = o.value(QStringLiteral("canStart"));
    const QJsonValue delay = o.value(QStringLiteral("delay"));
    // A missing key reads as an undefined value, which fails these type checks too, so no default
    // replaces it.
    if (!type || !desired || !need || !canStart.isBool() || !delay.isDouble()) return std::nullopt;
    TestAction in(*desired, *need, canStart.toBool(), delay.toDouble());
    // The constructor takes no type, so the one read is set afterwards; it is not compared with
    // testKind.
    in.type = *type;
    return in;
}

QJsonObject ActionOutput::TestAction::toJson() const {
    return QJsonObject{{QStringLiteral("type"), Actions::toJson(type)}, {QStringLiteral("result"), rawValue(result)}};
}

std::optional<ActionOutput::TestAction> ActionOutput::TestAction::fromJson(const QJsonObject& o) {
    const auto type = actionTypesFromJson(o.value(QStringLiteral("type")));
    const QJsonValue r = o.value(QStringLiteral("result"));
    const auto result = r.isString() ? platform::fromRawValue<Action::ActionResult>(r.toString()) : std::nullopt;
    if (!type || !result) return std::nullopt;
    return TestAction{*type, *result};
}

TestAction::TestAction(const ActionInput::TestAction& input, const QUuid& uuid) : Action(uuid), input_(input) {}

ActionOutput::TestAction TestAction::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

Action::ActionResult TestAction::result() const {
    std::lock_guard lock(mutex_);
    return output_.result;
}

void TestAction::run() {
    // The block holds this reference, so the action outlives its delay even if the caller lets go
    // of it.
    auto self = std::static_pointer_cast<TestAction>(shared_from_this());
    auto finish = [self] {
        {
            // The lock ends with this inner scope, before finishOperation(): result() and output()
            // take the same non-recursive mutex, so reading them on this thread while it is held
            // would deadlock.
            std::lock_guard lock(self->mutex_);
            self->output_.result = self->input_.desiredResult;
        }
        self->finishOperation();
    };
    auto queue = platform::DispatchQueue::global(platform::DispatchQueue::QoS::Default);
    if (input_.delay > 0) {
        queue->asyncAfter(input_.delay, finish);
    } else {
        // Even with a zero or negative delay the action finishes on the queue, not inside run().
        queue->async(finish);
    }
}

}  // namespace Actions
