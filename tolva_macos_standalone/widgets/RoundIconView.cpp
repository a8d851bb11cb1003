/*
 * Builds an icon face from child widgets: a styled plate, an icon label and, when a text is given,
 * a caption label. The constructor creates them and buildLayout() styles them; resizeEvent() then
 * places them by the diameter and the current size. The presence of the caption decides between
 * disc and pill in the layout, the size hint and the placement alike.
 */
#include "widgets/RoundIconView.h"

#include "widgets/StyleHelpers.h"
#include "widgets/ViewEffects.h"

#include <QPainter>
#include <cmath>

namespace tolva {

RoundIconView::RoundIconView(const QImage& iconImage, std::optional<QString> text, QColor primary, int lineCount,
                             bool isInverse, double diameterGiven, QWidget* parent)
    : QWidget(parent),
      diameter(diameterGiven),
      icon(iconImage),
      originalText(std::move(text)),
      roundedView(new QWidget(this)),
      iconView(new QLabel(this)),
      primaryColor(primary),
      lines(lineCount),
      inverse(isInverse) {
    if (originalText) label = new QLabel(*originalText, this);
    // A virtual call inside a constructor runs this class's own buildLayout(), so an override in a
    // subclass does not take part here.
    buildLayout();
}

QImage RoundIconView::tinted(const QImage& source, QSize box, const QColor& color) {
    QImage out(box, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (source.isNull()) return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), box), source);
    // SourceIn keeps the alpha of the pixels already drawn and takes the colour from the fill. An
    // icon pixel at half alpha becomes the tint at half alpha, and transparent areas stay
    // transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

void RoundIconView::buildLayout() {
    const int r = int(std::lround(diameter / 2));
    roundedView->setAttribute(Qt::WA_StyledBackground, true);
    roundedView->setStyleSheet(QString("background-color: %1; border-radius: %2px;")
                                   .arg((inverse ? primaryColor : QColor(Qt::white)).name(QColor::HexArgb))
                                   .arg(r));
    addShadow(roundedView, Qt::black, 0.5f, 0, 2, 4, 0);
    drawnIcon_ = tinted(icon, QSize(20, 20), inverse ? QColor(Qt::white) : primaryColor);
    iconView->setScaledContents(true);
    iconView->setPixmap(QPixmap::fromImage(drawnIcon_));
    roundedView->lower();
    if (label) {
        label->setStyleSheet(QString("color: %1;").arg((inverse ? QColor(Qt::white) : QColor(0x78, 0x78, 0x78)).name()));
        label->setFont(idiomFont(18, QFont::DemiBold));
        label->setWordWrap(lines != 1);
        setFixedHeight(int(std::lround(diameter)));
    } else {
        setFixedSize(int(std::lround(diameter)), int(std::lround(diameter)));
    }
}

QSize RoundIconView::sizeHint() const {
    const int s = int(std::lround(diameter));
    if (!label) return {s, s};
    // Adds up the same parts as resizeEvent(): for a diameter of 60, 30 before the icon, 20 for
    // the icon, a gap of 20 and 30 at the end make 100, plus the caption's width.
    return {int(std::lround(diameter / 2 + diameter / 3 + 20 + diameter / 2)) + label->sizeHint().width(), s};
}

void RoundIconView::resizeEvent(QResizeEvent*) {
    roundedView->setGeometry(rect());
    const int third = int(std::lround(diameter / 3));
    if (label) {
        const int iconX = int(std::lround(diameter / 2));
        iconView->setGeometry(iconX, (height() - third) / 2, third, third);
        const int labelX = iconX + third + 20;
        // The caption gets what is left between the icon and the end margin; max() stops the width
        // from going negative in a narrow view.
        label->setGeometry(labelX, 0, std::max(0, width() - int(std::lround(diameter / 2)) - labelX), height());
    } else {
        iconView->setGeometry((width() - third) / 2, (height() - third) / 2, third, third);
    }
}

}  // namespace tolva
