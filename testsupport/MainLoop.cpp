/*
 * Pumps the calling thread's Qt events under a real-time limit, so that a test can wait for a
 * condition, an empty main queue or a delay.
 */
#include "testsupport/MainLoop.h"

#include "platform/foundation/PendingWork.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace testsupport {

bool spinUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last look, since the pass that used up the time may have made the condition true.
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        QThread::usleep(200);
    }
    return true;
}

bool drainMainQueue(int timeoutMs) {
    return spinUntil([] {
        // processEvents leaves deleteLater objects alone, so they are destroyed here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return platform::pending::mainBlockCount() == 0;
    }, timeoutMs);
}

void spinFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

}  // namespace testsupport
