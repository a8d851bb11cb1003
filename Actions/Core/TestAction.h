#pragma once
// The library's own concrete action: waits `delay` seconds, then finishes
// with the outcome it was given, declaring the network need and start
// permission it was given. Its stored form is its input record.

#include "Actions/Core/Action.h"
#include "Actions/Core/ActionKeyStruct.h"

#include <QJsonObject>
#include <mutex>
#include <optional>

namespace Actions {

namespace ActionInput {
struct TestAction {
    static constexpr Action::Types testKind{9223372036854775807LL};

    int version = 1;  // written, never read back
    Action::Types type = testKind;
    Action::ActionResult desiredResult = Action::ActionResult::none;
    Action::InternetRequirement shouldRequireInternet = Action::InternetRequirement::notRequired;
    bool canStart = true;
    double delay = 0;

    TestAction() = default;
    TestAction(Action::ActionResult desiredResult, Action::InternetRequirement shouldRequireInternet, bool canStart,
               double delay)
        : desiredResult(desiredResult), shouldRequireInternet(shouldRequireInternet), canStart(canStart), delay(delay) {}

    QJsonObject toJson() const;
    // Every key but "version" is required.
    static std::optional<TestAction> fromJson(const QJsonObject& o);
};
static_assert(ActionKeyedStruct<TestAction>);
}  // namespace ActionInput

namespace ActionOutput {
struct TestAction {
    Action::Types type = ActionInput::TestAction::testKind;
    Action::ActionResult result = Action::ActionResult::none;

    QJsonObject toJson() const;
    static std::optional<TestAction> fromJson(const QJsonObject& o);
};
static_assert(ActionKeyedStruct<TestAction> && ActionResultStruct<TestAction>);
}  // namespace ActionOutput

class TestAction : public Action {
public:
    TestAction(const ActionInput::TestAction& input, const QUuid& uuid);

    ActionInput::TestAction input() const { return input_; }
    ActionOutput::TestAction output() const;

    Types type() const override { return ActionInput::TestAction::testKind; }
    InternetRequirement internetRequired() const override { return input_.shouldRequireInternet; }
    ActionResult result() const override;
    bool canStart() const override { return input_.canStart; }
    QJsonValue encode() const override { return input_.toJson(); }
    void run() override;

private:
    const ActionInput::TestAction input_;
    mutable std::mutex mutex_;
    ActionOutput::TestAction output_;
};

}  // namespace Actions
