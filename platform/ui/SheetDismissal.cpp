#include "platform/ui/SheetDismissal.h"

#include "platform/ui/ViewController.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace platform::ui {

SheetDismissal::SheetDismissal(ViewController* presented, std::function<void()> didDismiss)
    : QObject(presented), presented_(presented), didDismiss_(std::move(didDismiss)) {
    if (!presented) return;
    QWidget* content = presented->view();
    host_ = content->parentWidget();
    if (host_) host_->installEventFilter(this);
    content->installEventFilter(this);
    // A key pressed where the focus is outside the sheet reaches the window.
    window_ = host_ ? host_->parentWidget() : nullptr;
    if (window_) window_->installEventFilter(this);
}

void SheetDismissal::dismissByPerson() {
    if (!presented_ || dismissing_ || presented_->modalInPresentation || !presented_->presentingViewController()) return;
    dismissing_ = true;
    presented_->dismiss(true, didDismiss_);
}

bool SheetDismissal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (!presented_ || !presented_->isViewLoaded() || !presented_->view()->isVisible()) return false;
        // A screen presented over this one takes its own keys.
        if (presented_->presentedViewController()) return false;
        if (!presented_->escapePressed()) dismissByPerson();
        return true;
    }
    if (watched == host_ && event->type() == QEvent::MouseButtonPress && presented_ && presented_->isViewLoaded()) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (!presented_->view()->geometry().contains(at)) {
            dismissByPerson();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace platform::ui
