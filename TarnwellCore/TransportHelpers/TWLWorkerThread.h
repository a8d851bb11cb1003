#pragma once

// The thread a worker object lives on. Its owner may end it from any thread,
// also from the thread itself, where the last reference to the owner can go
// in a block the thread ran: the thread cannot wait for itself then, so it
// ends as that block returns and is deleted after.

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>

namespace TarnwellCore {

class TWLWorkerThread {
public:
    TWLWorkerThread(QObject* worker, const QString& name) : worker_(worker), thread_(new QThread) {
        thread_->setObjectName(name);
        worker_->moveToThread(thread_);
        thread_->start();
    }
    TWLWorkerThread(const TWLWorkerThread&) = delete;
    TWLWorkerThread& operator=(const TWLWorkerThread&) = delete;

    // Runs cleanup on the thread, then ends the thread.
    void end(const std::function<void()>& cleanup) {
        if (QThread::currentThread() == thread_) {
            cleanup();
            thread_->quit();
            QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
            return;
        }
        QMetaObject::invokeMethod(worker_, cleanup, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete thread_;
    }

private:
    QObject* worker_;
    QThread* thread_;
};

}  // namespace TarnwellCore
