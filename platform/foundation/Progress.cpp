/*
 * Stores unit counts, state flags and handlers behind one mutex and announces changes to
 * observers. Changes to the counts, the paused flag and the cancelled flag pass through setValue,
 * which wraps the locked write in the two notifications. Handlers and notifications run with the
 * mutex free, so they can call back into the object.
 */
#include "platform/foundation/Progress.h"

namespace platform {

Progress::Progress(Progress* parent, const QVariantMap& userInfo) : parent_(parent), userInfo_(userInfo) {
    // The fraction is computed and not stored, so its observers depend on the changes of these two
    // keys.
    setDependentKeys(QStringLiteral("fractionCompleted"),
                     {QStringLiteral("totalUnitCount"), QStringLiteral("completedUnitCount")});
}
Progress::~Progress() = default;

void Progress::setValue(const char* key, const std::function<void()>& write) {
    const QString k = QString::fromLatin1(key);
    // Both notifications stay outside the lock: an observer that reads the value through a getter
    // would otherwise block on the mutex its own thread holds.
    willChangeValue(k);
    {
        std::lock_guard lock(mutex_);
        write();
    }
    didChangeValue(k);
}

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}
void Progress::setTotalUnitCount(std::int64_t n) {
    setValue("totalUnitCount", [&] { total_ = n; });
}
std::int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    return completed_;
}
void Progress::setCompletedUnitCount(std::int64_t n) {
    setValue("completedUnitCount", [&] { completed_ = n; });
}
double Progress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    // Guards the division. The result is not clamped: 3 of 4 gives 0.75, and 5 of 4 gives 1.25.
    if (total_ <= 0) return 0.0;
    return static_cast<double>(completed_) / static_cast<double>(total_);
}

bool Progress::isCancellable() const {
    std::lock_guard lock(mutex_);
    return cancellable_;
}
void Progress::setCancellable(bool v) {
    std::lock_guard lock(mutex_);
    cancellable_ = v;
}
bool Progress::isPausable() const {
    std::lock_guard lock(mutex_);
    return pausable_;
}
void Progress::setPausable(bool v) {
    std::lock_guard lock(mutex_);
    pausable_ = v;
}
bool Progress::isIndeterminate() const {
    std::lock_guard lock(mutex_);
    // A total of 0, the initial value, does not count as indeterminate, although the fraction is 0
    // then too.
    return total_ < 0 || completed_ < 0;
}
bool Progress::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}
bool Progress::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::function<void()> Progress::pausingHandler() const {
    std::lock_guard lock(mutex_);
    return pausing_;
}
void Progress::setPausingHandler(std::function<void()> h) {
    std::lock_guard lock(mutex_);
    pausing_ = std::move(h);
}
std::function<void()> Progress::resumingHandler() const {
    std::lock_guard lock(mutex_);
    return resuming_;
}
void Progress::setResumingHandler(std::function<void()> h) {
    std::lock_guard lock(mutex_);
    resuming_ = std::move(h);
}
std::function<void()> Progress::cancellationHandler() const {
    std::lock_guard lock(mutex_);
    return cancellation_;
}
void Progress::setCancellationHandler(std::function<void()> h) {
    std::lock_guard lock(mutex_);
    cancellation_ = std::move(h);
}

void Progress::pause() {
    if (isPaused()) return;
    setValue("isPaused", [&] { paused_ = true; });
    // The flag is already set, so the handler sees isPaused() as true. pausingHandler() returns a
    // copy, which stays valid even if the handler replaces itself while running.
    if (auto h = pausingHandler()) h();
}

void Progress::resume() {
    if (!isPaused()) return;
    setValue("isPaused", [&] { paused_ = false; });
    if (auto h = resumingHandler()) h();
}

void Progress::cancel() {
    // Nothing sets the flag back to false, so a later call ends here and does not call the handler
    // again.
    if (isCancelled()) return;
    setValue("isCancelled", [&] { cancelled_ = true; });
    if (auto h = cancellationHandler()) h();
}

QVariantMap Progress::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

QVariant Progress::valueForKey(const QString& key) const {
    // Naming qint64 fixes the type held in the variant, whichever built-in type std::int64_t is on
    // the platform.
    if (key == QLatin1String("totalUnitCount")) return QVariant::fromValue<qint64>(totalUnitCount());
    if (key == QLatin1String("completedUnitCount")) return QVariant::fromValue<qint64>(completedUnitCount());
    if (key == QLatin1String("fractionCompleted")) return fractionCompleted();
    if (key == QLatin1String("isPaused")) return isPaused();
    if (key == QLatin1String("isCancelled")) return isCancelled();
    return Observable::valueForKey(key);
}

}  // namespace platform
