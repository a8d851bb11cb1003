/*
 * Closes a presented screen on Escape or on a press beside its content, by filtering the events of
 * the content, its host and the host's parent. eventFilter decides whether an event concerns this
 * screen, escape() picks what Escape does, and dismissByPerson() holds the conditions for closing.
 */
#include "platform/ui/SheetDismissal.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace platform::ui {
namespace {
constexpr char closeControlProperty[] = "closesItsScreen";
}

void markCloseControl(QAbstractButton* button) {
    if (button) button->setProperty(closeControlProperty, true);
}

SheetDismissal::SheetDismissal(ViewController* presented, std::function<void()> didDismiss)
    : QObject(presented), presented_(presented), didDismiss_(std::move(didDismiss)) {
    if (!presented) return;
    QWidget* content = presented->view();
    // The host is whatever widget holds the content now, so the screen must already sit in its
    // presentation host; otherwise only the content is watched.
    host_ = content->parentWidget();
    if (host_) host_->installEventFilter(this);
    content->installEventFilter(this);
    // A key pressed where the focus is outside the sheet reaches the window.
    window_ = host_ ? host_->parentWidget() : nullptr;
    if (window_) window_->installEventFilter(this);
}

void SheetDismissal::dismissByPerson() {
    // dismissing_ is never reset: a second press during the fade must not start another dismissal
    // or run didDismiss_ twice.
    if (!presented_ || dismissing_ || presented_->modalInPresentation || !presented_->presentingViewController()) return;
    dismissing_ = true;
    presented_->dismiss(true, didDismiss_);
}

QAbstractButton* SheetDismissal::closeControl() const {
    if (!presented_ || !presented_->isViewLoaded()) return nullptr;
    QWidget* view = presented_->view();
    for (QAbstractButton* b : view->findChildren<QAbstractButton*>())
        if (b->property(closeControlProperty).toBool() && b->isEnabled() && b->isVisibleTo(view) && displayedAlpha(b) >= 0.01)
            return b;
    return nullptr;
}

void SheetDismissal::escape() {
    if (presented_->escapePressed()) return;
    // A modal sheet gets past this test, but dismissByPerson() then refuses it, so Escape leaves
    // it open.
    if (presented_->modalInPresentation && presented_->presentationStyle() == PresentationStyle::fullScreen) {
        if (QAbstractButton* close = closeControl()) close->click();
        return;
    }
    dismissByPerson();
}

bool SheetDismissal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (!presented_ || !presented_->isViewLoaded() || !presented_->view()->isVisible()) return false;
        // A screen presented over this one takes its own keys.
        if (presented_->presentedViewController()) return false;
        escape();
        return true;
    }
    if (watched == host_ && event->type() == QEvent::MouseButtonPress && presented_ && presented_->isViewLoaded()) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The press and the geometry are both in the host's coordinates. A press the content
        // ignored travels up to the host too, and must not close the sheet.
        if (!presented_->view()->geometry().contains(at)) {
            dismissByPerson();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace platform::ui
