#pragma once
// Serial and concurrent work queues. A serial queue is one thread running a Qt
// event loop (objects may live on it); the main queue is the Qt main thread;
// concurrent queues share a thread pool that never caps blocking work.

#include "platform/foundation/Clock.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QThread;
class QObject;

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Serial, Concurrent, Main };
    enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };
    using Block = std::function<void()>;

    static std::shared_ptr<DispatchQueue> serial(const QString& label);
    static std::shared_ptr<DispatchQueue> concurrent(const QString& label);
    // The Qt main thread. The Qt application object must exist.
    static std::shared_ptr<DispatchQueue> main();
    // Process-wide concurrent queues, one per quality of service.
    static std::shared_ptr<DispatchQueue> global(QoS qos = QoS::Default);

    ~DispatchQueue();

    void async(Block block);
    // Runs block on the queue and waits for it. Called from the queue itself
    // (or from main onto main) it runs in place instead of deadlocking.
    void sync(const Block& block);
    template <class F>
    auto syncResult(F&& f) -> decltype(f()) {
        std::optional<decltype(f())> out;
        sync([&] { out.emplace(f()); });
        return std::move(*out);
    }
    // Runs block on the queue once the Clock has moved on by delay.
    void asyncAfter(Clock::Duration delay, Block block);
    void asyncAfter(double seconds, Block block) { asyncAfter(platform::seconds(seconds), std::move(block)); }

    // Waits until no block sent to a serial or concurrent queue is waiting or
    // running (delayed blocks count once they are due). Runs no events: a
    // block waiting for the calling thread holds it up to timeout. False when
    // timeout passed first.
    static bool waitForBackgroundWork(std::chrono::milliseconds timeout);
    // The same wait, running the main thread's events meanwhile, so that
    // work handing its results to the main queue ends too (call on main).
    static bool settleBackgroundWork(std::chrono::milliseconds timeout);

    // Work on a thread of its own that counts as a background block while
    // the token lives, so that the waits above and at exit see it.
    class BackgroundWork {
    public:
        BackgroundWork();
        ~BackgroundWork();
        BackgroundWork(const BackgroundWork&) = delete;
        BackgroundWork& operator=(const BackgroundWork&) = delete;
    };

    // True when the calling code runs on this queue.
    bool isCurrent() const;
    // The queue whose block is running on this thread, if any.
    static DispatchQueue* current();

    Kind kind() const { return kind_; }
    const QString& label() const { return label_; }
    // The thread of a serial or main queue (null for concurrent ones), so
    // that Qt objects can be moved onto it.
    QThread* thread() const;
    // A context object living on the queue's thread (serial and main only).
    QObject* context() const;

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

private:
    DispatchQueue(Kind kind, QString label);
    void runBlock(const Block& block);
    Kind kind_;
    QString label_;
    struct Impl;
    std::unique_ptr<Impl> d;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

}  // namespace platform

#include <optional>
