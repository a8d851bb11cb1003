#pragma once
// The unit of work of the action queue: an asynchronous operation that can run
// at once or be stored as JSON and rebuilt later (possibly after a restart).
// Subclasses supply the kind, the network need, the outcome, the stored form
// and the work; run() must end with finishOperation() exactly once.

#include "platform/foundation/Operation.h"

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

class Action : public platform::Operation {
public:
    // The kind key: an option set over a signed 64-bit raw value.
    struct Types {
        qint64 rawValue = 0;

        constexpr Types() = default;
        constexpr explicit Types(qint64 raw) : rawValue(raw) {}

        constexpr bool isEmpty() const { return rawValue == 0; }
        constexpr bool contains(Types t) const { return (rawValue & t.rawValue) == t.rawValue; }
        constexpr bool isSubset(Types of) const { return (rawValue & ~of.rawValue) == 0; }
        constexpr bool isSuperset(Types of) const { return of.isSubset(*this); }
        constexpr bool isDisjoint(Types with) const { return (rawValue & with.rawValue) == 0; }
        constexpr Types unionWith(Types t) const { return Types(rawValue | t.rawValue); }
        constexpr Types intersection(Types t) const { return Types(rawValue & t.rawValue); }
        constexpr Types symmetricDifference(Types t) const { return Types(rawValue ^ t.rawValue); }
        constexpr Types subtracting(Types t) const { return Types(rawValue & ~t.rawValue); }
        // Swift-style mutators: insert answers whether t was new; remove and
        // update answer the members that were there before.
        bool insert(Types t);
        std::optional<Types> remove(Types t);
        std::optional<Types> update(Types t);

        constexpr Types operator|(Types t) const { return unionWith(t); }
        constexpr Types operator&(Types t) const { return intersection(t); }
        constexpr Types operator^(Types t) const { return symmetricDifference(t); }
        constexpr Types operator-(Types t) const { return subtracting(t); }
        constexpr bool operator==(const Types&) const = default;

        // JSON: the bare raw integer.
        QJsonValue toJson() const { return QJsonValue(rawValue); }
        static std::optional<Types> fromJson(const QJsonValue& v);
        // "Types(rawValue: N)".
        QString description() const;
    };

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
int toRaw(Action::InternetRequirement r);
std::optional<Action::InternetRequirement> internetRequirementFromRaw(qint64 raw);
QString toRaw(Action::ActionResult r);
std::optional<Action::ActionResult> actionResultFromRaw(const QString& raw);

// A JSON number that is a whole 64-bit integer.
std::optional<qint64> jsonInteger(const QJsonValue& v);

// The text form of a uuid used in file names and logs.
QString uuidText(const QUuid& uuid);

// A kind hashes as its raw value.
inline size_t qHash(Action::Types t, size_t = 0) noexcept { return static_cast<size_t>(t.rawValue); }

}  // namespace Actions

template <>
struct std::hash<Actions::Action::Types> {
    size_t operator()(Actions::Action::Types t) const noexcept { return static_cast<size_t>(t.rawValue); }
};
