/*
 * Draws a rounded badge around a child label, outlined or filled. setUp makes the label and
 * applyColors then styles it, so a new setUp needs another applyColors for its text colour and
 * font. Size hints, placement and painting all follow from the label and the stored colours.
 */
#include "widgets/BadgeLabel.h"

#include "widgets/StyleHelpers.h"

#include <QPainter>
#include <cmath>

namespace tolva {

BadgeLabel::BadgeLabel(QWidget* parent) : QWidget(parent) {}

// Each component moves from 1 towards its own value by the amount, and the result is opaque: pure
// red at 0.1 becomes (1, 0.9, 0.9).
QColor BadgeLabel::blendedOntoWhite(const QColor& c, double amount) {
    auto mix = [amount](double component) { return 1.0 + (component - 1.0) * amount; };
    return QColor::fromRgbF(float(mix(c.redF())), float(mix(c.greenF())), float(mix(c.blueF())), 1.0f);
}

void BadgeLabel::setUp(const std::optional<QString>& text) {
    delete label.data();
    label = new QLabel(text.value_or(QString()), this);
    label->show();
    setFixedHeight(30);
    placeLabel();
    updateGeometry();
}

// The label fills the badge 10 in from each side, also when only its text or
// font changed and the badge kept its size.
void BadgeLabel::placeLabel() {
    if (label) label->setGeometry(10, 0, std::max(0, width() - 20), height());
}

void BadgeLabel::applyColors(const QColor& c, bool filled) {
    borderWidth_ = filled ? 0 : 1;
    borderColor_ = blendedOntoWhite(c, 0.2);
    background_ = filled ? c : blendedOntoWhite(c, 0.1);
    if (label) {
        label->setStyleSheet(QString("color: %1;").arg((filled ? QColor(Qt::white) : c).name()));
        label->setFont(filled ? idiomFont(12, QFont::DemiBold) : idiomFont(14, QFont::Normal));
    }
    placeLabel();
    updateGeometry();
    update();
}

QSize BadgeLabel::sizeHint() const { return {(label ? label->sizeHint().width() : 0) + 20, 30}; }
// A row of badges never squeezes one below its text.
QSize BadgeLabel::minimumSizeHint() const { return sizeHint(); }

void BadgeLabel::resizeEvent(QResizeEvent*) { placeLabel(); }

void BadgeLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half its width is taken off to keep the border inside the
    // widget.
    const double half = borderWidth_ / 2.0;
    p.setPen(borderWidth_ ? QPen(borderColor_, borderWidth_) : QPen(Qt::NoPen));
    p.setBrush(background_);
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 4, 4);
}

}  // namespace tolva
