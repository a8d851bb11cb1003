#pragma once
// A dashed outline (2-point line, 4 on and 4 off) along the rounded bounds,
// set up by updateDashes and following the bounds afterwards.

#include <QColor>
#include <QPainterPath>
#include <QWidget>
#include <optional>

namespace tolva {

class DashedBorderView : public QWidget {
    Q_OBJECT
public:
    explicit DashedBorderView(QWidget* parent = nullptr);

    struct ShapeLayer {
        QRect frame;
        QPainterPath path;
        QColor strokeColor;
        double lineWidth = 2;
        QList<qreal> dashPattern{4, 4};
        bool installed = false;
    };
    const ShapeLayer& shapeLayer() const { return shape_; }
    std::optional<double> cornerRadius;

    void updateDashes(const QColor& strokeColor, double cornerRadius);

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void follow();
    ShapeLayer shape_;
};

}  // namespace tolva
