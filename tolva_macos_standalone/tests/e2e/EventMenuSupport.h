#pragma once
// The operator's way into a running event's menu in the end-to-end runs:
// the event's check screen confirmed, then a long press on the guest screen.
#include "operator/EventMenuViewController.h"
#include "operator/EventRehydrationViewController.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"

#include <QTest>

namespace tolva::e2e {

template <class T>
T* presentedOver(platform::ui::ViewController* screen) {
    for (auto* p = screen ? screen->presentedViewController() : nullptr; p; p = p->presentedViewController())
        if (auto* t = qobject_cast<T*>(p)) return t;
    return nullptr;
}

inline void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// The operator confirms the event's check screen with "OK" (it holds the
// menu's long press off while it shows), then holds the guest screen: the
// event menu.
inline void confirmCheckAndOpenEventMenu(ProgramRun& run, EventMenuViewController*& menu) {
    RoundedButton* ok = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* check = qobject_cast<EventRehydrationViewController*>(run.home->presentedViewController());
        ok = check ? check->button("OK") : nullptr;
        return ok && ok->isVisible() && ok->isEnabled();
    })) << "the event's check screen offers no OK";
    ok->click();
    ASSERT_TRUE(runUntil([&] { return !run.home->presentedViewController(); }, 10000));
    QWidget* held = run.home->view();
    ASSERT_FALSE(held->findChildren<LongPressRecognizer*>(Qt::FindDirectChildrenOnly).isEmpty());
    QTest::mousePress(held, Qt::LeftButton, {}, held->rect().center());
    EXPECT_TRUE(runUntil([&] { return (menu = presentedOver<EventMenuViewController>(run.root)) != nullptr; }, 10000));
    QTest::mouseRelease(held, Qt::LeftButton, {}, held->rect().center());
    ASSERT_TRUE(menu) << "holding the guest screen opened no event menu";
}

}  // namespace tolva::e2e
