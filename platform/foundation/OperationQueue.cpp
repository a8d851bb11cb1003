/*
 * Keeps the operations added to a queue in one shared State and starts them on a dispatch queue as
 * they become ready. Adding puts an entry in the list and calls pump, which picks what may start
 * now. Observers on each operation then drive the rest: a readiness change pumps again, and a
 * finish removes the entry and pumps for the freed slot. The mutex in State guards the list and
 * the settings, and it is not recursive, so pump and the calls that start or cancel operations run
 * after it is released.
 */
#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {
struct Entry {
    OperationPtr op;
    std::uint64_t seq;
    // Set by pump when it picks the entry, before start() has run, so that a second pump does not
    // pick it again. The entry holds a concurrency slot from then until finished erases it.
    bool started = false;
    Observable::Token finishedToken;
    Observable::Token readyToken;
};
}  // namespace

struct OperationQueue::State {
    mutable std::mutex mutex;
    std::condition_variable emptyCv;
    std::vector<Entry> entries;
    std::uint64_t nextSeq = 0;
    int maxConcurrent = DefaultMaxConcurrentOperationCount;
    bool suspended = false;
    QString name;
    DispatchQueuePtr runQueue;  // null: the global queue
    OperationQueue* owner = nullptr;
};

OperationQueue::OperationQueue(const QString& name) : OperationQueue(name, nullptr) {}

OperationQueue::OperationQueue(const QString& name, DispatchQueuePtr runQueue) : s_(std::make_shared<State>()) {
    s_->name = name;
    s_->runQueue = std::move(runQueue);
    s_->owner = this;
}

OperationQueue::~OperationQueue() {
    std::lock_guard lock(s_->mutex);
    s_->owner = nullptr;
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
    static std::shared_ptr<OperationQueue> q = [] {
        // Uses new because the constructor taking a run queue is private and std::make_shared
        // could not call it.
        std::shared_ptr<OperationQueue> m(new OperationQueue(QStringLiteral("main"), DispatchQueue::main()));
        m->setMaxConcurrentOperationCount(1);
        return m;
    }();
    return q;
}

void OperationQueue::addOperation(const OperationPtr& op) { addOperations({op}, false); }

void OperationQueue::addOperation(std::function<void()> block) { addOperation(BlockOperation::make(std::move(block))); }

void OperationQueue::addOperations(const std::vector<OperationPtr>& ops, bool waitUntilFinished) {
    // The observers hold the state weakly, so an operation that outlives the queue does not keep
    // the state alive; its later changes then do nothing.
    std::weak_ptr<State> weak = s_;
    for (const auto& op : ops) {
        if (!op) continue;
        Entry e;
        e.op = op;
        // The observer captures a plain pointer because a shared one, held by the operation's own
        // observer, could keep the operation alive for good.
        Operation* raw = op.get();
        e.finishedToken = op->observe(QStringLiteral("isFinished"), 0, [weak, raw](const Change&) {
            if (auto s = weak.lock()) {
                if (raw->isFinished()) finished(s, raw);
            }
        });
        e.readyToken = op->observe(QStringLiteral("isReady"), 0, [weak](const Change&) {
            if (auto s = weak.lock()) pump(s);
        });
        std::lock_guard lock(s_->mutex);
        e.seq = s_->nextSeq++;
        s_->entries.push_back(std::move(e));
    }
    // Also catches operations that were ready before their entry was in the list, since no further
    // readiness change need come for those.
    pump(s_);
    if (waitUntilFinished)
        for (const auto& op : ops)
            if (op) op->waitUntilFinished();
}

void OperationQueue::pump(const std::shared_ptr<State>& s) {
    std::vector<OperationPtr> toStart;
    {
        std::lock_guard lock(s->mutex);
        // Suspension only holds back new starts; operations already handed to the run queue go on.
        if (s->suspended) return;
        int running = 0;
        for (const auto& e : s->entries)
            if (e.started) ++running;
        std::vector<Entry*> candidates;
        for (auto& e : s->entries)
            if (!e.started && e.op->isReady()) candidates.push_back(&e);
        // The list is in the order added and the sort is stable, so equal priorities keep that
        // order.
        std::stable_sort(candidates.begin(), candidates.end(), [](Entry* a, Entry* b) {
            return static_cast<int>(a->op->queuePriority()) > static_cast<int>(b->op->queuePriority());
        });
        for (Entry* e : candidates) {
            // A negative limit means no limit, and 0 starts nothing. With a limit of 2, one entry
            // started and ready priorities 0, 8, 0, the 8 is started and both others wait for a
            // later pump.
            if (s->maxConcurrent >= 0 && running >= s->maxConcurrent) break;
            e->started = true;
            ++running;
            toStart.push_back(e->op);
        }
    }
    auto queue = s->runQueue ? s->runQueue : DispatchQueue::global();
    for (auto& op : toStart) queue->async([op] { op->start(); });
}

void OperationQueue::finished(const std::shared_ptr<State>& s, Operation* op) {
    bool removed = false;
    {
        std::lock_guard lock(s->mutex);
        auto it = std::find_if(s->entries.begin(), s->entries.end(), [op](const Entry& e) { return e.op.get() == op; });
        if (it != s->entries.end()) {
            s->entries.erase(it);
            removed = true;
        }
        if (s->entries.empty()) s->emptyCv.notify_all();
    }
    // Pumps only after the lock is released, as pump takes the same mutex.
    if (removed) pump(s);
}

std::vector<OperationPtr> OperationQueue::operations() const {
    std::lock_guard lock(s_->mutex);
    std::vector<OperationPtr> out;
    for (const auto& e : s_->entries) out.push_back(e.op);
    return out;
}

int OperationQueue::operationCount() const {
    std::lock_guard lock(s_->mutex);
    return static_cast<int>(s_->entries.size());
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(s_->mutex);
    return s_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(s_->mutex);
        s_->maxConcurrent = count;
    }
    // A raised limit may let waiting operations start now. A lowered one stops nothing: pump
    // starts no more until enough have finished.
    pump(s_);
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(s_->mutex);
    return s_->suspended;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(s_->mutex);
        s_->suspended = suspended;
    }
    if (!suspended) pump(s_);
}

QString OperationQueue::name() const {
    std::lock_guard lock(s_->mutex);
    return s_->name;
}

void OperationQueue::setName(const QString& name) {
    std::lock_guard lock(s_->mutex);
    s_->name = name;
}

void OperationQueue::cancelAllOperations() {
    // Works on the copy from operations(), so cancel() runs without the mutex and observers it
    // sets off can take it. Entries leave the list only through finished.
    for (const auto& op : operations()) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(s_->mutex);
    s_->emptyCv.wait(lock, [this] { return s_->entries.empty(); });
}

QVariant OperationQueue::valueForKey(const QString& key) const {
    if (key == QLatin1String("operationCount")) return operationCount();
    return Observable::valueForKey(key);
}

}  // namespace platform
