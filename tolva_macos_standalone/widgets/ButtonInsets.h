#pragma once
// Edge insets of a button's content and of its title, kept with the button
// and applied as its padding.

#include <QAbstractButton>
#include <QMarginsF>

namespace tolva {

struct ButtonInsets {
    QMarginsF content;
    QMarginsF title;
};

// Content insets = `insets` with the right one grown by `imageTitleSpacing`;
// title insets = (0, spacing, 0, -spacing).
void setInsets(QAbstractButton* button, const QMarginsF& insets, double imageTitleSpacing);
ButtonInsets buttonInsets(const QAbstractButton* button);

}  // namespace tolva
