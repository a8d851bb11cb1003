/*
 * Watches the application's events for presses and runs the no-touch timer. A press cancels the
 * pending timer, records the time and arms a new one; a timer that fires posts the notification
 * and arms the next wait, so the cycle repeats without a touch.
 */
#include "services/MyApplication.h"

#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/ContextSlots.h"
#include "support/WeakAsync.h"

#include <QCoreApplication>
#include <QEvent>

namespace tolva {
namespace {

// The armed timer belongs to the program's state and ends with it.
struct ArmedTimer {
    std::uint64_t id = 0;
    ~ArmedTimer() {
        if (id) platform::Clock::shared().cancel(id);
    }
};

}  // namespace

MyApplication& MyApplication::shared() {
    // Built on the first call and kept from then on; the Qt application must exist by that time.
    static MyApplication* app = [] {
        auto* a = new MyApplication;
        QCoreApplication::instance()->installEventFilter(a);
        return a;
    }();
    return *app;
}

MyApplication::MyApplication() {
    lastTouch = platform::Clock::shared().currentDate();
    lastFace = lastTouch;
}

bool MyApplication::eventFilter(QObject* watched, QEvent* event) {
    // Each press reaches the filter once per receiving widget; count the window's.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) && watched->isWindowType())
        touched();
    // False lets the event go on to its receiver: presses are only observed.
    return false;
}

void MyApplication::touched() {
    platform::assertOnMain();
    if (timer_) platform::Clock::shared().cancel(timer_);
    timer_ = 0;
    lastTouch = platform::Clock::shared().currentDate();
    arm();
}

void MyApplication::arm() {
    const QDateTime armedAt = lastTouch;
    const std::uint64_t generation = ++generation_;
    timer_ = platform::Clock::shared().scheduleAfter(platform::seconds(noTouchInterval), [self = QPointer(this), armedAt, generation] {
        asyncIfAlive(platform::DispatchQueue::main(), self, [armedAt, generation](MyApplication& app) {
            // A firing may already be queued when a press cancels its timer. Armed as generation 5
            // and followed by a press that makes it 6, the old block finds 5 != 6 and does
            // nothing.
            if (generation == app.generation_) app.timerFired(armedAt);
        });
    });
    // The slot holds the newest id, so the context's end cancels the timer that is pending.
    if (ContextSlots::hasCurrent()) contextSlot<ArmedTimer>().id = timer_;
}

void MyApplication::timerFired(const QDateTime& armedAt) {
    timer_ = 0;
    // lastTouch is public: if it was set without touched(), this round stays silent and the next
    // wait starts from the new value.
    if (lastTouch == armedAt) platform::NotificationCenter::defaultCenter().post(noTouchFor180SecNotification);
    arm();
}

}  // namespace tolva
