#pragma once
// A sticker placed on a screen's sticker canvas. Its frame is set once, when
// it enters the canvas (centred, a third of the canvas's shorter side high,
// at least 100 points); moving, pinching and turning only change its
// transform, which acts about the frame's centre. The widget covers the
// transformed frame's bounding box and takes touches only inside the turned
// rectangle. The active sticker shows a corner border whose lines keep their
// on-screen thickness at any scale, and alone follows pan, pinch and rotate;
// a tap on any sticker makes it the active one. Touches and the mouse both
// drive the gestures. Main thread only.

#include "guest/ViewControllerHasStickers.h"
#include "model/Sticker.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTransform>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

class QEventPoint;

namespace tolva {

// The corner border: eight opaque white corner arms (tag 1) and four white
// half-transparent edge lines (tag 2). Only the thicknesses are compensated
// for the sticker's scale; lengths and gaps scale with the sticker.
class StickerBorderView {
public:
    static constexpr int cornerTag = 1;
    static constexpr int lineTag = 2;
    static constexpr double gap = 4;

    explicit StickerBorderView(double screenScale);
    const double borderWidth;
    const double cornerLength = 8;
    const double cornerWidth;
    bool hidden = true;

    struct Piece {
        int tag = 0;
        double thickness = 0;  // the piece's thickness constant
        QRectF rect;           // in the sticker's own coordinates
    };
    // The twelve pieces laid out in a sticker of `size`.
    std::vector<Piece> pieces(const QSizeF& size) const;
    // Divides the thickness constants by the transform's scale; a scale of
    // 0 leaves them.
    void updateBorderForScale(const QTransform& transform);
    double cornerThickness() const { return cornerThickness_; }
    double lineThickness() const { return lineThickness_; }

    // √(a² + c²) of the transform.
    static double scaleOf(const QTransform& transform);

private:
    double cornerThickness_;
    double lineThickness_;
};

class StickerView : public QWidget, public PlacedSticker {
    Q_OBJECT
public:
    enum class Gesture { tap, pan, pinch, rotate };
    enum class GestureState { possible, began, changed, ended, cancelled, failed };

    // None when the sticker's file cannot be read or does not decode.
    static StickerView* make(const Sticker& sticker, ViewControllerHasStickers* vc);
    ~StickerView() override;

    const Sticker sticker;
    const QImage image;
    // The holding screen; none once it is gone.
    ViewControllerHasStickers* vc() const;

    bool isActive() const override { return active_; }
    void setActive(bool active) override;
    void setPanEnabled(bool enabled) override { panEnabled_ = enabled; }
    void setBorderHidden(bool hidden) override;
    bool isTapEnabled() const { return tapEnabled_; }
    bool isPanEnabled() const { return panEnabled_; }

    QTransform stickerTransform() const { return transform_; }
    // Sets the transform, then keeps the border thin and shown only while active.
    void setStickerTransform(const QTransform& transform);
    // The fixed frame in the canvas's coordinates (empty until placed).
    QRectF frame() const { return frame_; }
    const StickerBorderView& borderView() const { return border_; }

    // The gesture actions: the translation is in the sticker's own
    // coordinates, the rotation in radians.
    void tapped();
    void panned(GestureState state, QPointF translation);
    void pinched(GestureState state, double scale);
    void rotated(GestureState state, double radians);
    bool gestureShouldBegin(Gesture gesture) const;

    // The size of a new sticker of `imageSize` on a canvas of `canvas`.
    static QSizeF placedSize(const QSizeF& imageSize, const QSizeF& canvas);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    StickerView(const Sticker& sticker, QImage image, ViewControllerHasStickers* vc);
    void placeOnCanvas();
    void disarm();
    void updateWidgetGeometry();
    // From the sticker's own coordinates (origin at its top-left) to the canvas's.
    QTransform toCanvas() const;

    // One touch sequence, in canvas coordinates.
    void touchesBegan();
    void touchesMoved();
    void touchesEnded();
    QPointF centroid() const;
    // A move on the canvas in the sticker's own (scaled, turned) coordinates.
    QPointF ownTranslation(QPointF canvasDelta) const;
    struct Touch {
        QPointF start;
        QPointF last;
    };
    std::map<int, Touch> touches_;
    bool tapPossible_ = false;
    bool panStarted_ = false;
    bool panFailed_ = false;
    bool pinchStarted_ = false;
    bool pinchFailed_ = false;
    std::optional<std::pair<double, double>> pinchReference_;  // distance, angle
    int mostTouches_ = 0;
    QPointF lastCentroid_;

    bool active_ = false;
    bool tapEnabled_ = true;
    bool panEnabled_ = true;
    QPointer<QObject> vcObject_;
    ViewControllerHasStickers* vc_ = nullptr;
    QPointer<QWidget> canvas_;
    StickerBorderView border_;
    QRectF frame_;
    QTransform transform_;
};

}  // namespace tolva
