/*
 * Builds the caption tile once and adds or removes a separate border widget above it as the
 * selection changes. borderView doubles as the record of whether a border exists, so setSelected()
 * can be repeated with the same value. resizeEvent() stretches both pieces by hand because no
 * layout manages them.
 */
#include "widgets/GuestChoosesCell.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolva {

GuestChoosesCell::GuestChoosesCell(QWidget* parent) : QWidget(parent) {
    container_ = new QWidget(this);
    container_->setObjectName("guestChoosesContainer");
    container_->setAttribute(Qt::WA_StyledBackground, true);
    container_->setStyleSheet(
        QStringLiteral("#guestChoosesContainer { background-color: black; border-radius: 10px; }"));
    auto* label = new QLabel(localizedString(QStringLiteral("Guest can choose")), container_);
    label->setObjectName("guestChoosesLabel");
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(container_);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(label, 0, Qt::AlignCenter);
}

void GuestChoosesCell::resizeEvent(QResizeEvent*) {
    container_->setGeometry(rect());
    if (borderView) borderView->setGeometry(rect());
}

void GuestChoosesCell::setSelected(bool selected) {
    selected_ = selected;
    if (selected) {
        if (borderView) return;
        auto* border = new QWidget(this);
        border->setObjectName("guestChoosesBorder");
        border->setAttribute(Qt::WA_StyledBackground, true);
        // The border covers the whole tile, so clicks have to pass through it to what lies
        // beneath.
        border->setAttribute(Qt::WA_TransparentForMouseEvents);
        border->setStyleSheet(QStringLiteral("#guestChoosesBorder { border: 5px solid %1; border-radius: 10px; }")
                                  .arg(brandColor3().name()));
        border->setGeometry(rect());
        border->show();
        borderView = border;
    } else if (borderView) {
        // Hiding and detaching take the border off the tile now; deleteLater() frees it only once
        // the event loop runs again, so borderView is cleared by hand.
        borderView->hide();
        borderView->setParent(nullptr);
        borderView->deleteLater();
        borderView = nullptr;
    }
}

}  // namespace tolva
