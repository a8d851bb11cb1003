#pragma once
// A two-colour gradient backdrop between two unit points. The gradient is
// made at the first layout from the values then set, and later only follows
// the view's size.

#include <QColor>
#include <QPointF>
#include <QWidget>
#include <optional>

namespace tolva {

class GradientView : public QWidget {
    Q_OBJECT
public:
    explicit GradientView(QWidget* parent = nullptr);

    QPointF startPoint{0.5, 0};
    QPointF endPoint{0.5, 1};
    QColor startColor = Qt::transparent;
    QColor endColor = QColor(0, 0, 0, 128);

    struct GradientLayer {
        QColor startColor, endColor;
        QPointF startPoint, endPoint;
        QRect frame;
    };
    const std::optional<GradientLayer>& gradientLayer() const { return layer_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<GradientLayer> layer_;
};

}  // namespace tolva
