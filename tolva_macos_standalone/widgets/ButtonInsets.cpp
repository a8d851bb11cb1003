/*
 * Stores a button's content and title insets as dynamic properties and turns their sum into style
 * sheet padding.
 */
#include "widgets/ButtonInsets.h"

#include <QVariant>
#include <cmath>

namespace tolva {

void setInsets(QAbstractButton* button, const QMarginsF& insets, double spacing) {
    // The padding is the sum of both insets, so the spacing ends up on the left: 8 on both sides
    // with a spacing of 6 gives content right 14 and title right -6, thus 8 on the right and 14 on
    // the left.
    const QMarginsF content(insets.left(), insets.top(), insets.right() + spacing, insets.bottom());
    const QMarginsF title(spacing, 0, -spacing, 0);
    button->setProperty("tolva.contentInsets", QVariantList{content.left(), content.top(), content.right(), content.bottom()});
    button->setProperty("tolva.titleInsets", QVariantList{title.left(), title.top(), title.right(), title.bottom()});
    // The title moves right by the spacing inside the content insets.
    button->setStyleSheet(button->styleSheet() + QString("QAbstractButton { padding: %1px %2px %3px %4px; }")
                                                     .arg(std::lround(content.top()))
                                                     .arg(std::lround(content.right() + title.right()))
                                                     .arg(std::lround(content.bottom()))
                                                     .arg(std::lround(content.left() + title.left())));
}

// Lists are read back in the order left, top, right, bottom; a button without stored insets gives
// zero margins.
ButtonInsets buttonInsets(const QAbstractButton* button) {
    auto read = [button](const char* name) {
        const QVariantList v = button->property(name).toList();
        if (v.size() != 4) return QMarginsF();
        return QMarginsF(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble());
    };
    return {read("tolva.contentInsets"), read("tolva.titleInsets")};
}

}  // namespace tolva
