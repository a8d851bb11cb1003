#include "widgets/ProgressOverlay.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/RingProgressView.h"
#include "widgets/RoundedCornersView.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace tolva {
namespace {

const QString hourglass = QStringLiteral("\u23F3");

// Keeps the panel a square of side d + 100 in the middle of its parent.
class OverlayLayout : public QObject {
public:
    OverlayLayout(RoundedCornersView* panel, RingProgressView* ring, QLabel* label, int d)
        : QObject(panel), panel_(panel), ring_(ring), label_(label), d_(d) {
        panel->parentWidget()->installEventFilter(this);
        apply();
    }
    void apply() {
        QWidget* parent = panel_->parentWidget();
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

QWidget* makeProgressOverlay(QWidget* parent, std::shared_ptr<platform::Progress> progress, DispatchTimerPtr& timer,
                             double initialProgress) {
    auto* panel = new RoundedCornersView(parent);
    panel->setObjectName("progressOverlay");
    auto* ring = RingProgressView::makeStyled(brandColor1(), initialProgress, panel);
    platform::ui::setAlpha(ring, initialProgress > 0 ? 1 : 0);
    auto* label = new QLabel(localizedString(hourglass), panel);
    label->setFont(idiomFont(100));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(greyAndAlertColors().white.name()));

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
            if (!(f > 0)) return;
            platform::ui::setAlpha(ringRef, 1);
            labelRef->setText(hourglass);
            if (f > ringRef->progress()) {
                RingProgressView* r = ringRef;
                platform::ui::animate(0.15, 0, platform::ui::Curve::easeIn, [r, f] { r->setProgress(f); });
            }
        });
    }

    const QRect screen = platform::ui::ScreenMetrics::mainScreenBounds();
    const int d = std::min(std::min(screen.width(), screen.height()) - 140, 400);
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(QStringLiteral("#progressOverlay { background-color: rgba(0, 0, 0, 102); }"));
    new OverlayLayout(panel, ring, label, d);
    panel->show();
    panel->raise();
    return panel;
}

}  // namespace tolva
