/*
 * Gives a view one long-press recogniser and turns a completed press into the event menu on the
 * root screen. The recogniser calls the handler, which ignores the press without an event id,
 * disables the recogniser, posts the opening notification and then has the presenter make and
 * present the menu. The recogniser's isEnabled flag is the state that keeps a second press from
 * opening a second menu.
 */
#include "guest/GuestViewHelpers.h"

#include "services/Presenter.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace tolva {
namespace {

QString describe(const platform::ui::ViewController* screen) {
    return screen ? screen->typeName() : QStringLiteral("nil");
}

}  // namespace

std::vector<QPointer<LongPressRecognizer>> addLongPressToLeaveGuestUX(QWidget* view) {
    // Screens ask again each time they appear: the view keeps its one.
    static const QString name = QStringLiteral("leaveGuestUXLongPress");
    // The search covers direct children, so a recogniser on a nested view does not count as this
    // view's own.
    if (auto* existing = view->findChild<LongPressRecognizer*>(name, Qt::FindDirectChildrenOnly)) return {QPointer(existing)};
    auto* recognizer = new LongPressRecognizer(view, [](LongPressRecognizer* r) { longPressedToLeaveGuestUX(r); });
    recognizer->setObjectName(name);
    recognizer->minimumPressDuration = 1.0;
    return {QPointer<LongPressRecognizer>(recognizer)};
}

void longPressedToLeaveGuestUX(LongPressRecognizer* longPress) {
    const std::optional<Event> event = Current::event();
    if (!longPress->isEnabled || !event || !event->id) {
        WLog(QStringLiteral("longPressedToLeaveGuestUX: no-op bc longPress.isEnabled=%1 event=%2")
                 .arg(longPress->isEnabled ? "true" : "false", event && event->id ? *event->id : QStringLiteral("nil")));
        return;
    }
    WLog("longPressedToLeaveGuestUX: **** begin ");
    // Disabled before anything else happens, so a press that arrives meanwhile ends in the no-op
    // branch above. It is enabled again here if there is no root screen; otherwise the menu is
    // made with the recogniser in hand.
    longPress->isEnabled = false;
    platform::NotificationCenter::defaultCenter().post(inEventMenuIsOpeningNotification);
    Presenter* presenter = Presenter::shared();
    platform::ui::ViewController* root = presenter ? presenter->screen() : nullptr;
    if (!root) {
        WLog("longPressedToLeaveGuestUX: no root screen");
        longPress->isEnabled = true;
        return;
    }
    platform::ui::ViewController* menu = presenter->makeEventMenu(longPress, *event->id);
    menu->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
    menu->modalInPresentation = true;
    WLog("longPressedToLeaveGuestUX: present(menuVC), before = " + describe(root->presentedViewController()));
    // The root may be gone when the completion runs, which then logs "nil".
    QPointer<platform::ui::ViewController> r(root);
    root->present(menu, false, [r] {
        WLog("longPressedToLeaveGuestUX: *** after = " + describe(r ? r->presentedViewController() : nullptr));
    });
}

}  // namespace tolva
