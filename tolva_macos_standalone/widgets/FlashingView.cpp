/*
 * Repeats a white flash for as long as the view has a parent. Gaining one, in the constructor or
 * through a ParentChange event, leads to start(); losing it or being destroyed leads to
 * stopFlashing(). Each flash sets up the next when its own fade ends, and the started flag alone
 * keeps this loop going, so clearing it lets the current fade finish and then ends the loop.
 */
#include "widgets/FlashingView.h"

#include "services/ServiceSeams.h"
#include "session/Current.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"

#include <QEvent>

namespace tolva {
namespace {
bool soundDuringBoomerangRecord() {
    const std::optional<Event> event = Current::event();
    return event && event->settings.soundDuringBoomerangRecord;
}
}  // namespace

FlashingView::FlashingView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(frame);
    // While the QWidget base is being constructed, virtual calls can't reach event() below, so a
    // parent given here is handled by hand.
    if (parent) start();
}

FlashingView::~FlashingView() { stopFlashing(); }

bool FlashingView::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::ParentChange) {
        if (parentWidget()) start();
        else stopFlashing();
    }
    return handled;
}

void FlashingView::start() {
    if (started) return;
    started = true;
    if (soundDuringBoomerangRecord()) ServiceSeams::shared().soundPlay(QStringLiteral("boomerang"));
    flashOnce();
}

void FlashingView::flashOnce() {
    // Only one overlay at a time: a call during a flash does nothing and isn't counted.
    if (!started || overlay_) return;
    ++flashes_;
    auto* flash = new QWidget(this);
    flash->setAttribute(Qt::WA_StyledBackground, true);
    flash->setStyleSheet("background-color: white;");
    flash->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    flash->setGeometry(rect());
    platform::ui::performWithoutAnimation([flash] { platform::ui::setAlpha(flash, 0.2); });
    flash->show();
    overlay_ = flash;
    QPointer<FlashingView> self(this);
    QPointer<QWidget> fading(flash);
    platform::ui::animate(
        timeToAlphaOut, timeAtMaxAlpha, platform::ui::Curve::easeOut, [flash] { platform::ui::setAlpha(flash, 0); },
        [self, fading] {
            // Deleting the overlay also clears overlay_, which lets the next flashOnce() pass its
            // guard. If the view went first and took its child along, this deletes null.
            delete fading.data();
            if (!self) return;
            auto again = [self] {
                platform::DispatchQueue::main()->async([self] {
                    // A stop may have come during the delay or the queue hop, so the flag is read
                    // again.
                    if (self && self->started) self->flashOnce();
                });
            };
            if (self->delayBetweenLoops <= 0) again();
            else platform::Clock::shared().scheduleAfter(platform::seconds(self->delayBetweenLoops), again);
        });
}

void FlashingView::stopFlashing() {
    if (!started) return;
    started = false;
    if (soundDuringBoomerangRecord()) ServiceSeams::shared().soundStop(QStringLiteral("boomerang"));
}

}  // namespace tolva
