/*
 * Builds the scrolling body of a card screen and the round close button that floats over it. The
 * scroll area fills the view through a layout, but the button stays outside that layout and is
 * positioned by hand, so placeCloseButton has to run again after the view's width changes.
 */
#include "widgets/CardScreenChrome.h"

#include "widgets/CardContainerViewController.h"
#include "platform/ui/ViewController.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace tolva {

QWidget* installScrollContent(QWidget* view) {
    view->setAutoFillBackground(true);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, Qt::white);
    view->setPalette(pal);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    scroll->setWidget(content);
    layout->addWidget(scroll);
    return content;
}

RoundShadowCloseButton* addCardCloseButton(platform::ui::ViewController* page, QPointer<CardContainerViewController> container) {
    QWidget* view = page->view();
    auto* close = RoundShadowCloseButton::makeCloseButton(false, 40, view);
    QPointer<platform::ui::ViewController> weakPage(page);
    close->button()->onTouchUpInside = [weakPage, container](UIClosureButton* button) {
        // Disabled at once, so a second click while the page is closing cannot pop a further card.
        button->setEnabled(false);
        if (weakPage && weakPage->presentingViewController()) weakPage->dismiss(true);
        else if (container) container->popCard();
    };
    placeCloseButton(close, view);
    return close;
}

void placeCloseButton(RoundShadowCloseButton* button, QWidget* view) {
    if (!button) return;
    // A view 420 wide puts the 40-point button at x = 360, which leaves 20 to its right.
    button->move(view->width() - 20 - 40, 20);
    button->raise();
}

}  // namespace tolva
