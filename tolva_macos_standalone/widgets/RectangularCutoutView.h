#pragma once
// A backdrop (colour, then an image at its natural size, centred) with a
// transparent rectangular window, framed by a 4-point white line inside it.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <optional>

namespace tolva {

class RectangularCutoutView : public QWidget {
    Q_OBJECT
public:
    RectangularCutoutView(const QRect& frame, const QRectF& cutout, std::optional<QImage> backgroundImage,
                          std::optional<QColor> backgroundColorGiven, QWidget* parent = nullptr);

    QRectF cutout;
    std::optional<QImage> backgroundImage;
    std::optional<QColor> backgroundColorGiven;
    bool showBorder = true;

    // The rectangle the border strokes.
    QRectF borderRect() const { return {cutout.x() + 2, cutout.y() + 2, cutout.width() - 4, cutout.height() - 4}; }
    // Draws `rect` of the view into `painter` (what paintEvent draws).
    void draw(QPainter& painter, const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolva
