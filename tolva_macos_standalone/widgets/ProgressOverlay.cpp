/*
 * Puts a square, dimmed panel with a progress ring and a painted hourglass over a parent widget. A
 * timer reads the shared progress object and moves the ring, while a layout helper keeps the panel
 * centred as the parent is resized. The caller holds the timer, but its handler has only guarded
 * pointers to the widgets, so the overlay may be deleted first: the next tick notices and cancels
 * the timer.
 */
#include "widgets/ProgressOverlay.h"

#include "widgets/StyleHelpers.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/RingProgressView.h"
#include "widgets/RoundedCornersView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tolva {
namespace {


// Keeps the panel a square of side d + 100 in the middle of its parent.
class OverlayLayout : public QObject {
public:
    // Being a child of the panel, it is deleted with it, and Qt then drops the event filter. The
    // panel must already have a parent here.
    OverlayLayout(RoundedCornersView* panel, RingProgressView* ring, QLabel* label, int d)
        : QObject(panel), panel_(panel), ring_(ring), label_(label), d_(d) {
        panel->parentWidget()->installEventFilter(this);
        apply();
    }
    void apply() {
        QWidget* parent = panel_->parentWidget();
        // With d = 400 the side is 500: the ring runs from 50 to 450, the label is 425 wide and
        // the corner radius is 50. In a parent 1200 wide the panel starts at x = 350.
        const int side = d_ + 100;
        panel_->setGeometry((parent->width() - side) / 2, (parent->height() - side) / 2, side, side);
        ring_->setGeometry(50, 50, d_, d_);
        const int labelWidth = int(0.85 * side);
        const int labelHeight = label_->sizeHint().height();
        label_->setGeometry((side - labelWidth) / 2, (side - labelHeight) / 2, labelWidth, labelHeight);
        const double radius = panel_->width() / 10.0;
        panel_->setTopLeftRadius(radius);
        panel_->setTopRightRadius(radius);
        panel_->setBottomLeftRadius(radius);
        panel_->setBottomRightRadius(radius);
        panel_->updateMask();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // The parent already has its new size when this event arrives, so apply() can read it.
        // Returning false lets the parent handle the resize as well.
        if (e->type() == QEvent::Resize && watched == panel_->parentWidget()) apply();
        return false;
    }

private:
    RoundedCornersView* panel_;
    RingProgressView* ring_;
    QLabel* label_;
    int d_;
};

}  // namespace

// All measures are fractions of the height, which is at least 8. At a height of 100 the image is
// about 62 wide, the bars are 7 thick and the glass spans 7 to 93.
QImage hourglassImage(int height, const QColor& colour) {
    const int h = std::max(height, 8);
    const double w = h * 0.62;
    QImage image(int(std::ceil(w)), h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double bar = std::max(2.0, h * 0.07);
    const double glassTop = bar, glassBottom = h - bar, mid = h / 2.0, neck = w * 0.08;
    // The frame's two bars.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(0, 0, w, bar), bar / 3, bar / 3);
    p.drawRoundedRect(QRectF(0, h - bar, w, bar), bar / 3, bar / 3);
    // The glass: two bulbs meeting at the neck.
    const double inset = w * 0.12;
    QPainterPath glass;
    glass.moveTo(inset, glassTop);
    glass.lineTo(w - inset, glassTop);
    // Down the right side through the neck, then back up the left. The control points next to the
    // neck share its x, so the curves run vertically there and the bulbs join without a kink.
    glass.cubicTo(w - inset, mid - h * 0.12, w / 2 + neck, mid - h * 0.05, w / 2 + neck, mid);
    glass.cubicTo(w / 2 + neck, mid + h * 0.05, w - inset, mid + h * 0.12, w - inset, glassBottom);
    glass.lineTo(inset, glassBottom);
    glass.cubicTo(inset, mid + h * 0.12, w / 2 - neck, mid + h * 0.05, w / 2 - neck, mid);
    glass.cubicTo(w / 2 - neck, mid - h * 0.05, inset, mid - h * 0.12, inset, glassTop);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, std::max(1.5, h * 0.035)));
    p.drawPath(glass);
    // Sand: a heap below and what is left above.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The sand above is a plain rectangle across the full width; the clip gives it the shape of
    // the bulb.
    p.setClipPath(glass);
    QPainterPath heap;
    heap.moveTo(inset, glassBottom);
    heap.lineTo(w / 2, glassBottom - h * 0.2);
    heap.lineTo(w - inset, glassBottom);
    heap.closeSubpath();
    p.drawPath(heap);
    p.drawRect(QRectF(0, mid - h * 0.16, w, h * 0.12));
    p.setClipping(false);
    // The falling stream, two thirds of neck wide. At a height of 100 it runs from 50 to 70, just
    // short of the heap's tip at 73.
    p.drawRect(QRectF(w / 2 - neck / 3, mid, neck * 2 / 3, h * 0.2));
    return image;
}

