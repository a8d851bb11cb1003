/*
 * Keeps a black spinner screen up and turns record changes into routing requests. The constructor
 * signs up for Event and Gallery updates, and dataDidUpdate passes each one on as a request on the
 * main queue, without looking at which record changed. The cancel button starts with alpha 0 and
 * is revealed by a delayed block from viewDidAppear; a tap runs the exit prompt, and a granted
 * prompt clears the event before routing. The blocks that run later hold a weak pointer, so they
 * do nothing once the screen is gone.
 */
#include "operator/RehydrationWaitViewController.h"

#include "session/LocalizedStrings.h"
#include "guestsession/EventCoordinator.h"
#include "services/Presenter.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "session/Current.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "support/WeakAsync.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolva {

namespace {

// Read afresh at each call; settings that have not loaded count as not kiosk mode.
bool kioskMode() {
    const auto settings = Current::deviceSettings();
    return settings && settings->kioskMode;
}

}  // namespace

RehydrationWaitViewController::RehydrationWaitViewController(const QString& id) : eventId(id) {
    Event::observersOfMultipleTypes().addObserver(this);
    Gallery::observersOfMultipleTypes().addObserver(this);
}

void RehydrationWaitViewController::dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) {
    // Always later, even when the update arrives on the main thread.
    QPointer<RehydrationWaitViewController> weak(this);
    platform::DispatchQueue::main()->async([weak] {
        if (!weak) return;
        if (Presenter* root = Presenter::shared()) root->loadNextViewController();
    });
}

void RehydrationWaitViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAttribute(Qt::WA_StyledBackground);
    root->setObjectName(QStringLiteral("rehydrationWait"));
    root->setStyleSheet(QStringLiteral("#rehydrationWait { background: black; }"));
    addSpinnerView(root, false, QColor(0, 0, 0, 102));

    auto* cancel = new RoundedButton(brandColor1(), std::nullopt, std::nullopt, std::nullopt, 20, 18, 12, false, false);
    cancel->setText(localizedString(QStringLiteral("Cancel loading event")));
    cancel->setAccessibleName(QStringLiteral("Cancel loading event"));
    // Transparent but already in the layout, so the delayed block in viewDidAppear only has to
    // raise the alpha.
    platform::ui::setAlpha(cancel, 0);
    QPointer<RehydrationWaitViewController> weak(this);
    cancel->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->promptExitPasscode();
    };
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(20, 20, 20, 20);
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(cancel);
    row->addStretch(1);
    column->addLayout(row);
    button = cancel;
    cancel->raise();
}

void RehydrationWaitViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    const auto global = Current::deviceSettingsGlobal();
    // A configured 12 gives 12.0 seconds; without global settings, or without a value in them, it
    // is 5.
    const double delay = global && global->rehydrationWaitSec ? double(*global->rehydrationWaitSec) : defaultWaitSeconds;
    QPointer<RehydrationWaitViewController> weak(this);
    asyncAfterIfAlive(platform::DispatchQueue::main(), delay, weak, [weak] {
        // Kiosk mode is looked up when the delay ends, so a change made during the wait counts.
        // promptExitPasscode looks again at the tap, for a change made after the button appeared.
        if (!weak || kioskMode() || !weak->button) return;
        platform::ui::setAlpha(weak->button, 1);
    });
}

void RehydrationWaitViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Undoes the two registrations of the constructor, so later record changes no longer make this
    // screen ask for routing.
    Event::observersOfMultipleTypes().removeObserver(this);
    Gallery::observersOfMultipleTypes().removeObserver(this);
}

void RehydrationWaitViewController::promptExitPasscode() {
    // In kiosk mode the event is left from the website only.
    if (kioskMode()) return;
    QPointer<RehydrationWaitViewController> weak(this);
    const auto& prompt = ServiceSeams::shared().promptExitPasscode;
    // With no prompt installed a tap does nothing: the event is left only after a granted answer.
    if (!prompt) return;
    prompt(this, [weak](bool granted) {
        if (!weak || !granted) return;
        // Cleared first, so the routing that follows no longer finds the event set.
        EventCoordinator::setEvent(std::nullopt);
        if (Presenter* root = Presenter::shared()) root->loadNextViewController();
    });
}

}  // namespace tolva
