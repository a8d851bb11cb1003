/*
 * Draws a pill-shaped button through a generated style sheet and can make it pulse. applyStyle()
 * resolves the optional colours, insets and height into members, and restyle() writes those
 * members into the sheet; setTitleColor() goes through restyle() too. The pulse is started from
 * setAlpha() and resizeEvent(), both of which require an alpha of exactly 1.
 */
#include "widgets/RoundedButton.h"

#include "widgets/StyleHelpers.h"
#include "widgets/ViewEffects.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"

#include <cmath>

namespace tolva {

double RoundedButton::defaultHeight() { return platform::ui::ScreenMetrics::isPad() ? 70 : 48; }
double RoundedButton::defaultHorizontalInset() { return platform::ui::ScreenMetrics::isPad() ? 40 : 20; }

RoundedButton::RoundedButton(QColor color, std::optional<QColor> highlightedColor, std::optional<QColor> disabledColor,
                             std::optional<double> height, std::optional<double> horizontalInset, double fontSize,
                             double gap, bool hasImage, std::optional<bool> pulseFlag, QWidget* parent)
    : UIClosureButton(parent), gapFromImageToText(gap) {
    if (pulseFlag) pulse = *pulseFlag;
    applyStyle(color, highlightedColor, disabledColor, hasImage, height.value_or(defaultHeight()),
               horizontalInset.value_or(defaultHorizontalInset()), fontSize);
}

void RoundedButton::applyStyle(QColor color, std::optional<QColor> highlightedColor, std::optional<QColor> disabledColor,
                               bool hasImage, double height, double inset, double fontSize) {
    color_ = color;
    QColor half = color;
    // The fallback scales the colour's own alpha, so a colour at 0.8 is pressed at 0.4.
    half.setAlphaF(color.alphaF() * 0.5f);
    highlighted_ = highlightedColor.value_or(half);
    disabled_ = disabledColor.value_or(QColor(0xD8, 0xD8, 0xD8));
    // The gap moves the content sideways without changing the total padding: an inset of 20 with a
    // gap of 12 gives 8 on the left and 32 on the right, still 40 together.
    const double g = hasImage ? gapFromImageToText : 0;
    contentInsets_ = QMargins(int(std::lround(inset - g)), 0, int(std::lround(inset + g)), 0);
    height_ = height;
    setFont(idiomFont(fontSize, QFont::DemiBold));
    setFixedHeight(int(std::lround(height)));
    // Must come after the members are set, because the sheet is built from them and not from the
    // arguments.
    restyle();
}

void RoundedButton::setAlpha(double alpha) {
    platform::ui::setAlpha(this, alpha);
    if (platform::ui::alpha(this) == 1.0) startPulse();
}

void RoundedButton::startPulse() {
    if (pulse) addBounceAnimation(this);
}

void RoundedButton::resizeEvent(QResizeEvent* event) {
    UIClosureButton::resizeEvent(event);
    if (pulse && platform::ui::alpha(this) == 1.0 && !hasAnimation(this, pulseAnimationKey)) startPulse();
}

void RoundedButton::setTitleColor(const QColor& color) {
    title_ = color;
    restyle();
}

void RoundedButton::restyle() {
    const int r = int(std::lround(height_ / 2));
    // Each arg() call fills the lowest markers still open, so the calls must stay in the order of
    // the numbers. HexArgb keeps the alpha in the colour names; without it a half-transparent
    // pressed colour would turn opaque.
    setStyleSheet(QString("QPushButton { background-color: %1; color: %2; border: none; border-radius: %3px;"
                          " padding-left: %4px; padding-right: %5px; }"
                          "QPushButton:pressed { background-color: %6; }"
                          "QPushButton:disabled { background-color: %7; }")
                      .arg(color_.name(QColor::HexArgb), title_.name(QColor::HexArgb))
                      .arg(r)
                      .arg(contentInsets_.left())
                      .arg(contentInsets_.right())
                      .arg(highlighted_.name(QColor::HexArgb), disabled_.name(QColor::HexArgb)));
}

}  // namespace tolva