// The parent must not be null; it owns the returned panel. A timer that is already set is left as
// it is, and this call then adds nothing that moves the new ring, so pass an empty one to have it
// driven.
QWidget* makeProgressOverlay(QWidget* parent, std::shared_ptr<platform::Progress> progress, DispatchTimerPtr& timer,
                             double initialProgress) {
    auto* panel = new RoundedCornersView(parent);
    panel->setObjectName("progressOverlay");
    auto* ring = RingProgressView::makeStyled(brandColor1(), initialProgress, panel);
    // An empty ring stays invisible until there is progress to show.
    platform::ui::setAlpha(ring, initialProgress > 0 ? 1 : 0);
    // Drawn: the fonts at hand have no hourglass glyph.
    auto* label = new QLabel(panel);
    label->setObjectName(QStringLiteral("hourglass"));
    label->setAccessibleName(QStringLiteral("hourglass"));
    label->setPixmap(QPixmap::fromImage(hourglassImage(QFontMetrics(idiomFont(100)).height(), greyAndAlertColors().white)));
    label->setAlignment(Qt::AlignCenter);

    if (!timer) {
        timer = DispatchTimer::make(platform::DispatchQueue::main());
        QPointer<QWidget> parentRef(parent);
        QPointer<RingProgressView> ringRef(ring);
        QPointer<QLabel> labelRef(label);
        timer->schedule(0.2, true, [parentRef, ringRef, labelRef, progress](const DispatchTimerPtr& t) {
            if (!parentRef || !ringRef || !labelRef) {
                if (t) t->cancel();
                return;
            }
            if (!progress) return;
            const double f = progress->fractionCompleted();
            // Written as a negation so that NaN is turned away along with zero and negative
            // values.
            if (!(f > 0)) return;
            platform::ui::setAlpha(ringRef, 1);
            // The ring only moves forward: after 0.4, a reading of 0.3 leaves it at 0.4.
            if (f > ringRef->progress()) {
                RingProgressView* r = ringRef;
                platform::ui::animate(0.15, 0, platform::ui::Curve::easeIn, [r, f] { r->setProgress(f); });
            }
        });
    }

    const QRect screen = platform::ui::ScreenMetrics::mainScreenBounds();
    // The panel is d + 100 wide, so taking off 140 leaves 40 of the screen's shorter side. A 390 x
    // 844 screen gives 250 and a panel of 350; 1440 x 900 would give 760 and is capped at 400.
    const int d = std::min(std::min(screen.width(), screen.height()) - 140, 400);
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(QStringLiteral("#progressOverlay { background-color: rgba(0, 0, 0, 102); }"));
    new OverlayLayout(panel, ring, label, d);
    // A child added to a parent already on screen stays hidden until shown; raising it puts it
    // above its siblings.
    panel->show();
    panel->raise();
    return panel;
}

}  // namespace tolva
