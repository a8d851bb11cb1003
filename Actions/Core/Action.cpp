/*
 * Carries one action from start to finish and holds the conversions for its kinds, outcomes and
 * ids. start() looks at cancellation, then at the outcomes of the dependencies, and only then
 * raises executing and calls run(). Work that is skipped and work that ran both end in
 * finishOperation(), so waiting operations see the same change of state either way. The log
 * function is shared by all actions behind its own mutex, while each action guards its uuid with a
 * separate one.
 */
#include "Actions/Core/Action.h"

#include <mutex>

namespace Actions {

namespace {
std::mutex logMutex;
std::shared_ptr<Action::LogFunction> logFn;
}  // namespace

// A kind that is only partly present counts as new: with set 1 and t 3 the answer is true and set
// becomes 3.
bool insert(ActionTypes& set, ActionTypes t) {
    const bool isNew = !contains(set, t);
    set |= t;
    return isNew;
}

std::optional<ActionTypes> remove(ActionTypes& set, ActionTypes t) {
    // Taken before set changes, as the answer is what was there: removing 6 from 3 answers 2 and
    // leaves 1.
    const ActionTypes had = set & t;
    set = subtracting(set, t);
    if (isEmpty(had)) return std::nullopt;
    return had;
}

std::optional<ActionTypes> update(ActionTypes& set, ActionTypes t) {
    const ActionTypes had = set & t;
    set |= t;
    if (isEmpty(had)) return std::nullopt;
    return had;
}

QString description(ActionTypes t) { return QStringLiteral("Types(rawValue: %1)").arg(rawValue(t)); }

QJsonValue toJson(ActionTypes t) { return QJsonValue(rawValue(t)); }

std::optional<ActionTypes> actionTypesFromJson(const QJsonValue& v) {
    const auto raw = jsonInteger(v);
    if (!raw) return std::nullopt;
    return platform::fromRawValue<ActionTypes>(*raw);
}

Action::Action(const QUuid& uuid) : uuid_(uuid) {}

Action::~Action() {
    // A destructor no longer reaches a subclass's type(), so the value noted by start() is logged;
    // an action never started logs 0.
    log(QStringLiteral("Action DEINIT: type = ") + description(Types{loggedType_.load()}));
}

void Action::start() {
    if (started_.exchange(true)) return;  // an operation starts once
    loggedType_.store(rawValue(type()));
    if (isCancelled()) {
        finishOperation();
        return;
    }
    bool failed = false;
    for (const auto& dep : dependencies()) {
        auto action = std::dynamic_pointer_cast<Action>(dep);
        // Only dependencies that are actions can block, and an outcome of none blocks just as a
        // failure does.
        if (!action || action->result() == ActionResult::success) continue;
        log(QStringLiteral("Action start(): detected failed dependency, not starting: ") +
            description(action->type()) + QLatin1Char(' ') + action->uuidString());
        failed = true;
    }
    if (failed) {
        finishOperation();
        return;
    }
    willChangeValue(QStringLiteral("isExecuting"));
    executing_.store(true);
    didChangeValue(QStringLiteral("isExecuting"));
    log(QStringLiteral("Action start(): calling run() for type ") + description(type()));
    run();
}

void Action::finishOperation() {
    // Both changes are announced before either flag moves, so an observer told about isExecuting
    // already reads isFinished as true.
    willChangeValue(QStringLiteral("isFinished"));
    willChangeValue(QStringLiteral("isExecuting"));
    executing_.store(false);
    finished_.store(true);
    didChangeValue(QStringLiteral("isExecuting"));
    didChangeValue(QStringLiteral("isFinished"));
}

QJsonValue Action::encode() const { return QJsonValue(QJsonValue::Undefined); }

QUuid Action::uuid() const {
    std::lock_guard lock(uuidMutex_);
    return uuid_;
}

void Action::setUuid(const QUuid& uuid) {
    std::lock_guard lock(uuidMutex_);
    uuid_ = uuid;
}

QString Action::uuidString() const { return uuidText(uuid()); }

void Action::setLogFunction(LogFunction fn) {
    std::lock_guard lock(logMutex);
    logFn = fn ? std::make_shared<LogFunction>(std::move(fn)) : nullptr;
}

Action::LogFunction Action::logFunction() {
    std::lock_guard lock(logMutex);
    return logFn ? *logFn : LogFunction();
}

void Action::log(const QString& text) {
    std::shared_ptr<LogFunction> fn;
    {
        std::lock_guard lock(logMutex);
        // Only the pointer is copied under the lock. The call happens outside it, so a log
        // function may itself log or be replaced without deadlock.
        fn = logFn;
    }
    if (fn) (*fn)(text);
}

namespace {
constexpr platform::CaseTextTable<Action::ActionResult, 4> resultTexts{{{Action::ActionResult::none, "none"},
                                                                        {Action::ActionResult::failureNotFinal, "failureNotFinal"},
                                                                        {Action::ActionResult::failureIsFinal, "failureIsFinal"},
                                                                        {Action::ActionResult::success, "success"}}};
}  // namespace

int rawValue(Action::InternetRequirement r) { return static_cast<int>(r); }

std::optional<Action::InternetRequirement> fromRawValue(platform::RawTag<Action::InternetRequirement>, qint64 raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<Action::InternetRequirement>(raw);
}

QString rawValue(Action::ActionResult r) { return platform::textForCase(resultTexts, r); }

std::optional<Action::ActionResult> fromRawValue(platform::RawTag<Action::ActionResult>, const QString& raw) {
    return platform::caseForText(resultTexts, raw);
}

std::optional<qint64> jsonInteger(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const QVariant raw = v.toVariant();
    // Integers are taken as they are, since a double would round values beyond 2^53.
    if (raw.typeId() == QMetaType::LongLong || raw.typeId() == QMetaType::Int) return raw.toLongLong();
    // A number written with a fraction part is accepted when it is whole.
    const double d = v.toDouble();
    // The range is tested first because casting a double outside it is undefined. 3.0 passes; 3.5
    // casts to 3 and is refused.
    if (d < -9.2e18 || d > 9.2e18 || d != static_cast<double>(static_cast<qint64>(d))) return std::nullopt;
    return static_cast<qint64>(d);
}

QString uuidText(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace Actions
