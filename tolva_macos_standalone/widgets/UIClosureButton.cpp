/*
 * Gives a push button two closures, one for a click and one for a long press. The long press comes
 * from an event filter on the button: a press starts a timer, its expiry moves the state to began,
 * later moves give changed and the release gives ended, with the closure run at each of these. The
 * button keeps at most one such filter, and only while a long-press closure is set.
 */
#include "widgets/UIClosureButton.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <QMouseEvent>

namespace tolva {

LongPressRecognizer::LongPressRecognizer(QWidget* view, std::function<void(LongPressRecognizer*)> action)
    : QObject(view), view_(view), action_(std::move(action)) {
    view->installEventFilter(this);
}

LongPressRecognizer::~LongPressRecognizer() { cancelTimer(); }

// Zero in timer_ means that nothing is scheduled, so a second call does nothing.
void LongPressRecognizer::cancelTimer() {
    if (timer_) platform::Clock::shared().cancel(timer_);
    timer_ = 0;
}

bool LongPressRecognizer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_ || !isEnabled) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        pressed_ = true;
        state_ = State::possible;
        cancelTimer();
        QPointer<LongPressRecognizer> self(this);
        timer_ = platform::Clock::shared().scheduleAfter(platform::seconds(minimumPressDuration), [self] {
            platform::DispatchQueue::main()->async([self] {
                // The button may be released, or the recogniser deleted, between the timer firing
                // and the main queue reaching this block, so both are checked again here.
                if (!self || !self->pressed_ || !self->isEnabled) return;
                self->timer_ = 0;
                self->state_ = State::began;
                self->action_(self);
            });
        });
        break;
    }
    case QEvent::MouseMove:
        if (pressed_ && (state_ == State::began || state_ == State::changed)) {
            state_ = State::changed;
            action_(this);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        pressed_ = false;
        cancelTimer();
        if (state_ == State::began || state_ == State::changed) {
            state_ = State::ended;
            action_(this);
            state_ = State::possible;
            // A recognised long press is not also a tap.
            if (auto* button = qobject_cast<QAbstractButton*>(view_.data())) button->setDown(false);
            // Consuming the release keeps QPushButton from emitting clicked, so onTouchUpInside
            // does not run; the button does not see the release either, hence the setDown above.
            return true;
        }
        break;
    default: break;
    }
    return false;
}

UIClosureButton::UIClosureButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, [this] {
        if (onTouchUpInside) onTouchUpInside(this);
    });
}

void UIClosureButton::setOnLongTouch(std::function<void(UIClosureButton*)> action) {
    onLongTouch_ = std::move(action);
    updateLongPressRecognizer();
}

void UIClosureButton::updateLongPressRecognizer() {
    // A second setting replaces the recogniser instead of adding another.
    if (longPress_) {
        removeEventFilter(longPress_);
        delete longPress_;
        longPress_ = nullptr;
    }
    if (!onLongTouch_) return;
    longPress_ = new LongPressRecognizer(this, [this](LongPressRecognizer*) {
        if (onLongTouch_) onLongTouch_(this);
    });
}

}  // namespace tolva
