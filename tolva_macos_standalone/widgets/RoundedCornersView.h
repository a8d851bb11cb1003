#pragma once
// A container whose four corners have their own radii. It clips itself and
// its children to the path of roundedCornerPath(), rebuilt at every layout
// pass (a resize, or the next pass after a radius changed).

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace tolva {

// Clockwise from the end of the top-left rounding; a radius of 0 leaves its
// corner square. Corners are tangent arcs, so radii larger than half a side
// overlap their neighbours but the path stays closed.
QPainterPath roundedCornerPath(const QRectF& rect, double topLeft, double topRight, double bottomLeft,
                               double bottomRight);

class RoundedCornersView : public QWidget {
    Q_OBJECT
public:
    explicit RoundedCornersView(QWidget* parent = nullptr);

    double topLeftRadius() const { return radii_[0]; }
    double topRightRadius() const { return radii_[1]; }
    double bottomLeftRadius() const { return radii_[2]; }
    double bottomRightRadius() const { return radii_[3]; }
    void setTopLeftRadius(double r) { setRadius(0, r); }
    void setTopRightRadius(double r) { setRadius(1, r); }
    void setBottomLeftRadius(double r) { setRadius(2, r); }
    void setBottomRightRadius(double r) { setRadius(3, r); }

    virtual void updateMask();
    // The path of the last mask.
    const QPainterPath& maskPath() const { return maskPath_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setRadius(int corner, double r);
    double radii_[4] = {0, 0, 0, 0};
    QPainterPath maskPath_;
};

}  // namespace tolva
