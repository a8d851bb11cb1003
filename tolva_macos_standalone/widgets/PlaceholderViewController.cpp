/*
 * Builds a screen of a heading, an optional detail text and a Close button, and finds the right
 * way to leave it. The button and Escape both end in close(), which either dismisses the screen or
 * acts on the card container above it. canClose() tests the same two cases, so the button shows
 * and Escape is taken only when close() has something to do.
 */
#include "widgets/PlaceholderViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/CardContainerViewController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolva {

// The heading copies the title when the view loads, so a later setTitle() does not reach it.
PlaceholderViewController::PlaceholderViewController(QString screenTitle, QString typeName, QString detail)
    : typeName_(std::move(typeName)), detail_(std::move(detail)) {
    setTitle(std::move(screenTitle));
}

void PlaceholderViewController::loadView() {
    auto* v = new QWidget;
    v->setObjectName("placeholder");
    v->setStyleSheet("#placeholder { background: #F8F8F8; } QLabel { color: #787878; }");
    auto* box = new QVBoxLayout(v);
    auto* top = new QHBoxLayout;
    top->addStretch();
    closeButton = new QPushButton(localizedString(QStringLiteral("Close")));
    closeButton->setObjectName("placeholderClose");
    closeButton->setMinimumSize(88, 44);
    closeButton->setStyleSheet("QPushButton { color: white; background: #2C5BD8; border-radius: 8px; padding: 8px 20px; font-size: 17px; }");
    QObject::connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
    top->addWidget(closeButton);
    box->addLayout(top);
    v->installEventFilter(this);
    auto* heading = new QLabel(title());
    QFont f = heading->font();
    f.setPointSize(28);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    heading->setStyleSheet("color: black;");
    heading->setAlignment(Qt::AlignCenter);
    heading->setObjectName("placeholderTitle");
    box->addStretch();
    box->addWidget(heading);
    if (!detail_.isEmpty()) {
        auto* detail = new QLabel(detail_);
        detail->setAlignment(Qt::AlignCenter);
        detail->setWordWrap(true);
        QFont d = detail->font();
        d.setPointSize(16);
        detail->setFont(d);
        box->addWidget(detail);
    }
    box->addStretch();
    setView(v);
}

namespace {
// The card container this screen (or the screen it is part of) is a card of.
CardContainerViewController* containerOf(const platform::ui::ViewController* screen) {
    // Starts at the parent and stops at the nearest container, should several be nested.
    for (auto* vc = screen->parentViewController(); vc; vc = vc->parentViewController())
        if (auto* container = qobject_cast<CardContainerViewController*>(vc)) return container;
    return nullptr;
}
}  // namespace

// Must stay in step with the branches of close().
bool PlaceholderViewController::canClose() const { return presentingViewController() || containerOf(this); }

void PlaceholderViewController::close() {
    if (presentingViewController()) {
        dismiss(true);
    } else if (auto* container = containerOf(this)) {
        // With a card behind, only the top card goes; the last card takes the whole container with
        // it.
        if (container->behindCard) container->popCard();
        else container->dismiss(true);
    }
}

void PlaceholderViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (closeButton) {
        // Asked at each appearance and not in loadView(), since the presenter or parent can differ
        // from one showing to the next.
        closeButton->setVisible(canClose());
        // Escape is left unhandled by a push button and travels up to the root view, where
        // eventFilter() sees it. Without the focus inside this view no key press would get there.
        closeButton->setFocus();
    }
}

bool PlaceholderViewController::eventFilter(QObject* watched, QEvent* event) {
    // When there is nowhere to go back to, Escape is passed on like any other key.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && canClose()) {
        close();
        return true;
    }
    return ViewController::eventFilter(watched, event);
}

}  // namespace tolva
