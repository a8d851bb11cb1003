#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PendingWork.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace platform {

namespace {
thread_local DispatchQueue* tlsCurrent = nullptr;

struct CurrentScope {
    DispatchQueue* saved;
    explicit CurrentScope(DispatchQueue* q) : saved(tlsCurrent) { tlsCurrent = q; }
    ~CurrentScope() { tlsCurrent = saved; }
};

// Blocks sent to serial and concurrent queues that have not finished yet,
// their captured values included.
std::atomic<long> backgroundBlocks{0};

// Blocks sent with async to the main queue that have not run yet (kept
// for the whole run: worker threads may send while static objects go).
struct MainBlock;
std::mutex& mainBlocksMutex = *new std::mutex;
std::set<MainBlock*>& mainBlocks = *new std::set<MainBlock*>;

struct MainBlock {
    DispatchQueue::Block block;
    explicit MainBlock(DispatchQueue::Block b) : block(std::move(b)) {
        std::lock_guard lock(mainBlocksMutex);
        mainBlocks.insert(this);
    }
    ~MainBlock() { leave(); }
    void leave() {
        std::lock_guard lock(mainBlocksMutex);
        mainBlocks.erase(this);
    }
    MainBlock(const MainBlock&) = delete;
    MainBlock& operator=(const MainBlock&) = delete;
};

QThreadPool* sharedPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(4096);  // never cap blocking work at the core count
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}
}  // namespace

struct DispatchQueue::Impl {
    QThread* thread = nullptr;
    QObject* context = nullptr;
    bool ownsThread = false;
};

DispatchQueue::DispatchQueue(Kind kind, QString label) : kind_(kind), label_(std::move(label)), d(new Impl) {}

DispatchQueue::~DispatchQueue() {
    if (!d->ownsThread) {
        delete d->context;  // the main queue's (concurrent queues have none)
        return;
    }
    QThread* t = d->thread;
    QObject* ctx = d->context;
    if (QCoreApplication::instance() && !QCoreApplication::closingDown()) {
        if (QThread::currentThread() == t) {
            // Queued blocks drain first: the quit is queued behind them.
            QMetaObject::invokeMethod(ctx, [t] { t->quit(); }, Qt::QueuedConnection);
        } else {
            // Queued blocks drain first; then the quit is told from here. A
            // quit posted from another thread could end the queue's thread
            // while the post still wakes that thread's event dispatcher.
            std::promise<void> drained;
            std::future<void> done = drained.get_future();
            QMetaObject::invokeMethod(ctx, [&drained] { drained.set_value(); }, Qt::QueuedConnection);
            done.wait();
            t->quit();
        }
    } else {
        // Without the application object (static destruction) posted events
        // are no longer delivered: stop the loop directly.
        t->quit();
    }
    auto reap = [t, ctx] {
        t->wait();
        delete ctx;
        delete t;
    };
    if (QThread::currentThread() == t) {
        // The last reference went away on the queue itself: reap it elsewhere.
        std::thread(reap).detach();
    } else {
        reap();
    }
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(const QString& label) {
    std::shared_ptr<DispatchQueue> q(new DispatchQueue(Kind::Serial, label));
    q->d->thread = new QThread();
    q->d->thread->setObjectName(label);  // the OS keeps only 15 characters
    q->d->context = new QObject();
    q->d->context->moveToThread(q->d->thread);
    q->d->ownsThread = true;
    q->d->thread->start();
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(const QString& label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Never destroyed: clock and worker threads may still send to it while
    // the process's static objects go at exit.
    static const std::shared_ptr<DispatchQueue>& q = *new std::shared_ptr<DispatchQueue>([] {
        Q_ASSERT_X(QCoreApplication::instance(), "DispatchQueue::main", "create the Qt application object first");
        std::shared_ptr<DispatchQueue> m(new DispatchQueue(Kind::Main, QStringLiteral("main")));
        m->d->thread = QCoreApplication::instance()->thread();
        m->d->context = new QObject();
        m->d->context->moveToThread(m->d->thread);
        return m;
    }());
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos) {
    static std::array<std::shared_ptr<DispatchQueue>, 5> queues;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* names[] = {"global.background", "global.utility", "global.default", "global.userInitiated",
                               "global.userInteractive"};
        for (int i = 0; i < 5; ++i) queues[i] = concurrent(QString::fromLatin1(names[i]));
    });
    return queues[static_cast<int>(qos)];
}

void DispatchQueue::runBlock(const Block& block) {
    CurrentScope scope(this);
    block();
}

void DispatchQueue::async(Block block) {
    auto self = shared_from_this();
    if (kind_ == Kind::Main) {
        // Once the application object is gone nothing runs the main queue.
        if (!QCoreApplication::instance()) return;
        auto entry = std::make_shared<MainBlock>(std::move(block));
        QMetaObject::invokeMethod(
            d->context,
            [self, entry] {
                entry->leave();
                const Block run = std::move(entry->block);
                if (run) self->runBlock(run);
            },
            Qt::QueuedConnection);
        return;
    }
    // The block's captures go before the token, so a waiter sees the block
    // finished only once what it held is released.
    auto run = [self, block = std::move(block), token = std::make_shared<DispatchQueue::BackgroundWork>()]() mutable {
        self->runBlock(block);
        block = nullptr;
        token.reset();
    };
    if (kind_ == Kind::Concurrent) sharedPool()->start(std::move(run));
    else QMetaObject::invokeMethod(d->context, std::move(run), Qt::QueuedConnection);
}

DispatchQueue::BackgroundWork::BackgroundWork() { ++backgroundBlocks; }
DispatchQueue::BackgroundWork::~BackgroundWork() { --backgroundBlocks; }

bool DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (backgroundBlocks.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool DispatchQueue::settleBackgroundWork(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!waitForBackgroundWork(std::chrono::milliseconds(20))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

namespace pending {

long backgroundBlockCount() { return backgroundBlocks.load(); }

long mainBlockCount() {
    std::lock_guard lock(mainBlocksMutex);
    return long(mainBlocks.size());
}

std::vector<std::function<void()>> takeMainBlocks() {
    std::vector<std::function<void()>> out;
    std::lock_guard lock(mainBlocksMutex);
    for (MainBlock* entry : mainBlocks) out.push_back(std::move(entry->block));
    mainBlocks.clear();
    return out;
}

}  // namespace pending

void DispatchQueue::sync(const Block& block) {
    if (isCurrent() || (kind_ != Kind::Concurrent && QThread::currentThread() == d->thread)) {
        runBlock(block);
        return;
    }
    if (kind_ == Kind::Concurrent) {
        runBlock(block);  // a concurrent queue runs a sync block on the caller's thread
        return;
    }
    QMetaObject::invokeMethod(d->context, [this, &block] { runBlock(block); }, Qt::BlockingQueuedConnection);
}

void DispatchQueue::asyncAfter(Clock::Duration delay, Block block) {
    auto self = shared_from_this();
    const pending::TimerLabel label(&block.target_type());
    Clock::shared().scheduleAfter(delay, [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

bool DispatchQueue::isCurrent() const {
    if (tlsCurrent == this) return true;
    if (kind_ == Kind::Main) return QThread::currentThread() == d->thread;
    return false;
}

DispatchQueue* DispatchQueue::current() {
    if (tlsCurrent) return tlsCurrent;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        return main().get();
    return nullptr;
}

QThread* DispatchQueue::thread() const { return d->thread; }
QObject* DispatchQueue::context() const { return d->context; }

}  // namespace platform
