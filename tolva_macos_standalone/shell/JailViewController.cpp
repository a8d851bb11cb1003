/*
 * Gives the blocking screens their common frame: a content widget built anew for each layout, and
 * a round help button. A screen calls freshContent(), fills and shows what it gets, then calls
 * addHelpButton() and viewDidLayoutSubviews(). Layout finds both widgets by object name, so the
 * names set here must match.
 */
#include "shell/JailViewController.h"

#include "services/HSBeaconManager.h"
#include "widgets/StyleHelpers.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/UIClosureButton.h"

namespace tolva {

QLabel* JailViewController::makeJailLabel() {
    auto* label = new QLabel;
    label->setStyleSheet(QString("color: %1;").arg(greyAndAlertColors().darkGrey.name()));
    label->setFont(idiomFont(36));
    label->setWordWrap(true);
    return label;
}

QWidget* JailViewController::freshContent() {
    QWidget* v = view();
    // This takes the help button away too, which is why each layout has to call addHelpButton()
    // again.
    for (auto* child : v->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
    auto* content = new QWidget(v);
    content->setObjectName("jailContent");
    return content;
}

void JailViewController::viewDidLayoutSubviews() {
    // With s at 40, a view 1024 wide gives content at x 80 with a width of 1024 - 120 = 904,
    // leaving 40 free on the right.
    const int s = platform::ui::ScreenMetrics::isPad() ? 40 : 20;
    if (auto* c = view()->findChild<QWidget*>("jailContent", Qt::FindDirectChildrenOnly))
        c->setGeometry(2 * s, 60, std::max(0, view()->width() - 3 * s), c->sizeHint().height());
    if (auto* h = view()->findChild<QWidget*>("helpButton", Qt::FindDirectChildrenOnly))
        h->move(view()->width() - 50, 20);
}

void JailViewController::addHelpButton() {
    auto* help = new UIClosureButton(view());
    help->setObjectName("helpButton");
    help->setText("?");
    help->setFont(idiomFont(18, QFont::Bold));
    help->setStyleSheet(QString("QPushButton { color: white; background: %1; border-radius: 15px; }")
                            .arg(accountBrandColor1().name()));
    help->setGeometry(view()->width() - 20 - 30, 20, 30, 30);
    QPointer<JailViewController> self(this);
    help->onTouchUpInside = [self](UIClosureButton*) {
        if (self) HSBeaconManager::openArticle(std::nullopt);
    };
    help->show();
}

}  // namespace tolva
