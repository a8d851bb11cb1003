#pragma once
// A scroll view that zooms its one content view: a zoom scale within
// minimum and maximum limits, a content offset kept inside the scaled
// content (content smaller than the view is centred), and a delegate told of
// every scroll and zoom. Zoom changes animate inside an animate() block or
// when asked; the steps follow the platform Clock.

#include "platform/foundation/Clock.h"
#include "platform/ui/Animation.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <optional>

namespace tolva {

class ZoomingScrollView;

class ZoomingScrollViewDelegate {
public:
    virtual ~ZoomingScrollViewDelegate() = default;
    // The view that zooms; none keeps the scale where it is.
    virtual QWidget* viewForZooming(ZoomingScrollView* scrollView) = 0;
    virtual void scrollViewDidScroll(ZoomingScrollView*) {}
    virtual void scrollViewDidZoom(ZoomingScrollView*) {}
};

class ZoomingScrollView : public QWidget {
    Q_OBJECT
public:
    explicit ZoomingScrollView(QWidget* parent = nullptr);
    ~ZoomingScrollView() override;

    // Held weakly by the caller's contract: it must outlive the view or be cleared.
    ZoomingScrollViewDelegate* delegate = nullptr;

    // The content view (owned) at its unzoomed size.
    void setContentView(QWidget* content, QSizeF naturalSize);
    QWidget* contentView() const { return content_; }
    QSizeF naturalContentSize() const { return natural_; }
    QSizeF contentSize() const { return natural_ * zoom_; }

    double minimumZoomScale() const { return minZoom_; }
    double maximumZoomScale() const { return maxZoom_; }
    void setMinimumZoomScale(double scale);
    void setMaximumZoomScale(double scale);
    // The scale shown now (it moves while a zoom animates).
    double zoomScale() const { return zoom_; }
    // Clamped to the limits; animated when asked or inside an animate() block.
    void setZoomScale(double scale, bool animated = false);
    bool isZoomAnimating() const { return sweep_.has_value(); }

    QPointF contentOffset() const { return offset_; }
    void setContentOffset(QPointF offset);
    // The largest offset the scaled content allows.
    QPointF maximumContentOffset() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Sweep {
        double from = 1;
        double to = 1;
        platform::Clock::TimePoint start;
        platform::Clock::TimePoint end;
        platform::ui::Curve curve = platform::ui::Curve::easeInOut;
    };
    void applyZoom(double scale);
    void scheduleStep();
    void step();
    void place();
    void tellScroll();
    double clampZoom(double scale) const;

    QPointer<QWidget> content_;
    QSizeF natural_;
    double zoom_ = 1;
    double minZoom_ = 1;
    double maxZoom_ = 1;
    QPointF offset_;
    QPointF dragFrom_;
    std::optional<Sweep> sweep_;
    platform::Clock::TimerId stepTimer_ = 0;
    quint64 sweepGeneration_ = 0;
};

}  // namespace tolva
