/*
 * A timer moves a step counter through 0 to 7 and asks for a repaint, and the paint code turns
 * that step into the opacity of eight spokes. LoadMoreView starts such a spinner at once and
 * places it through a container.
 */
#include "widgets/LoadMoreView.h"

#include <QPainter>

namespace tolva {

ActivityIndicatorView::ActivityIndicatorView(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 8;
        update();
    });
}

void ActivityIndicatorView::startAnimating() { timer_.start(); }
void ActivityIndicatorView::stopAnimating() { timer_.stop(); }

void ActivityIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = std::min(width(), height()) / 2.0;
    for (int i = 0; i < 8; ++i) {
        QColor c = color_;
        // At step 0 spoke 0 has opacity 0.2 and spoke 7 has 1.0; at step 1 spoke 0 gets (0 - 1 +
        // 8) % 8 = 7 and so 1.0. The brightest spoke thus moves on one place per tick, and adding
        // 8 keeps the remainder from going negative.
        c.setAlphaF(float(0.2 + 0.8 * (((i - step_ + 8) % 8) / 7.0)));
        p.setPen(QPen(c, r / 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.rotate(45);
    }
}

LoadMoreView::LoadMoreView(QWidget* parent) : QWidget(parent) { setUp(); }

void LoadMoreView::setUp() {
    auto* indicator = new ActivityIndicatorView(QColor(0x78, 0x78, 0x78));
    indicator->startAnimating();
    progress = indicator;
    container_ = new ResizableContainerView<ActivityIndicatorView>(indicator, false, false, true, true);
    container_->setParent(this);
    container_->show();
}

QSize LoadMoreView::sizeHint() const { return container_->sizeHint() + QSize(0, 40); }

void LoadMoreView::resizeEvent(QResizeEvent*) { container_->setGeometry(0, 20, width(), std::max(0, height() - 40)); }

}  // namespace tolva
