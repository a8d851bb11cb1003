/*
 * Builds two transparent buttons on a screen's view and keeps them at its right edge. Each tap
 * goes through the weakly held screen to whichever closure is set at that moment. A layout object
 * owned by the view watches the view and both wrappers, and places them again on a resize or a
 * layout request.
 */
#include "guest/GuestRightSideButtons.h"

#include "widgets/StyleHelpers.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "widgets/RoundedButton.h"

#include <QEvent>

namespace tolva {

namespace {

constexpr int edgeInset = 20;
constexpr int minimumWidth = 120;

// Keeps the two wrappers against the right edge of the safe area as the
// view changes size; the bottom one keeps the height the screen gave it.
class RightSideButtonsLayout : public QObject {
public:
    // Being a child of the view, this object is deleted with it and needs no other owner.
    RightSideButtonsLayout(QWidget* view, QWidget* top, QWidget* bottom) : QObject(view), view_(view), top_(top), bottom_(bottom) {
        view->installEventFilter(this);
        // A new title asks the wrapper for a new layout.
        for (QWidget* w : {top, bottom}) w->installEventFilter(this);
        place();
    }

    // In a view 1000 wide with no safe inset the right edge is 980, so a wrapper hinting 200
    // starts at 780. One hinting 90 is widened to 120 and starts at 860.
    void place() {
        if (!view_) return;
        const QMargins safe = platform::ui::ScreenMetrics::safeAreaInsets();
        const int right = view_->width() - safe.right() - edgeInset;
        for (QWidget* w : {top_.data(), bottom_.data()}) {
            if (!w) continue;
            const QSize hint = w->sizeHint();
            const int width = std::max(minimumWidth, hint.width());
            const int y = w == top_ ? safe.top() + edgeInset : w->y();
            w->setGeometry(right - width, y, width, hint.height());
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Events are only observed: returning false lets the view and the wrappers handle them as
        // usual.
        if (watched == view_ && event->type() == QEvent::Resize) place();
        if (watched != view_ && event->type() == QEvent::LayoutRequest) place();
        return false;
    }

private:
    QPointer<QWidget> view_;
    QPointer<QWidget> top_;
    QPointer<QWidget> bottom_;
};

ButtonShadowWrapper* makeButton(QWidget* view, const QColor& color, QPointer<platform::ui::ViewController> screen,
                                HasRightSideButtons* buttons, bool top) {
    const bool pad = platform::ui::ScreenMetrics::isPad();
    auto* button = new RoundedButton(color, std::nullopt, std::nullopt, pad ? 80.0 : 48.0, std::nullopt,
                                     pad ? 30.0 : 24.0, 12, false, true);
    button->setTitleColor(Qt::white);
    button->onTouchUpInside = [screen, buttons, top](UIClosureButton* tapped) {
        // buttons is a plain pointer and must live as long as the screen; this check comes first
        // so that it isn't read after the screen is gone.
        if (!screen) return;
        const auto& closure = top ? buttons->topRightButtonClosure : buttons->bottomRightButtonClosure;
        if (closure) closure(tapped);
    };
    auto* wrapper = new ButtonShadowWrapper(button, view);
    platform::ui::performWithoutAnimation([wrapper] { platform::ui::setAlpha(wrapper, 0); });
    // Shown while transparent, so raising the alpha later reveals it without another show().
    wrapper->show();
    return wrapper;
}

}  // namespace

std::vector<ButtonShadowWrapper*> makeRightSideButtons(platform::ui::ViewController* screen, HasRightSideButtons* buttons) {
    QWidget* view = screen->view();
    QPointer<platform::ui::ViewController> weakScreen(screen);
    ButtonShadowWrapper* top = makeButton(view, brandColor1(), weakScreen, buttons, true);
    ButtonShadowWrapper* bottom = makeButton(view, brandColor2(), weakScreen, buttons, false);
    new RightSideButtonsLayout(view, top, bottom);
    return {top, bottom};
}

}  // namespace tolva
