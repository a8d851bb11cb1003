/*
 * Builds rows that pair a caller's control with an optional icon and a title: one for a slider
 * with a live value label, one for a segmented control. Each builder makes a container without a
 * parent, styles the control and lays the parts out in a grid, which reparents the control to the
 * container. The caller has to place or delete that container. The slider row also hooks the
 * slider's change callback, so its value text follows later changes.
 */
#include "widgets/ViewFactory.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureSlider.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {
namespace {

int px(double v) { return int(std::lround(v)); }

// An absent or null image leaves the label empty. The pixmap stretches to the label, so callers
// must fix the label's size themselves.
QLabel* iconView(const std::optional<QImage>& icon, QWidget* parent) {
    auto* view = new QLabel(parent);
    if (icon && !icon->isNull()) view->setPixmap(QPixmap::fromImage(*icon));
    view->setScaledContents(true);
    view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return view;
}

void setTextColor(QWidget* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

}  // namespace

// A formatter overrides everything else. Without one, 0.4 rounds to 0 and reads "0" plus the unit
// when the row is built (changed is false), but the localized "None" once the slider reports a
// change.
QString ViewFactory::sliderValueText(float value, const std::optional<QString>& unit,
                                     const std::function<QString(float)>& valueFormatter, bool changed) {
    if (valueFormatter) return valueFormatter(value);
    const long n = std::lround(double(value));  // halves away from zero
    if (changed && n <= 0) return localizedString(QStringLiteral("None"));
    return QString::number(n) + QStringLiteral(" ") + unit.value_or(QStringLiteral("N/A"));
}

QWidget* ViewFactory::makeSliderRow(const std::optional<QImage>& icon, const QString& title, const std::optional<QString>& unit,
                                    std::function<QString(float)> valueFormatter, UIClosureSlider* slider) const {
    auto* container = new QWidget;
    QPalette tint = slider->slider()->palette();
    tint.setColor(QPalette::Highlight, accountBrandColor3());
    slider->slider()->setPalette(tint);

    QLabel* icv = iconView(icon, container);
    icv->setFixedSize(24, 24);
    auto* titleLabel = new QLabel(title, container);
    setTextColor(titleLabel, greyAndAlertColors().black);
    titleLabel->setFont(idiomFont(16, QFont::Normal));
    // Ignored drops the title's own width hint, so a long title wraps in the space column 1 has
    // left instead of pushing the value label out.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLabel->setWordWrap(true);  // a long title takes a second line beside the value
    setViewTag(titleLabel, 1);
    auto* valueLabel = new QLabel(sliderValueText(slider->value(), unit, valueFormatter, false), container);
    valueLabel->setFont(idiomFont(16, QFont::DemiBold));
    setTextColor(valueLabel, greyAndAlertColors().black);
    valueLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    // The wrapper keeps the label for the slider's life.
    QPointer<QLabel> label(valueLabel);
    // The callback already on the slider is kept and runs first, so the caller must set its own
    // before building the row; assigning one later would replace this chain and stop the value
    // text.
    std::function<void(UIClosureSlider*)> previous = slider->onValueChanged;
    // Unit and formatter are captured by copy because the callback outlives this call, and the
    // factory itself is not captured. The weak label pointer covers a row deleted before its
    // slider's last change.
    slider->onValueChanged = [previous, label, valueFormatter, unit](UIClosureSlider* s) {
        if (previous) previous(s);
        if (label) label->setText(sliderValueText(s->value(), unit, valueFormatter, true));
    };

    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(px(marginHorizontal), px(itemSpacingVertical * 0.5), px(marginHorizontal), px(itemSpacingVertical * 0.5));
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->addWidget(icv, 0, 0, Qt::AlignVCenter);
    grid->addWidget(titleLabel, 0, 1, Qt::AlignVCenter);
    grid->addWidget(valueLabel, 0, 2, Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
    grid->addWidget(slider, 1, 0, 1, 3);
    return container;
}

QWidget* ViewFactory::makeSegmentRow(const std::optional<QImage>& icon, const std::optional<QString>& title, bool multiline,
                                     UIClosureSegment* control, std::optional<QColor> indicatorColor, double cornerRadius) const {
    auto* container = new QWidget;
    control->setAppearance(QColor(0xF2, 0xF2, 0xF2), indicatorColor.value_or(tintOverWhite(accountBrandColor3(), 0.5)), cornerRadius);
    // An image without width or height counts as no icon, which changes the icon size, the title's
    // indent and the margins below.
    const bool iconHasSize = icon && icon->width() > 0 && icon->height() > 0;
    QLabel* icv = iconView(icon, container);
    setViewTag(icv, 1);
    if (iconHasSize) icv->setFixedSize(24, 24);
    else icv->setFixedSize(0, 0);

    auto* grid = new QGridLayout(container);
    grid->setSpacing(0);
    // Used both as the gap under the title and as the bottom margin; an itemSpacingVertical of 8
    // would give 6.
    const int half = px(itemSpacingVertical * 1.5 / 2);
    if (title) {
        QLabel* titleLabel = makeTitleLabel(*title, multiline);
        titleLabel->setParent(container);
        setViewTag(titleLabel, 2);
        grid->setContentsMargins(px(marginHorizontal), px(marginHorizontal), px(marginHorizontal), half);
        grid->addWidget(icv, 0, 0, Qt::AlignVCenter);
        grid->addWidget(titleLabel, 0, 1, Qt::AlignVCenter);
        // With an icon the title starts after 24 for the icon plus a gap of 16; without one it is
        // still indented by 16.
        grid->setColumnMinimumWidth(0, iconHasSize ? 24 + 16 : 16);
        grid->addItem(new QSpacerItem(0, half), 1, 0);
        grid->addWidget(control, 2, 0, 1, 2);
    } else {
        // The control right after the icon, else twice the margin in.
        grid->setContentsMargins(iconHasSize ? px(marginHorizontal) : px(2 * marginHorizontal), 0, px(marginHorizontal), half);
        // Without a usable icon the label stays out of the grid; it remains a child of the
        // container at size 0 by 0, so nothing shows.
        if (iconHasSize) grid->addWidget(icv, 0, 0, Qt::AlignTop);
        grid->addWidget(control, 0, 1);
        grid->setColumnStretch(1, 1);
    }
    return container;
}

}  // namespace tolva
