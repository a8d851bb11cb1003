/*
 * Shows a centred title over a row of buttons, one for each action, whose first part is both text
 * key and object name and whose second is run on click. The whole content is rebuilt from title()
 * and actions_ when the view loads and again when the actions change after that.
 */
#include "guest/GuestPlaceholderCard.h"

#include "widgets/StyleHelpers.h"
#include "session/LocalizedStrings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolva {

GuestPlaceholderCard::GuestPlaceholderCard(QString heading, QString typeName, std::vector<Action> actions)
    : typeName_(std::move(typeName)), actions_(std::move(actions)) {
    setTitle(std::move(heading));
}

void GuestPlaceholderCard::setActions(std::vector<Action> actions) {
    actions_ = std::move(actions);
    // Before loading there is nothing to rebuild; loadView will pick up the stored actions.
    if (isViewLoaded()) build();
}

void GuestPlaceholderCard::loadView() {
    auto* v = new QWidget;
    v->setObjectName(QStringLiteral("placeholderCard"));
    v->setStyleSheet(QStringLiteral("#placeholderCard { background: white; }"));
    // Must come before build(), which fills whatever view() returns.
    setView(v);
    build();
}

void GuestPlaceholderCard::build() {
    QWidget* v = view();
    // A button of the old row may be running this rebuild.
    for (QWidget* old : v->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        // Detaching takes the old widget out of the view at once, while deleteLater keeps it alive
        // until its click handler has returned.
        old->setParent(nullptr);
        old->deleteLater();
    }
    // A widget that still has a layout won't accept another, so the old one goes first.
    delete v->layout();
    auto* box = new QVBoxLayout(v);
    auto* heading = new QLabel(title(), v);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(idiomFont(28, QFont::DemiBold));
    heading->setStyleSheet(QStringLiteral("color: #787878;"));
    box->addStretch();
    box->addWidget(heading);
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const Action& action : actions_) {
        auto* button = new QPushButton(localizedString(action.first), v);
        button->setObjectName(action.first);
        button->setFont(idiomFont(20, QFont::DemiBold));
        button->setMinimumHeight(48);
        // The button keeps its own copy, since setActions may replace actions_ while this closure
        // is running.
        const auto run = action.second;
        QObject::connect(button, &QPushButton::clicked, button, [run] {
            if (run) run();
        });
        row->addWidget(button);
    }
    row->addStretch();
    box->addLayout(row);
    box->addStretch();
}

}  // namespace tolva
