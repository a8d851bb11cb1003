#include "Actions/Core/Action.h"

#include <mutex>

namespace Actions {

namespace {
std::mutex logMutex;
std::shared_ptr<Action::LogFunction> logFn;
}  // namespace

bool Action::Types::insert(Types t) {
    const bool isNew = !contains(t);
    rawValue |= t.rawValue;
    return isNew;
}

std::optional<Action::Types> Action::Types::remove(Types t) {
    const Types had = intersection(t);
    rawValue &= ~t.rawValue;
    if (had.isEmpty()) return std::nullopt;
    return had;
}

std::optional<Action::Types> Action::Types::update(Types t) {
    const Types had = intersection(t);
    rawValue |= t.rawValue;
    if (had.isEmpty()) return std::nullopt;
    return had;
}

std::optional<Action::Types> Action::Types::fromJson(const QJsonValue& v) {
    const auto raw = jsonInteger(v);
    if (!raw) return std::nullopt;
    return Types(*raw);
}

QString Action::Types::description() const { return QStringLiteral("Types(rawValue: %1)").arg(rawValue); }

Action::Action(const QUuid& uuid) : uuid_(uuid) {}

Action::~Action() {
    log(QStringLiteral("Action DEINIT: type = ") + Types(loggedType_.load()).description());
}

void Action::start() {
    if (started_.exchange(true)) return;  // an operation starts once
    loggedType_.store(type().rawValue);
    if (isCancelled()) {
        finishOperation();
        return;
    }
    bool failed = false;
    for (const auto& dep : dependencies()) {
        auto action = std::dynamic_pointer_cast<Action>(dep);
        if (!action || action->result() == ActionResult::success) continue;
        log(QStringLiteral("Action start(): detected failed dependency, not starting: ") +
            action->type().description() + QLatin1Char(' ') + action->uuidString());
        failed = true;
    }
    if (failed) {
        finishOperation();
        return;
    }
    willChangeValue(QStringLiteral("isExecuting"));
    executing_.store(true);
    didChangeValue(QStringLiteral("isExecuting"));
    log(QStringLiteral("Action start(): calling run() for type ") + type().description());
    run();
}

void Action::finishOperation() {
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
        fn = logFn;
    }
    if (fn) (*fn)(text);
}

int toRaw(Action::InternetRequirement r) { return static_cast<int>(r); }

std::optional<Action::InternetRequirement> internetRequirementFromRaw(qint64 raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<Action::InternetRequirement>(raw);
}

QString toRaw(Action::ActionResult r) {
    switch (r) {
    case Action::ActionResult::none: return QStringLiteral("none");
    case Action::ActionResult::failureNotFinal: return QStringLiteral("failureNotFinal");
    case Action::ActionResult::failureIsFinal: return QStringLiteral("failureIsFinal");
    case Action::ActionResult::success: return QStringLiteral("success");
    }
    return {};
}

std::optional<Action::ActionResult> actionResultFromRaw(const QString& raw) {
    for (auto r : {Action::ActionResult::none, Action::ActionResult::failureNotFinal,
                   Action::ActionResult::failureIsFinal, Action::ActionResult::success})
        if (toRaw(r) == raw) return r;
    return std::nullopt;
}

std::optional<qint64> jsonInteger(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong || raw.typeId() == QMetaType::Int) return raw.toLongLong();
    // A number written with a fraction part is accepted when it is whole.
    const double d = v.toDouble();
    if (d < -9.2e18 || d > 9.2e18 || d != static_cast<double>(static_cast<qint64>(d))) return std::nullopt;
    return static_cast<qint64>(d);
}

QString uuidText(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace Actions
