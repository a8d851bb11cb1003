#pragma once
// The unit of work of the action queue: an asynchronous operation that can run
// at once or be stored as JSON and rebuilt later (possibly after a restart).
// Subclasses supply the kind, the network need, the outcome, the stored form
// and the work; run() must end with finishOperation() exactly once.

#include "platform/foundation/OptionSet.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/RawValue.h"

#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Actions {

// The kind key of an action: an open option set over a signed 64-bit raw
// value. The library names no kind but the test action's; its users name
// theirs, e.g. `constexpr ActionTypes upload{1};`. JSON: the bare raw integer.
enum class ActionTypes : qint64 {};
PLATFORM_OPTION_SET(ActionTypes)

constexpr qint64 rawValue(ActionTypes t) { return static_cast<qint64>(t); }
// Every integer is a set of kinds.
constexpr std::optional<ActionTypes> fromRawValue(platform::RawTag<ActionTypes>, qint64 raw) { return ActionTypes{raw}; }

constexpr bool contains(ActionTypes set, ActionTypes t) { return containsAll(set, t); }
constexpr ActionTypes subtracting(ActionTypes set, ActionTypes t) { return set & ~t; }
constexpr bool isSubset(ActionTypes set, ActionTypes of) { return isEmpty(subtracting(set, of)); }
constexpr bool isSuperset(ActionTypes set, ActionTypes of) { return isSubset(of, set); }
constexpr bool isDisjoint(ActionTypes set, ActionTypes with) { return !containsAny(set, with); }
// Swift-style mutators: insert answers whether t was new; remove and update
// answer the members that were there before.
bool insert(ActionTypes& set, ActionTypes t);
std::optional<ActionTypes> remove(ActionTypes& set, ActionTypes t);
std::optional<ActionTypes> update(ActionTypes& set, ActionTypes t);
// "Types(rawValue: N)".
QString description(ActionTypes t);
QJsonValue toJson(ActionTypes t);
std::optional<ActionTypes> actionTypesFromJson(const QJsonValue& v);
// A kind hashes as its raw value.
inline size_t qHash(ActionTypes t, size_t = 0) noexcept { return static_cast<size_t>(rawValue(t)); }

class Action : public platform::Operation {
public:
    using Types = ActionTypes;

    enum class InternetRequirement { notRequired = 1, internetRequiredOfflineable = 2, internetRequiredNotOfflineable = 3 };
    enum class ActionResult { none, failureNotFinal, failureIsFinal, success };

    explicit Action(const QUuid& uuid);
    ~Action() override;

    // Operation
    void start() override;
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return executing_.load(); }
    bool isFinished() const override { return finished_.load(); }

    // Ends the operation: executing false, finished true, both announced.
    virtual void finishOperation();

    // The stored form; its top level must be a JSON object whose "type" holds
    // the kind. The base writes nothing (an undefined value).
    virtual QJsonValue encode() const;

    QUuid uuid() const;
    void setUuid(const QUuid& uuid);
    // Upper-case 8-4-4-4-12 text.
    QString uuidString() const;

    virtual std::optional<QString> filenamePrefix() const { return std::nullopt; }
    virtual Types type() const { return Types(); }
    virtual InternetRequirement internetRequired() const { return InternetRequirement::notRequired; }
    virtual ActionResult result() const { return ActionResult::none; }
    virtual void run() {}
    virtual std::vector<std::shared_ptr<Action>> createDependencies() { return {}; }
    virtual bool canStart() const { return true; }

    // Every log line of the library goes through this function; none while
    // it is unset. Callable from any thread.
    using LogFunction = std::function<void(const QString&)>;
    static void setLogFunction(LogFunction fn);
    static LogFunction logFunction();
    static void log(const QString& text);

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<qint64> loggedType_{0};
    mutable std::mutex uuidMutex_;
    QUuid uuid_;
};

using ActionPtr = std::shared_ptr<Action>;

// Raw values: 1, 2, 3 for the requirement; the case name for the result.
int rawValue(Action::InternetRequirement r);
std::optional<Action::InternetRequirement> fromRawValue(platform::RawTag<Action::InternetRequirement>, qint64 raw);
QString rawValue(Action::ActionResult r);
std::optional<Action::ActionResult> fromRawValue(platform::RawTag<Action::ActionResult>, const QString& raw);

// A JSON number that is a whole 64-bit integer.
std::optional<qint64> jsonInteger(const QJsonValue& v);

// The text form of a uuid used in file names and logs.
QString uuidText(const QUuid& uuid);

}  // namespace Actions
