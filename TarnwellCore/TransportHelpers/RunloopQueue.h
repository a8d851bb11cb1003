#pragma once
// A dedicated thread with its own event loop. Objects that deliver their
// events through an event loop (sockets, socket notifiers) live on it, so all
// the callbacks of one connection arrive on one thread.

#include "platform/foundation/DispatchQueue.h"

#include <QString>
#include <functional>
#include <source_location>
#include <memory>

class QObject;
class QThread;

namespace TarnwellCore {

class RunloopQueue {
public:
    using Block = std::function<void()>;

    // Starts the thread; returns once its event loop takes blocks.
    explicit RunloopQueue(const QString& name = {});
    // Stops the event loop after the blocks already queued. Released from one
    // of its own blocks, it stops without waiting for itself.
    ~RunloopQueue();

    const QString& name() const { return name_; }
    bool running() const { return true; }

    // Queues the block; blocks run one at a time in the order queued.
    void async(Block block);
    // Runs the block on the thread and returns after it ran; on the queue's
    // own thread it runs inline at once.
    void sync(const Block& block);
    bool isRunningOnQueue() const;
    // The queue check of platform/foundation/AssertOn.h for code that runs on
    // this thread, in a block or in an event of an object living here.
    void assertOn(const std::source_location& where = std::source_location::current()) const;

    QThread* thread() const;
    // An object living on the thread: parent or target for objects that must
    // live there.
    QObject* context() const;

    RunloopQueue(const RunloopQueue&) = delete;
    RunloopQueue& operator=(const RunloopQueue&) = delete;

private:
    QString name_;
    platform::DispatchQueuePtr queue_;
};

using RunloopQueuePtr = std::shared_ptr<RunloopQueue>;

}  // namespace TarnwellCore
