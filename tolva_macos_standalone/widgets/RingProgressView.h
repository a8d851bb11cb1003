#pragma once
// A ring that fills clockwise from 12 o'clock over a faint track, drawn with
// an angular gradient from startColor to endColor and a shadow under its
// head; progress past a full turn keeps a gap before the head and fills the
// rest solid. Inside a platform::ui::animate() block a progress change sweeps
// from the displayed value with the block's duration and curve (platform
// Clock); outside, it shows at once.

#include "platform/foundation/Clock.h"
#include "platform/foundation/RawValue.h"
#include "platform/ui/Animation.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace tolva {

enum class RingProgressViewStyle { round = 0, square = 1 };
int rawValue(RingProgressViewStyle style);
std::optional<RingProgressViewStyle> fromRawValue(platform::RawTag<RingProgressViewStyle>, int raw);

// Builds and caches the angular gradient bitmap; an input that changes
// clears the cache.
class GradientGenerator {
public:
    double scale() const { return scale_; }
    QSizeF size() const { return size_; }
    const QList<QColor>& colors() const { return colors_; }
    const QList<float>& locations() const { return locations_; }
    QPointF startPoint = {0.5, 0.5};
    QPointF endPoint() const { return endPoint_; }
    void setScale(double scale);
    void setSize(QSizeF size);
    void setColors(const QList<QColor>& colors);
    void setLocations(const QList<float>& locations);
    void setEndPoint(QPointF point);

    // None below one pixel either way.
    std::optional<QImage> image();
    bool hasCachedImage() const { return generated_.has_value(); }
    // Red, green and blue at position t in [0, 1); alpha 255.
    QRgb colorAt(float t) const;

private:
    double scale_ = 1.0;
    QSizeF size_;
    QList<QColor> colors_;
    QList<float> locations_;
    QPointF endPoint_ = {1.0, 0.5};
    std::optional<QImage> generated_;
};

class RingProgressView : public QWidget {
    Q_OBJECT
public:
    explicit RingProgressView(QWidget* parent = nullptr);

    QColor startColor = QColor(255, 0, 0);
    QColor endColor = QColor(0, 0, 255);
    std::optional<QColor> backgroundRingColor;
    double ringWidth = 20;
    RingProgressViewStyle style = RingProgressViewStyle::round;
    double shadowOpacity() const { return endShadowOpacity_; }
    void setShadowOpacity(double opacity);  // clamped to [0, 1]
    bool hidesRingForZeroProgress = false;
    bool allowsAntialiasing = true;
    double gradientImageScale = 1.0;
    bool disableProgressAnimation = false;
    GradientGenerator gradientGenerator;

    double progress() const { return progress_; }
    void setProgress(double progress);
    // The value on screen now (moving during an animation).
    double presentationProgress() const;
    // True while a sweep asks for frames; false once it has ended.
    bool sweeping() const { return frameTimer_.isActive(); }

    std::optional<QString> overriddenAccessibilityValue;
    QString accessibilityValue() const;

    // The house style: white to `color`, width by idiom and orientation,
    // antialiasing and head shadow only with more than 2 GiB of memory.
    static RingProgressView* makeStyled(const QColor& color, double progress, QWidget* parent = nullptr);
    // Physical memory in bytes (sysconf); tests may override it.
    static qint64 physicalMemory();
    static void overridePhysicalMemory(std::optional<qint64> bytes);

    // Stroke width w (at most half the smaller side), radius r of the
    // stroke's middle, and the furthest angle the head is drawn at.
    struct Geometry {
        double w, r, maxAngle;
    };
    static Geometry geometry(QSizeF bounds, double ringWidth);

    void drawContent(QPainter& painter, QSizeF bounds);
    // The ring as drawn now, at `scale` pixels per point; none when empty.
    std::optional<QImage> makeContentImage(double scale = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double endShadowOpacity_ = 1.0;
    double progress_ = 0;
    struct Sweep {
        double from, to;
        platform::Clock::TimePoint start, end;
        platform::ui::Curve curve;
    };
    std::optional<Sweep> sweep_;
    QTimer frameTimer_;
};

}  // namespace tolva
